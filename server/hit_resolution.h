// The hit pass: the server decides which bullets hit which tanks, in every exchange.
#ifndef SERVER_HIT_RESOLUTION_H
#define SERVER_HIT_RESOLUTION_H

#include <cstdint>

#include "server/client_record.h"
#include "server/table_events.h"

// Marks every hit in Table: each active slot's bullet in flight (any BulletD but a space) that lies
// in the box of at least one active tank marks the tank of the lowest such slot with "E" and is used
// up (its BulletD becomes a space). Nothing else changes. Allocates nothing. Each hit is told to
// Events, if given, as it is marked, shooters in slot order.
void ResolveHits(TClientTable& Table, TTableEvents* Events = nullptr);

// What a table looked like when its last pass ended: each slot's box and bullet. After any pass no
// bullet in flight lies in an active box (the pass would have used it up). A table that has since
// lost slots (expiry), lost bullets (a pass) or changed in one stored slot still holds no such
// bullet outside that slot, so the next pass need only look at what involves the stored slot.
struct THitPassTrail {
  uint8_t Place[MaxClients][PlaceSize] = {};  // TankX, TankY, BulletX, BulletY, as the slot's wire record has them
  uint8_t Holds[MaxClients] = {};             // HoldsBox, and HoldsBullet too for a bullet in flight
};
constexpr uint8_t HoldsBox = 1;     // in THitPassTrail::Holds: the slot was active
constexpr uint8_t HoldsBullet = 2;  // in THitPassTrail::Holds: its bullet was in flight

// The pass after one store, with ResolveHits's outcome exactly (marks, used-up bullets, the events
// and their order): Stored is the slot the state went to, or -1 if it was dropped. One scan of
// Mirror, which must be true to Table, finds the stored bullet's lowest box and the bullets in
// flight inside the stored box, and checks against Trail that no other slot gained a box or a
// bullet since the last pass; if one did (a table written by anything but stores, expiry and
// passes), the full pass runs instead. Leaves Mirror true to Table and Trail as the table is after
// it. Allocates nothing. Any thread, on a table, mirror and trail it owns.
void ResolveHitsAfterStore(TClientTable& Table, TClientMirror& Mirror, THitPassTrail& Trail, int Stored,
                           TTableEvents* Events = nullptr);

#endif
