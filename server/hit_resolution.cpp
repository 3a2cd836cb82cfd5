// The hit pass. A bullet marks the lowest active slot whose box holds it, whatever the order the
// shooters are taken in, so each shooter is tested on its own against the active tanks' boxes,
// gathered once per pass into fixed storage. A shooter's scan first asks a whole block of boxes at
// once, without branches, so that compilers turn it into eight-lane vector arithmetic; only a block
// that may hold the bullet is searched box by box, exactly, and the scan ends at the first hit.
// The exchange runs the pass after one store, which needs to look at the stored slot's box and
// bullet only, against every other slot, in one scan of the records the table keeps packed.
#include "server/hit_resolution.h"

#include <cstddef>
#include <cstring>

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

namespace {
// What one scan after a store found: the slots whose bullets lie in the stored box, from the top
// slot down (the stored slot's own among them if it lies there), the lowest slot whose box holds
// the stored bullet (or -1), and whether the table kept to the trail: no slot has a box or a bullet
// in flight that the trail lacks.
struct TStoreScan {
  int16_t Hitters[MaxClients];  // not bytes, which the compiler must take as aliasing the mirror
  int HitterCount = 0;
  int StoredTarget = -1;
  bool Settled = false;
};

// The signed 16-bit coordinate of a wire record at Bytes, sign-extended as the slot holds it.
inline int32_t Coordinate(const uint8_t* Bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(Bytes[0] | Bytes[1] << 8));
}

// 1 where the box with the corner (CornerX, CornerY) holds (X, Y), else 0: a number, which the scan
// below masks and adds without a branch.
inline int InBox(int32_t X, int32_t Y, int32_t CornerX, int32_t CornerY) {
  return static_cast<int>(WithinReach(X, CornerX)) & static_cast<int>(WithinReach(Y, CornerY));
}

// What an active slot whose record is at Record holds now: its box, and its bullet if in flight.
inline uint8_t Holdings(const uint8_t* Record) {
  return static_cast<uint8_t>(HoldsBox | (Record[BulletDAt] != static_cast<uint8_t>(NoBullet) ? HoldsBullet : 0));
}

// Whether the active slot S, its record at Record, holds nothing the trail's slot S lacked. Equal
// coordinates where a bullet is spent are asked too: only a store changes them, and a store is the
// stored slot.
inline bool KeptToTrail(const uint8_t* Record, uint8_t Now, const THitPassTrail& Trail, int S) {
  const bool Same = std::memcmp(Record, Trail.Place[S], PlaceSize) == 0;
  return Same & ((Trail.Holds[S] & Now) == Now);
}

// Writes slot S of Mirror into Trail as it is now.
inline void Record(const TClientMirror& Mirror, THitPassTrail& Trail, int S) {
  std::memcpy(Trail.Place[S], Mirror.Records[S], PlaceSize);
  Trail.Holds[S] = Mirror.Active[S] ? Holdings(Mirror.Records[S]) : 0;
}

// The scan after a dropped state: the table must have kept to the trail, and then holds no hit.
void ScanAfterDrop(const TClientMirror& Mirror, THitPassTrail& Trail, TStoreScan& Scan) {
  bool Settled = true;
  for (int S = 0; S < MaxClients; ++S) {
    if (!Mirror.Active[S]) {
      Trail.Holds[S] = 0;
      continue;
    }
    const uint8_t* Rec = Mirror.Records[S];
    Settled &= KeptToTrail(Rec, Holdings(Rec), Trail, S);
  }
  Scan.Settled = Settled;
}

