// The exchange's hit pass, which looks only at what the stored slot changed, against the literal
// pass over a model of the table: long random runs of exchanges from up to 260 addresses (full
// tables, dropped states), expiries, Stop and Start (sessions gone, the table kept) and tables
// written behind the exchange's back, with every slot, every reply byte and every event compared
// after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "allocations.h"
#include "platform/ticks.h"
#include "server/exchange.h"
#include "server/hit_resolution.h"
#include "server/table_events.h"
#include "support/literal_hit_pass.h"
#include "support/mirror_check.h"

namespace {
// One event as the table told it, or as the model expects it.
struct TEvent {
  char Kind;  // 'J'oined, 'L'eft, 'H'it, 'X' exchanged
  TClientIP First{}, Second{};
  int32_t Slot = 0, Number = 0;

  bool operator==(const TEvent& O) const {
    return Kind == O.Kind && First.Text() == O.First.Text() && Second.Text() == O.Second.Text() && Slot == O.Slot &&
           Number == O.Number;
  }
};

std::string Describe(const TEvent& E) {
  return std::string(1, E.Kind) + " " + std::string(E.First.Text()) + " " + std::string(E.Second.Text()) + " " +
         std::to_string(E.Slot) + " " + std::to_string(E.Number);
}

// Takes every event into storage reserved up front, so that it allocates nothing while recording.
class TRecordedEvents final : public TTableEvents {
 public:
  TRecordedEvents() { Taken.reserve(4096); }
  void Joined(const TClientIP& Address, int Slot, int32_t ClientsNow) override {
    Taken.push_back({'J', Address, {}, Slot, ClientsNow});
  }
  void Left(const TClientIP& Address, int Slot, int32_t SilentMs) override {
    Taken.push_back({'L', Address, {}, Slot, SilentMs});
  }
  void Hit(const TClientIP& Shooter, const TClientIP& Target) override { Taken.push_back({'H', Shooter, Target}); }
  void Exchanged(int32_t ClientsNow) override { Taken.push_back({'X', {}, {}, 0, ClientsNow}); }
  std::vector<TEvent> Taken;
};

// The table as the exchange must leave it, kept by the plainest reading of each operation, the hit
// pass being the literal one of the tests' support code.
class TModel {
 public:
  // A store, the literal pass and the reply, as one exchange; the events expected into Events.
  std::size_t Exchange(const std::string& Address, const TTankState& State, uint32_t Tick, uint8_t* Reply,
                       std::vector<TEvent>& Events) {
    const int Slot = SlotFor(Address);
    if (Slot >= 0) Store(Slot, Address, State, Tick, Events);
    LiteralResolveHitsTelling(Table, [&](int Shooter, int Target) {
      Events.push_back({'H', Table[Shooter].ClientIP, Table[Target].ClientIP});
      ++Hits;
      OwnBoxHits += Shooter == Target;
    });
    std::size_t Records = 0;
    for (const TClientRec& Rec : Table)
      if (Rec.Active) EncodeTankState(SlotState(Rec), Reply + ReplySize(Records++));
    EncodeReplyCount(static_cast<uint16_t>(Records), Reply);
    Events.push_back({'X', {}, {}, 0, static_cast<int32_t>(Records)});
    Dropped += Slot < 0;
    return ReplySize(Records);
  }
  void Expire(uint32_t Tick, std::vector<TEvent>& Events) {
    for (int Slot = 0; Slot < MaxClients; ++Slot) {
      TClientRec& Rec = Table[Slot];
      if (!Rec.Active) continue;
      Rec.Latency = TickDiff(Tick, Rec.LastTimestamp);
      if (Rec.Latency <= ClientTimeout) continue;
      Rec.Active = 0;
      Events.push_back({'L', Rec.ClientIP, {}, Slot, Rec.Latency});
    }
  }
  // A store alone, with no pass after it, as a test that fills the table does.
  void StoreAlone(const std::string& Address, const TTankState& State, uint32_t Tick, std::vector<TEvent>& Events) {
    if (const int Slot = SlotFor(Address); Slot >= 0) Store(Slot, Address, State, Tick, Events);
  }
  TClientTable Table{};
  int Hits = 0, OwnBoxHits = 0, Dropped = 0;

