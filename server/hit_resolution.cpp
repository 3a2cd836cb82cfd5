// The hit pass. A bullet marks the lowest active slot whose box holds it, whatever the order the
// shooters are taken in, so each shooter is tested on its own against the active tanks' boxes,
// gathered once per pass into fixed storage. A shooter's scan first asks a whole block of boxes at
// once, without branches, so that compilers turn it into eight-lane vector arithmetic; only a block
// that may hold the bullet is searched box by box, exactly, and the scan ends at the first hit.
#include "server/hit_resolution.h"

namespace {
constexpr int BlockSize = 32;
constexpr int BoxRoom = (MaxClients + BlockSize - 1) / BlockSize * BlockSize;

// The active tanks in slot order: the corners of their boxes, the far corners as 16-bit values that
// wrap around, and their slots. Coordinates come only from the 16-bit wire, so they fit exactly.
struct TBoxes {
  int32_t X[BoxRoom];
  int32_t Y[BoxRoom];
  alignas(16) uint16_t FarX[BoxRoom];
  alignas(16) uint16_t FarY[BoxRoom];
  uint8_t SlotOf[BoxRoom];
  int Count;
};

// Whether Bullet lies between Corner and Corner + HitBoxReach, both ends included. Taken unsigned,
// a bullet below the corner is far above the reach.
inline bool WithinReach(int32_t Bullet, int32_t Corner) {
  return static_cast<uint32_t>(Bullet) - static_cast<uint32_t>(Corner) <= static_cast<uint32_t>(HitBoxReach);
}

inline uint16_t Far(int32_t Corner) { return static_cast<uint16_t>(Corner + HitBoxReach); }

void GatherBoxes(const TClientTable& Table, TBoxes& Boxes) {
  int Count = 0;
  for (int Slot = 0; Slot < MaxClients; ++Slot) {
    const TClientRec& Tank = Table[Slot];
    if (!Tank.Active) continue;
    Boxes.X[Count] = Tank.TankX;
    Boxes.Y[Count] = Tank.TankY;
    Boxes.FarX[Count] = Far(Tank.TankX);
    Boxes.FarY[Count] = Far(Tank.TankY);
    Boxes.SlotOf[Count] = static_cast<uint8_t>(Slot);
    ++Count;
  }
  Boxes.Count = Count;
  // Whole blocks are asked; what the room after the last tank answers is never searched.
  for (; Count % BlockSize != 0; ++Count) Boxes.FarX[Count] = Boxes.FarY[Count] = 0;
}

// Whether a box of the block that starts at First may hold the bullet (X, Y): true whenever one
// does. The distances to the far corner are taken in 16 bits, and both below 32 where the box holds
// the bullet; that they are so gives a few false alarms, which the exact search turns down.
inline bool BlockMayHold(const TBoxes& Boxes, int First, uint16_t X, uint16_t Y) {
  uint16_t Near = 0;
  for (int Tank = First; Tank < First + BlockSize; ++Tank) {
    const uint16_t Distances = static_cast<uint16_t>((Boxes.FarX[Tank] - X) | (Boxes.FarY[Tank] - Y));
    Near = static_cast<uint16_t>(Near | (Distances < 32 ? 0xFFFF : 0));
  }
  return Near != 0;
}

// The index of the first box that holds the bullet (X, Y), or -1.
int FirstHit(const TBoxes& Boxes, int32_t X, int32_t Y) {
  for (int First = 0; First < Boxes.Count; First += BlockSize) {
    if (!BlockMayHold(Boxes, First, static_cast<uint16_t>(X), static_cast<uint16_t>(Y))) continue;
    for (int Tank = First; Tank < First + BlockSize && Tank < Boxes.Count; ++Tank)
      if (WithinReach(X, Boxes.X[Tank]) && WithinReach(Y, Boxes.Y[Tank])) return Tank;
  }
  return -1;
}
}  // namespace

void ResolveHits(TClientTable& Table, TTableEvents* Events) {
  TBoxes Boxes;
  GatherBoxes(Table, Boxes);
  for (int K = 0; K < Boxes.Count; ++K) {
    TClientRec& Shooter = Table[Boxes.SlotOf[K]];
    if (Shooter.BulletD == NoBullet) continue;
    const int Hit = FirstHit(Boxes, Shooter.BulletX, Shooter.BulletY);
    if (Hit < 0) continue;
    TClientRec& Target = Table[Boxes.SlotOf[Hit]];
    Target.TankD = HitMark;
    Shooter.BulletD = NoBullet;
    if (Events) [[unlikely]]
      Events->Hit(Shooter.ClientIP, Target.ClientIP);
  }
}