// The one scan after a store into Stored, whose slot the trail already holds as it is now. Taken
// from the top down, so that the last box found to hold the stored bullet is the lowest.
void ScanAfterStore(const TClientMirror& Mirror, THitPassTrail& Trail, int Stored, TStoreScan& Scan) {
  const uint8_t* Own = Mirror.Records[Stored];
  const bool OwnFlies = Own[BulletDAt] != static_cast<uint8_t>(NoBullet);
  const int32_t BoxX = Coordinate(Own + TankXAt), BoxY = Coordinate(Own + TankYAt);
  const int32_t OwnX = Coordinate(Own + BulletXAt), OwnY = Coordinate(Own + BulletYAt);
  int Found = 0;
  int StoredTarget = -1;
  bool Settled = true;
  for (int S = MaxClients - 1; S >= 0; --S) {
    if (!Mirror.Active[S]) {
      Trail.Holds[S] = 0;
      continue;
    }
    const uint8_t* Rec = Mirror.Records[S];
    const uint8_t Now = Holdings(Rec);
    const bool InFlight = Now & HoldsBullet;
    Settled &= KeptToTrail(Rec, Now, Trail, S);
    const int HoldsOwn = OwnFlies & InBox(OwnX, OwnY, Coordinate(Rec + TankXAt), Coordinate(Rec + TankYAt));
    StoredTarget = HoldsOwn ? S : StoredTarget;
    Scan.Hitters[Found] = static_cast<int16_t>(S);
    Found += InFlight & InBox(Coordinate(Rec + BulletXAt), Coordinate(Rec + BulletYAt), BoxX, BoxY);
  }
  Scan.HitterCount = Found;
  Scan.StoredTarget = StoredTarget;
  Scan.Settled = Settled;
}

// Marks Target hit by Shooter's bullet, uses the bullet up (in the mirror and Trail too) and tells
// Events.
void MarkHit(TClientTable& Table, TClientMirror& Mirror, THitPassTrail& Trail, int Shooter, int Target,
             TTableEvents* Events) {
  Table[Target].TankD = HitMark;
  Table[Shooter].BulletD = NoBullet;
  Mirror.Records[Target][TankDAt] = static_cast<uint8_t>(HitMark);
  Mirror.Records[Shooter][BulletDAt] = static_cast<uint8_t>(NoBullet);
  Trail.Holds[Shooter] = HoldsBox;
  if (Events) [[unlikely]]
    Events->Hit(Table[Shooter].ClientIP, Table[Target].ClientIP);
}

// Writes every slot of Mirror into Trail as it is now.
void RecordTrail(const TClientMirror& Mirror, THitPassTrail& Trail) {
  for (int S = 0; S < MaxClients; ++S) Record(Mirror, Trail, S);
}

// Whether Stored is a slot the exchange could have stored in: an active one, or -1 for none.
bool Storable(const TClientMirror& Mirror, int Stored) {
  return Stored == -1 || (Stored >= 0 && Stored < MaxClients && Mirror.Active[Stored]);
}
}  // namespace

void ResolveHitsAfterStore(TClientTable& Table, TClientMirror& Mirror, THitPassTrail& Trail, int Stored,
                           TTableEvents* Events) {
  TStoreScan Scan;  // Hitters is written only as far as HitterCount counts
  if (Storable(Mirror, Stored)) {
    if (Stored < 0) {
      ScanAfterDrop(Mirror, Trail, Scan);
    } else {
      Record(Mirror, Trail, Stored);
      ScanAfterStore(Mirror, Trail, Stored, Scan);
    }
  }
  if (!Scan.Settled) [[unlikely]] {
    ResolveHits(Table, Events);
    MirrorTable(Table, Mirror);
    RecordTrail(Mirror, Trail);
    return;
  }
  if (Stored < 0) return;  // the table kept to the trail and nothing was stored: no hit
  // The full pass takes the shooters in slot order, the stored slot's own among the others, and
  // marks, spends and tells each hit in turn; the stored bullet in its own box is the stored
  // target's business, not a hitter's.
  bool OwnPending = Scan.StoredTarget >= 0;
  for (int K = Scan.HitterCount - 1; K >= 0; --K) {
    const int Shooter = Scan.Hitters[K];
    if (Shooter == Stored) continue;
    if (OwnPending && Shooter > Stored) {
      MarkHit(Table, Mirror, Trail, Stored, Scan.StoredTarget, Events);
      OwnPending = false;
    }
    MarkHit(Table, Mirror, Trail, Shooter, Stored, Events);
  }
  if (OwnPending) MarkHit(Table, Mirror, Trail, Stored, Scan.StoredTarget, Events);
}