 private:
  int SlotFor(const std::string& Address) const { return LiteralSlot(Table, Address); }
  void Store(int Slot, const std::string& Address, const TTankState& State, uint32_t Tick,
             std::vector<TEvent>& Events) {
    TClientRec& Rec = Table[Slot];
    const bool Joining = !Rec.Active;
    LiteralStore(Rec, Address, State, Tick);
    if (Joining)
      Events.push_back({'J',
                        Rec.ClientIP,
                        {},
                        Slot,
                        static_cast<int32_t>(std::count_if(Table.begin(), Table.end(),
                                                           [](const TClientRec& R) { return R.Active != 0; }))});
  }
};

// The first field of the first slot where the two tables differ, or empty.
std::string FirstDifference(const TClientTable& Got, const TClientTable& Want) {
  for (int I = 0; I < MaxClients; ++I) {
    const TClientRec& G = Got[I];
    const TClientRec& W = Want[I];
    const auto Field = [&](const char* Name, bool Same) {
      return Same ? std::string() : "slot " + std::to_string(I) + " " + Name;
    };
    for (const std::string& Fault :
         {Field("ClientIP", G.ClientIP.Text() == W.ClientIP.Text()), Field("TankX", G.TankX == W.TankX),
          Field("TankY", G.TankY == W.TankY), Field("BulletX", G.BulletX == W.BulletX),
          Field("BulletY", G.BulletY == W.BulletY), Field("Latency", G.Latency == W.Latency),
          Field("LastTimestamp", G.LastTimestamp == W.LastTimestamp), Field("TankD", G.TankD == W.TankD),
          Field("BulletD", G.BulletD == W.BulletD), Field("Active", G.Active == W.Active)})
      if (!Fault.empty()) return Fault;
  }
  return {};
}

// One run's shape: how many addresses take part, how crowded the field, how fast the clock moves.
struct TRunShape {
  const char* Name;
  uint32_t Seed;
  int Addresses;  // beyond 201 the table fills and states are dropped
  int Field;      // tanks lie within -Field..Field on both axes, or at the ends of the 16-bit range
  int MaxStepMs;  // the clock moves 0..MaxStepMs per step
  int Steps;
};

void PrintTo(const TRunShape& Shape, std::ostream* Out) { *Out << Shape.Name; }

class HitPassDifferentialTest : public ::testing::TestWithParam<TRunShape> {
 protected:
  void TearDown() override { ReleaseTickCount(); }

  int Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); }
  int16_t Coordinate() {
    switch (Pick(0, 9)) {
      case 0:
        return static_cast<int16_t>(Pick(-32768, -32768 + 60));
      case 1:
        return static_cast<int16_t>(Pick(32767 - 60, 32767));
      default:
        return static_cast<int16_t>(Pick(-Shape().Field, Shape().Field));
    }
  }
  // Often at the edge of some active tank's box, at times its own; else anywhere on the field.
  TTankState NextState() {
    TTankState State{Coordinate(), Coordinate(), 0, 0, static_cast<char>(Pick(0, 255)), ' '};
    const TClientRec& Near = Model.Table[static_cast<std::size_t>(Pick(0, MaxClients - 1))];
    const bool Aimed = Near.Active && Pick(0, 2) != 0;
    const auto Shift = [&](int32_t Corner) {
      return static_cast<int16_t>(std::clamp(Corner + Pick(-2, 32), -32768, 32767));
    };
    State.BulletX = Aimed ? Shift(Near.TankX) : Coordinate();
    State.BulletY = Aimed ? Shift(Near.TankY) : Coordinate();
    if (Pick(0, 4) == 0) {  // the bullet in its own box
      State.BulletX = Shift(State.TankX);
      State.BulletY = Shift(State.TankY);
    }
    State.BulletD = Pick(0, 3) == 0 ? ' ' : static_cast<char>(Pick(0, 255));
    return State;
  }
  // Changes a slot's box or bullet, or frees it, behind the exchange's back, in both tables.
  void WriteBehind() {
    const auto Slot = static_cast<std::size_t>(Pick(0, MaxClients - 1));
    TClientRec& Rec = Model.Table[Slot];
    switch (Pick(0, 2)) {
      case 0:
        Rec.TankX = Coordinate();
        Rec.TankY = Coordinate();
        break;
      case 1:
        Rec.BulletX = std::min(Rec.TankX + Pick(0, 30), 32767);  // a slot holds 16-bit coordinates
        Rec.BulletY = std::min(Rec.TankY + Pick(0, 30), 32767);
        Rec.BulletD = 'w';
        break;
      default:
        Rec.Active = 0;
    }
    TLockHold Hold(ClientsLock);
    Table.Put(static_cast<int>(Slot), Rec);
  }
  // The real table, the reply and the events against the model's; empty if they agree.
  std::string Compare(const uint8_t* Reply, std::size_t Length, const uint8_t* Want, std::size_t WantLength) {
    TLockHold Hold(ClientsLock);
    if (const std::string Fault = FirstDifference(Clients, Model.Table); !Fault.empty()) return Fault;
    if (const std::string Fault = MirrorFault(Clients, Table.Mirror()); !Fault.empty()) return "the mirror's " + Fault;
    if (Length != WantLength || std::memcmp(Reply, Want, Length) != 0) return "the reply's bytes";
    if (Recorded.Taken.size() != Expected.size()) return "the number of events";
    for (std::size_t K = 0; K < Expected.size(); ++K)
      if (!(Recorded.Taken[K] == Expected[K]))
        return "event " + std::to_string(K) + ": " + Describe(Recorded.Taken[K]) + ", not " + Describe(Expected[K]);
    return {};
  }
  const TRunShape& Shape() const { return GetParam(); }

  std::mt19937 Random{GetParam().Seed};
  TModel Model;
  TRecordedEvents Recorded;
  TClientSlots Table{&Recorded};  // an empty table for each run, its events recorded
  std::vector<TEvent> Expected;
};

