// Feeds a byte stream, in arbitrary pieces, through the framing and the exchange a session runs,
// from a few client addresses against one table, and checks every reply against the table, and
// the table and the hits told after every exchange against the literal pass over a model of it.
//
// Input: byte 0 picks how the stream is cut, byte 1 how often the clock moves and slots expire;
// the rest is the stream. Each piece goes to one of four clients, as the piece's first byte says;
// where that byte's top four bits are all set, the piece's requests are stored with no pass after
// them, as a table written behind the exchange's back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "../support/literal_hit_pass.h"
#include "../support/mirror_check.h"
#include "platform/ticks.h"
#include "server/client_table.h"
#include "server/exchange.h"
#include "server/hit_resolution.h"
#include "server/table_events.h"
#include "server/wire_format.h"

namespace {
const char* const Addresses[] = {"127.0.0.2", "127.0.0.3", "10.0.0.1", "10.0.0.10"};
constexpr int ClientCount = 4;

void Check(bool Holds) {
  if (!Holds) std::abort();
}

// The reply must count the active slots, carry their records in slot order, and hold the sender's.
void CheckReply(const char* Address, const uint8_t* Request, const uint8_t* Reply, std::size_t Length)
    REQUIRES(ClientsLock) {
  TServerReply Decoded;
  Check(DecodeReply(Reply, Length, Decoded) == TReplyFault::None);
  const std::size_t Count = Decoded.Count;
  const TTankState Sent = DecodeTankState(Request);
  std::size_t Record = 0;
  bool OwnFound = false;
  for (const TClientRec& Slot : Clients) {
    if (!Slot.Active) continue;
    Check(Record < Count);
    const TTankState& Got = Decoded.Records[Record++];
    Check(Got == SlotState(Slot));
    if (Slot.ClientIP.Text() == Address) {
      OwnFound = true;
      Check(IsOwnRecord(Got, Sent));
    }
  }
  Check(Record == Count && OwnFound);
}

// The hits told, as the pairs of addresses; nothing else is taken.
class THitsTold final : public TTableEvents {
 public:
  void Joined(const TClientIP&, int, int32_t) override {}
  void Left(const TClientIP&, int, int32_t) override {}
  void Hit(const TClientIP& Shooter, const TClientIP& Target) override {
    Check(Count < MaxHits);
    Told[Count++] = {Shooter, Target};
  }
  void Exchanged(int32_t) override {}
  static constexpr int MaxHits = 2 * MaxClients;
  struct TPair {
    TClientIP Shooter, Target;
  } Told[MaxHits];
  int Count = 0;
};
THitsTold HitsTold;

// The table of one input: new, and so empty, for each.
std::optional<TClientSlots> Table;

// The table as the exchange must leave it: each store as StoreState's contract reads, then the
// literal pass, whose hits are checked against those told in the same order.
TClientTable Model;

void ModelStore(const char* Address, const uint8_t* Request, uint32_t Tick) {
  const int Slot = LiteralSlot(Model, Address);
  if (Slot >= 0) LiteralStore(Model[Slot], Address, DecodeTankState(Request), Tick);
}

bool SameSlots(const TClientRec& A, const TClientRec& B) {
  return A.ClientIP.Text() == B.ClientIP.Text() && A.TankX == B.TankX && A.TankY == B.TankY && A.BulletX == B.BulletX &&
         A.BulletY == B.BulletY && A.Latency == B.Latency && A.LastTimestamp == B.LastTimestamp && A.TankD == B.TankD &&
         A.BulletD == B.BulletD && A.Active == B.Active;
}

// The exchange's table and its told hits against the model after the literal pass.
void CheckAgainstModel() REQUIRES(ClientsLock) {
  int Hit = 0;
  LiteralResolveHitsTelling(Model, [&](int Shooter, int Target) {
    Check(Hit < HitsTold.Count);
    Check(HitsTold.Told[Hit].Shooter.Text() == Model[Shooter].ClientIP.Text());
    Check(HitsTold.Told[Hit].Target.Text() == Model[Target].ClientIP.Text());
    ++Hit;
  });
  Check(Hit == HitsTold.Count);
  Check(MirrorFault(Clients, Table->Mirror()).empty());
  HitsTold.Count = 0;
  for (int Slot = 0; Slot < MaxClients; ++Slot) Check(SameSlots(Clients[Slot], Model[Slot]));
}

void ModelExpire(uint32_t Tick) {
  for (TClientRec& Rec : Model) {
    if (!Rec.Active) continue;
    Rec.Latency = TickDiff(Tick, Rec.LastTimestamp);
    if (Rec.Latency > ClientTimeout) Rec.Active = 0;
  }
}

void ResetTable() {
  Table.reset();
  Table.emplace(&HitsTold);
  Model = TClientTable{};
  HitsTold.Count = 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const uint8_t Cut = Data[0];
  const uint8_t Clock = Data[1];
  Data += 2;
  Size -= 2;
  ResetTable();
  uint32_t Tick = 0xFFFFF000u;  // close to the wrap of the tick count
  PinTickCount(Tick);
  TRequestFramer Framers[ClientCount];
  static uint8_t Reply[MaxReplySize];
  std::size_t Piece = 0;
  while (Size > 0) {
    const int Client = Data[0] % ClientCount;
    const bool Behind = (Data[0] & 0xF0) == 0xF0;
    std::size_t Length = 1 + (Data[0] ^ Cut) % 23;
    if (Length > Size) Length = Size;
    const uint8_t* Bytes = Data;
    Data += Length;
    Size -= Length;
    // A piece may complete a request and start the next, as one recv of a pipelining client can.
    TRequestFramer& Framer = Framers[Client];
    while (Length > 0) {
      const std::size_t Take = Length < Framer.Missing() ? Length : Framer.Missing();
      std::memcpy(Framer.Space(), Bytes, Take);
      Bytes += Take;
      Length -= Take;
      if (!Framer.Commit(Take)) continue;
      ModelStore(Addresses[Client], Framer.Request(), Tick);
      if (Behind) {
        TLockHold Hold(ClientsLock);
        Table->StoreState(Addresses[Client], DecodeTankState(Framer.Request()));
        continue;
      }
      const std::size_t ReplyLength = ServeRequest(*Table, Addresses[Client], Framer.Request(), Reply);
      TLockHold Hold(ClientsLock);
      CheckReply(Addresses[Client], Framer.Request(), Reply, ReplyLength);
      CheckAgainstModel();
    }
    if (Clock && ++Piece % Clock == 0) {
      Tick += 97u * Clock;
      PinTickCount(Tick);
      ModelExpire(Tick);
      TLockHold Hold(ClientsLock);
      Table->ExpireClients();
      for (const TClientRec& Slot : Clients) Check(!Slot.Active || Slot.Latency <= ClientTimeout);
      for (int Slot = 0; Slot < MaxClients; ++Slot) Check(SameSlots(Clients[Slot], Model[Slot]));
      Check(MirrorFault(Clients, Table->Mirror()).empty());
    }
  }
  return 0;
}
