// The store and the hit pass as their contracts read, slot by slot and without shortcuts: the
// yardstick that the real ones are checked against in the tests and measured against in the
// benchmark.
#ifndef TESTS_SUPPORT_LITERAL_HIT_PASS_H
#define TESTS_SUPPORT_LITERAL_HIT_PASS_H

#include <string_view>

#include "server/client_table.h"

// The slot a state from Address goes to as the store's contract reads: the active slot of that
// address, else the first free slot, else none (-1).
inline int LiteralSlot(const TClientTable& Table, std::string_view Address) {
  for (int Slot = 0; Slot < MaxClients; ++Slot)
    if (Table[Slot].Active && Table[Slot].ClientIP.Text() == Address) return Slot;
  for (int Slot = 0; Slot < MaxClients; ++Slot)
    if (!Table[Slot].Active) return Slot;
  return -1;
}

// Stores State under Address into Rec at Tick, every field as the store writes it.
inline void LiteralStore(TClientRec& Rec, std::string_view Address, const TTankState& State, uint32_t Tick) {
  Rec.TankX = State.TankX;
  Rec.TankY = State.TankY;
  Rec.BulletX = State.BulletX;
  Rec.BulletY = State.BulletY;
  Rec.TankD = State.TankD;
  Rec.BulletD = State.BulletD;
  Rec.ClientIP.Assign(Address);
  Rec.LastTimestamp = Tick;
  Rec.Active = SlotInUse;
}

// Every active shooter against every active target, both from slot 0 up, the shooter's own slot
// included; the bullet's character is read anew for every target. Each hit is told to
// Hit(Shooter, Target), the two slots, as it is marked: the hit events a pass owes, in their order.
// Any thread, on a table it owns.
template <typename THit>
void LiteralResolveHitsTelling(TClientTable& Table, THit&& Hit) {
  for (int S = 0; S < MaxClients; ++S) {
    TClientRec& Shooter = Table[S];
    if (!Shooter.Active) continue;
    for (int T = 0; T < MaxClients; ++T) {
      TClientRec& Target = Table[T];
      if (!Target.Active) continue;
      if (Target.TankX <= Shooter.BulletX && Shooter.BulletX <= Target.TankX + 30 && Target.TankY <= Shooter.BulletY &&
          Shooter.BulletY <= Target.TankY + 30 && Shooter.BulletD != ' ') {
        Target.TankD = 'E';
        Shooter.BulletD = ' ';
        Hit(S, T);
      }
    }
  }
}

// The same, telling no one.
inline void LiteralResolveHits(TClientTable& Table) {
  LiteralResolveHitsTelling(Table, [](int, int) {});
}

#endif
