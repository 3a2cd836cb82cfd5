// The hit pass: the server decides which bullets hit which tanks, in every exchange.
#ifndef SERVER_HIT_RESOLUTION_H
#define SERVER_HIT_RESOLUTION_H

#include "server/client_table.h"

// Marks every hit in Table: each active slot's bullet in flight (any BulletD but a space) that lies
// in the box of at least one active tank marks the tank of the lowest such slot with "E" and is used
// up (its BulletD becomes a space). Nothing else changes. Allocates nothing.
void ResolveHits(TClientTable& Table);

// The pass over the game state itself.
inline void ResolveHits() REQUIRES(ClientsLock) { ResolveHits(Clients); }

#endif
