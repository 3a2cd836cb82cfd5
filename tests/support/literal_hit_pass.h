// The hit pass as its two nested loops read, slot by slot and without shortcuts: the yardstick that
// the real pass is checked against in the tests and measured against in the benchmark.
#ifndef TESTS_SUPPORT_LITERAL_HIT_PASS_H
#define TESTS_SUPPORT_LITERAL_HIT_PASS_H

#include "server/client_table.h"

// Every active shooter against every active target, both from slot 0 up, the shooter's own slot
// included; the bullet's character is read anew for every target. Any thread, on a table it owns.
inline void LiteralResolveHits(TClientTable& Table) {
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
      }
    }
  }
}

// The same two loops, telling each hit to Hit(Shooter, Target), the two slots, as it is marked: the
// hit events a pass owes, in their order. Any thread, on a table it owns.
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

#endif