TEST_P(HitPassDifferentialTest, EveryExchangeLeavesTableReplyAndEventsAsTheLiteralPassDoes) {
  std::vector<std::string> Addresses;
  for (int K = 0; K < Shape().Addresses; ++K)
    Addresses.push_back("10." + std::to_string(K % 7) + ".0." + std::to_string(K));
  std::vector<int> Hints(Addresses.size(), -1);
  Expected.reserve(4096);
  static uint8_t Reply[MaxReplySize], Want[MaxReplySize];
  uint32_t Tick = 0xFFFFFC00u - static_cast<uint32_t>(Shape().Seed % 1000);  // the tick count wraps in the run
  int MultiHitExchanges = 0, ExchangeAllocations = 0;
  for (int Step = 0; Step < Shape().Steps; ++Step) {
    Tick += static_cast<uint32_t>(Pick(0, Shape().MaxStepMs));
    PinTickCount(Tick);
    Recorded.Taken.clear();
    Expected.clear();
    std::size_t Length = 0, WantLength = 0;
    const int Action = Pick(0, 999);
    if (Action < 930) {
      const auto From = static_cast<std::size_t>(Pick(0, Shape().Addresses - 1));
      const TTankState State = NextState();
      const TRequestBytes Request = EncodeRequest(State);
      const int HitsBefore = Model.Hits;
      WantLength = Model.Exchange(Addresses[From], State, Tick, Want, Expected);
      MultiHitExchanges += Model.Hits - HitsBefore > 1;
      const uint64_t Before = Allocations;
      Length = ServeRequest(Table, Addresses[From], Request.data(), Reply, &Hints[From]);
      ExchangeAllocations += static_cast<int>(Allocations - Before);
    } else if (Action < 980) {
      Model.Expire(Tick, Expected);
      TLockHold Hold(ClientsLock);
      Table.ExpireClients();
    } else if (Action < 985) {
      std::fill(Hints.begin(), Hints.end(), -1);  // Stop and Start: every session ends, the table stays
    } else if (Action < 995) {
      const auto From = static_cast<std::size_t>(Pick(0, Shape().Addresses - 1));
      const TTankState State = NextState();
      Model.StoreAlone(Addresses[From], State, Tick, Expected);
      TLockHold Hold(ClientsLock);
      Table.StoreState(Addresses[From], State);
    } else {
      WriteBehind();
    }
    const std::string Fault = Compare(Reply, Length, Want, WantLength);
    ASSERT_TRUE(Fault.empty()) << "step " << Step << " (action " << Action << "): " << Fault;
  }
  EXPECT_EQ(ExchangeAllocations, 0) << "the exchange allocated";
  RecordProperty("hits", Model.Hits);
  RecordProperty("own_box_hits", Model.OwnBoxHits);
  RecordProperty("dropped", Model.Dropped);
  // A run where little happens would agree with almost any pass.
  EXPECT_GT(Model.Hits, Shape().Steps / 5);
  EXPECT_GT(Model.OwnBoxHits, Shape().Steps / 50);
  EXPECT_GT(MultiHitExchanges, Shape().Steps / 1000);
  if (Shape().Addresses > MaxClients) {
    EXPECT_GT(Model.Dropped, Shape().Steps / 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, HitPassDifferentialTest,
                         ::testing::Values(TRunShape{"few_clients_crowded", 20261217u, 6, 40, 40, 40000},
                                           TRunShape{"many_clients_crowded", 4242u, 150, 60, 8, 25000},
                                           TRunShape{"full_table_and_beyond", 77u, 260, 90, 3, 20000},
                                           TRunShape{"full_table_sparse", 9001u, 230, 400, 2, 15000}),
                         [](const ::testing::TestParamInfo<TRunShape>& Info) { return std::string(Info.param.Name); });
}  // namespace
