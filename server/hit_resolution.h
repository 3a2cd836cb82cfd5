// The hit pass: the server decides which bullets hit which tanks, in every exchange.
#ifndef SERVER_HIT_RESOLUTION_H
#define SERVER_HIT_RESOLUTION_H

#include "server/client_table.h"
#include "server/table_events.h"

// Marks every hit in Table: each active slot's bullet in flight (any BulletD but a space) that lies
// in the box of at least one active tank marks the tank of the lowest such slot with "E" and is used
// up (its BulletD becomes a space). Nothing else changes. Allocates nothing. Each hit is told to
// Events, if given, as it is marked.
void ResolveHits(TClientTable& Table, TTableEvents* Events = nullptr);

// The pass over the game state itself, its hits told to TableEvents.
inline void ResolveHits() REQUIRES(ClientsLock) { ResolveHits(Clients, TableEvents); }

#endif
