// The hit pass. A bullet marks the lowest active slot whose box holds it, whatever the order the
// shooters are taken in, so each shooter is tested on its own against the active tanks' positions,
// gathered once into fixed storage, and its scan ends at its first hit.
#include "server/hit_resolution.h"

namespace {
constexpr char NoBullet = ' ';
constexpr char HitMark = 'E';

// Whether Bullet lies between Corner and Corner + HitBoxReach, both ends included. The difference of
// two 16-bit values fits in 32 bits; read unsigned, a negative one is above the reach too.
inline bool WithinReach(int32_t Bullet, int32_t Corner) {
  return static_cast<uint32_t>(Bullet - Corner) <= static_cast<uint32_t>(HitBoxReach);
}
}  // namespace

void ResolveHits(TClientTable& Table) {
  int32_t TankX[MaxClients];
  int32_t TankY[MaxClients];
  uint8_t SlotOf[MaxClients];
  int Tanks = 0;
  for (int Slot = 0; Slot < MaxClients; ++Slot) {
    if (!Table[Slot].Active) continue;
    TankX[Tanks] = Table[Slot].TankX;
    TankY[Tanks] = Table[Slot].TankY;
    SlotOf[Tanks] = static_cast<uint8_t>(Slot);
    ++Tanks;
  }
  for (int K = 0; K < Tanks; ++K) {
    TClientRec& Shooter = Table[SlotOf[K]];
    if (Shooter.BulletD == NoBullet) continue;
    const int32_t BulletX = Shooter.BulletX;
    const int32_t BulletY = Shooter.BulletY;
    for (int T = 0; T < Tanks; ++T) {
      if (WithinReach(BulletX, TankX[T]) && WithinReach(BulletY, TankY[T])) {
        Table[SlotOf[T]].TankD = HitMark;
        Shooter.BulletD = NoBullet;
        break;
      }
    }
  }
}
