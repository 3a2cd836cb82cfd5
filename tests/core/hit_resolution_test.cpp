// The hit pass: the box and its bounds, which slot a bullet marks, agreement with the literal pass on
// random crowded tables, the pass after one store against the full pass, and the marks as clients
// see them over real sockets.
#include "server/hit_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loopback.h"
#include "server/table_events.h"
#include "support/literal_hit_pass.h"

namespace {
constexpr int16_t FarAway = -30000;  // a tank corner whose box holds no bullet of these tests

// Every field of every slot, so that a pass that changes anything it should not is caught.
void ExpectSameTables(const TClientTable& Got, const TClientTable& Want, const std::string& Where = "") {
  for (int I = 0; I < MaxClients; ++I) {
    const TClientRec& G = Got[I];
    const TClientRec& W = Want[I];
    SCOPED_TRACE(Where + " slot " + std::to_string(I));
    EXPECT_EQ(G.ClientIP.Text(), W.ClientIP.Text());
    EXPECT_EQ(G.TankX, W.TankX);
    EXPECT_EQ(G.TankY, W.TankY);
    EXPECT_EQ(G.BulletX, W.BulletX);
    EXPECT_EQ(G.BulletY, W.BulletY);
    EXPECT_EQ(G.Latency, W.Latency);
    EXPECT_EQ(G.LastTimestamp, W.LastTimestamp);
    EXPECT_EQ(G.TankD, W.TankD);
    EXPECT_EQ(G.BulletD, W.BulletD);
    EXPECT_EQ(G.Active, W.Active);
    if (::testing::Test::HasFailure()) return;  // one slot's story is enough
  }
}

// A table built slot by slot; Resolve runs the real pass on it, and the test states the outcome.
class HitRulesTest : public ::testing::Test {
 protected:
  TClientRec& Tank(int Slot, int16_t X, int16_t Y, char TankD = 'T') {
    TClientRec& Rec = Table[static_cast<std::size_t>(Slot)];
    Rec.ClientIP.Assign("10.0.0." + std::to_string(Slot));
    Rec.TankX = X;
    Rec.TankY = Y;
    Rec.BulletX = FarAway;
    Rec.BulletY = FarAway;
    Rec.TankD = TankD;
    Rec.BulletD = ' ';
    Rec.LastTimestamp = 1000u + static_cast<uint32_t>(Slot);
    Rec.Active = SlotInUse;
    return Rec;
  }
  void Bullet(int Slot, int16_t X, int16_t Y, char BulletD = 'B') {
    TClientRec& Rec = Table[static_cast<std::size_t>(Slot)];
    Rec.BulletX = X;
    Rec.BulletY = Y;
    Rec.BulletD = BulletD;
  }
  // Runs the pass and expects exactly the marks given: these tanks hit, these bullets used up.
  void ExpectMarks(std::vector<int> HitTanks, std::vector<int> SpentBullets) {
    TClientTable Want = Table;
    for (int Slot : HitTanks) Want[static_cast<std::size_t>(Slot)].TankD = 'E';
    for (int Slot : SpentBullets) Want[static_cast<std::size_t>(Slot)].BulletD = ' ';
    ResolveHits(Table);
    ExpectSameTables(Table, Want);
  }
  TClientTable Table{};
};

struct TBoxCase {
  int16_t TankX, TankY, BulletX, BulletY;
  bool Hit;
};

void PrintTo(const TBoxCase& C, std::ostream* Out) {
  *Out << "tank (" << C.TankX << ", " << C.TankY << ") bullet (" << C.BulletX << ", " << C.BulletY << ") "
       << (C.Hit ? "hit" : "missed");
}

class HitBoxTest : public ::testing::TestWithParam<TBoxCase> {};

// The real pass and the literal one both, so that the yardstick of the random tables is checked too.
TEST_P(HitBoxTest, BoxRunsFromThePositionToThirtyBeyondBothEndsIncluded) {
  const TBoxCase& C = GetParam();
  TClientTable Table{};
  Table[0] = TClientRec{{}, C.TankX, C.TankY, FarAway, FarAway, 0, 0, 'T', ' ', SlotInUse};
  Table[1] = TClientRec{{}, FarAway, FarAway, C.BulletX, C.BulletY, 0, 0, 'S', 'B', SlotInUse};
  TClientTable Literal = Table;
  ResolveHits(Table);
  LiteralResolveHits(Literal);
  for (const TClientTable* After : {&Table, &Literal}) {
    EXPECT_EQ(After->at(0).TankD, C.Hit ? 'E' : 'T');
    EXPECT_EQ(After->at(1).BulletD, C.Hit ? ' ' : 'B');
    EXPECT_EQ(After->at(1).TankD, 'S');
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, HitBoxTest,
                         ::testing::Values(TBoxCase{100, 200, 100, 200, true}, TBoxCase{100, 200, 130, 200, true},
                                           TBoxCase{100, 200, 100, 230, true}, TBoxCase{100, 200, 130, 230, true},
                                           TBoxCase{100, 200, 99, 215, false}, TBoxCase{100, 200, 131, 215, false},
                                           TBoxCase{100, 200, 115, 199, false}, TBoxCase{100, 200, 115, 231, false},
                                           // signed: the box runs from -20 to 10 and from -5 to 25
                                           TBoxCase{-20, -5, 0, 0, true}, TBoxCase{-20, -5, 11, 0, false},
                                           // the upper bounds are formed without overflow
                                           TBoxCase{32767, 32767, 32767, 32767, true},
                                           // the two ends of the range are 65535 apart, not neighbours
                                           TBoxCase{32767, 32767, -32768, -32768, false},
                                           TBoxCase{32740, 0, -32768, 15, false},
                                           TBoxCase{-32768, -32768, -32768, -32738, true},
                                           TBoxCase{0, -32768, 15, 32767, false}));

TEST_F(HitRulesTest, LowestSlotWhoseBoxHoldsTheBulletIsMarked) {
  Tank(3, 100, 100);
  Tank(5, 500, 500);
  Tank(7, 110, 110);
  Bullet(5, 115, 115);
  ExpectMarks({3}, {5});
}

TEST_F(HitRulesTest, BulletInItsOwnBoxMarksItsOwnTankUnlessALowerSlotsBoxHoldsIt) {
  Tank(5, 100, 100);
  Tank(7, 110, 110);
  Bullet(5, 115, 115);
  ExpectMarks({5}, {5});

  Table = TClientTable{};
  Tank(2, 105, 105);
  Tank(5, 100, 100);
  Tank(7, 110, 110);
  Bullet(5, 115, 115);
  ExpectMarks({2}, {5});
}

TEST_F(HitRulesTest, TwoBulletsOnOneTankAreBothUsedUp) {
  Tank(1, 0, 0);
  Tank(2, 200, 200);
  Tank(4, 400, 400);
  Bullet(1, 201, 229);
  Bullet(4, 230, 200);
  ExpectMarks({2}, {1, 4});
}

TEST_F(HitRulesTest, TankAlreadyMarkedIsHitAgainAndItsOwnBulletStillHits) {
  Tank(1, 0, 0);
  Tank(2, 200, 200, 'E');
  Tank(6, 600, 600);
  Bullet(1, 210, 210);
  Bullet(2, 610, 610);
  ExpectMarks({2, 6}, {1, 2});
}

TEST_F(HitRulesTest, SpaceBulletIsInertWhereverItLies) {
  Tank(0, 100, 100);
  Tank(1, 100, 100);
  Bullet(0, 110, 110, ' ');
  Bullet(1, 100, 100, ' ');
  ExpectMarks({}, {});
}

class HitBulletCharacterTest : public HitRulesTest, public ::testing::WithParamInterface<char> {};

TEST_P(HitBulletCharacterTest, EveryCharacterButASpaceIsABulletInFlight) {
  Tank(0, 100, 100);
  Tank(1, 900, 900);
  Bullet(1, 100, 100, GetParam());
  ExpectMarks({0}, {1});
}

INSTANTIATE_TEST_SUITE_P(Characters, HitBulletCharacterTest, ::testing::Values('\0', 'E', 'B', '\x1f', '!', '\xff'));

TEST_F(HitRulesTest, InactiveSlotsTakePartNeitherAsShooterNorAsTarget) {
  Tank(0, 100, 100).Active = 0;  // a tank around the active bullet below
  Bullet(0, 310, 310);           // and a bullet in the active box below
  Tank(1, 300, 300);
  Bullet(1, 110, 110);
  ExpectMarks({}, {});
}

TEST_F(HitRulesTest, AnyNonzeroActiveCountsAsInUse) {
  Tank(0, 100, 100).Active = 1;
  Tank(1, 300, 300).Active = 0x80000000u;
  Bullet(1, 100, 100);
  Bullet(0, 330, 330);
  ExpectMarks({0, 1}, {0, 1});
}

TEST_F(HitRulesTest, EmptyTableIsLeftAsItWasAndALoneSlotCanOnlyHitItself) {
  ExpectMarks({}, {});
  Tank(200, -32768, 32767);
  Bullet(200, -32738, 32767);
  ExpectMarks({200}, {200});
}

// The hits told, as "shooter>target" addresses in their order.
class THitsTold final : public TTableEvents {
 public:
  void Joined(const TClientIP&, int, int32_t) override {}
  void Left(const TClientIP&, int, int32_t) override {}
  void Hit(const TClientIP& Shooter, const TClientIP& Target) override {
    Told.push_back(std::string(Shooter.Text()) + ">" + std::string(Target.Text()));
  }
  void Exchanged(int32_t) override {}
  std::vector<std::string> Told;
};

// The pass after a store, on a table that a pass has settled, against the full pass on a copy.
class HitAfterStoreTest : public HitRulesTest {
 protected:
  // A pass with nothing stored; the trail, all inactive, does not match the table, so it is a full one.
  void Settle() { AfterStore(-1, nullptr); }
  // The pass after a store into Stored, the tests having written Table by hand: its mirror is made
  // anew first, as every writer of a slot keeps it.
  void AfterStore(int Stored, TTableEvents* Events) {
    MirrorTable(Table, Mirror);
    ResolveHitsAfterStore(Table, Mirror, Trail, Stored, Events);
  }
  // Runs both passes, Stored being the slot just stored (or -1), and expects the same table and hits.
  void ExpectAsFullPass(int Stored, std::vector<std::string> Hits) {
    TClientTable Full = Table;
    THitsTold FullTold, Told;
    ResolveHits(Full, &FullTold);
    AfterStore(Stored, &Told);
    ExpectSameTables(Table, Full);
    EXPECT_EQ(Told.Told, FullTold.Told);
    EXPECT_EQ(Told.Told, Hits) << "the full pass itself";
  }
  TClientMirror Mirror;
  THitPassTrail Trail;
};

TEST_F(HitAfterStoreTest, BulletsInTheStoredBoxAndTheStoredBulletAreToldInSlotOrder) {
  Tank(1, 0, 0);
  Tank(3, 300, 300);
  Tank(5, 500, 500);
  Tank(7, 700, 700);
  Bullet(3, 600, 600);  // in flight in no box, so the settling pass leaves it so
  Bullet(7, 615, 630);
  Settle();
  Tank(5, 600, 600);  // slot 5 stores a box around both bullets, its own bullet in slot 1's box
  Bullet(5, 30, 0);
  ExpectAsFullPass(5, {"10.0.0.3>10.0.0.5", "10.0.0.5>10.0.0.1", "10.0.0.7>10.0.0.5"});
}

TEST_F(HitAfterStoreTest, StoredBulletInItsOwnBoxMarksTheLowestBoxThatHoldsIt) {
  Tank(2, 100, 100);
  Tank(4, 900, 900);
  Tank(6, 500, 500);
  Settle();
  Tank(4, 110, 110);
  Bullet(4, 125, 125);  // in its own box and in slot 2's
  ExpectAsFullPass(4, {"10.0.0.4>10.0.0.2"});
  Tank(4, 110, 110);
  Bullet(4, 135, 135);  // in its own box alone
  ExpectAsFullPass(4, {"10.0.0.4>10.0.0.4"});
  Bullet(6, 115, 115);  // behind the pass's back: a bullet in the boxes of slots 2 and 4
  Bullet(4, 135, 135);
  ExpectAsFullPass(4, {"10.0.0.4>10.0.0.4", "10.0.0.6>10.0.0.2"});
}

TEST_F(HitAfterStoreTest, TableWrittenBehindThePassGetsTheFullPass) {
  // Filled with no pass at all: the trail is that of an empty table.
  Tank(0, 0, 0);
  Tank(1, 10, 10);
  Bullet(1, 5, 5);
  Tank(2, 200, 200);
  ExpectAsFullPass(2, {"10.0.0.1>10.0.0.0"});
  // A tank moved behind its back onto a bullet left in flight, then an unrelated store.
  Bullet(0, 415, 415);
  ExpectAsFullPass(0, {});
  Tank(1, 400, 400);
  Tank(2, 200, 200);
  ExpectAsFullPass(2, {"10.0.0.0>10.0.0.1"});
  // A bullet put in flight again where it lies in a box, and a state dropped.
  Bullet(0, 415, 415);
  ExpectAsFullPass(-1, {"10.0.0.0>10.0.0.1"});
  ExpectAsFullPass(-1, {});
}

TEST_F(HitAfterStoreTest, SlotFreedAndWrittenBackBehindThePassIsFoundAgain) {
  Tank(0, 0, 0);
  Tank(1, 900, 900);
  Bullet(1, 315, 315);
  Settle();
  Table[1].Active = 0;  // expired
  Tank(2, 300, 300);    // a store whose box holds the freed slot's bullet: no hit
  ExpectAsFullPass(2, {});
  Table[1].Active = SlotInUse;  // back with its old box and bullet, by no store
  ExpectAsFullPass(-1, {"10.0.0.1>10.0.0.2"});
}

TEST_F(HitAfterStoreTest, SlotThatIsNotActiveOrOutOfRangeGetsTheFullPass) {
  Tank(0, 0, 0);
  Tank(1, 500, 500);
  Bullet(1, 10, 10);
  Table[3].Active = 0;
  ExpectAsFullPass(3, {"10.0.0.1>10.0.0.0"});
  Bullet(1, 10, 10);
  ExpectAsFullPass(MaxClients, {"10.0.0.1>10.0.0.0"});
  Bullet(1, 10, 10);
  ExpectAsFullPass(-2, {"10.0.0.1>10.0.0.0"});
}

// Crowded random tables: tanks and bullets packed so close that hits, bullets in several boxes and
// bullets in their own box are common, sometimes at the two ends of the coordinate range at once.
class TRandomTables {
 public:
  explicit TRandomTables(uint32_t Seed) : Random(Seed) {}

  TClientTable Next() {
    TClientTable Table{};
    const int Crowd = Pick(0, 3);  // how many slots are active, roughly
    const int Spread = Pick(0, 2) == 0 ? 40 : 200;
    for (TClientRec& Rec : Table) {
      Rec.ClientIP.Assign(std::to_string(Pick(0, 255)) + ".0.0." + std::to_string(Pick(0, 255)));
      Rec.TankX = Coordinate(Spread);
      Rec.TankY = Coordinate(Spread);
      Rec.Latency = Pick(-5, 5000);
      Rec.LastTimestamp = static_cast<uint32_t>(Random());
      Rec.TankD = static_cast<char>(Pick(0, 255));
      Rec.BulletD = Pick(0, 2) == 0 ? ' ' : static_cast<char>(Pick(0, 255));
      Rec.Active = ActiveFlag(Crowd);
    }
    for (TClientRec& Rec : Table) {
      // Mostly near some tank, often its own, active or not, so that box edges are met from both sides.
      const TClientRec& Near = Pick(0, 2) == 0 ? Rec : Table[static_cast<std::size_t>(Pick(0, MaxClients - 1))];
      const bool Aimed = Pick(0, 3) != 0;
      Rec.BulletX = Aimed ? Shifted(Near.TankX) : Coordinate(Spread);
      Rec.BulletY = Aimed ? Shifted(Near.TankY) : Coordinate(Spread);
    }
    return Table;
  }

 private:
  int Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); }
  int32_t Coordinate(int Spread) {
    switch (Pick(0, 3)) {
      case 0:
        return Pick(-32768, -32768 + Spread);
      case 1:
        return Pick(32767 - Spread, 32767);
      default:
        return Pick(-Spread, Spread);
    }
  }
  // Within a few units of the box of a tank at Corner, kept in the 16-bit range.
  int32_t Shifted(int32_t Corner) { return std::clamp(Corner + Pick(-3, 33), -32768, 32767); }
  uint32_t ActiveFlag(int Crowd) {
    if (Pick(0, 3) >= Crowd) return 0;
    switch (Pick(0, 3)) {
      case 0:
        return static_cast<uint32_t>(Pick(1, 1000));
      case 1:
        return static_cast<uint32_t>(Random()) | 1u;
      default:
        return SlotInUse;
    }
  }
  std::mt19937 Random;
};

// How often the tables put an active bullet in flight into boxes: any, several, its own.
struct TCrowding {
  int Hits = 0, Shared = 0, OwnBox = 0;
  void Count(const TClientTable& Table) {
    auto Holds = [](const TClientRec& Target, const TClientRec& Shooter) {
      return Target.Active && Target.TankX <= Shooter.BulletX && Shooter.BulletX <= Target.TankX + 30 &&
             Target.TankY <= Shooter.BulletY && Shooter.BulletY <= Target.TankY + 30;
    };
    for (const TClientRec& Shooter : Table) {
      if (!Shooter.Active || Shooter.BulletD == ' ') continue;
      const auto Boxes =
          std::count_if(Table.begin(), Table.end(), [&](const TClientRec& T) { return Holds(T, Shooter); });
      Hits += Boxes > 0;
      Shared += Boxes > 1;
      OwnBox += Holds(Shooter, Shooter);
    }
  }
};

TEST(HitEquivalenceTest, RealPassLeavesEveryRandomTableAsTheLiteralPassDoes) {
  constexpr int Rounds = 3000;
  TRandomTables Tables(20261216u);
  TCrowding Crowding;
  for (int Round = 0; Round < Rounds; ++Round) {
    TClientTable Real = Tables.Next();
    Crowding.Count(Real);
    TClientTable Literal = Real;
    ResolveHits(Real);
    LiteralResolveHits(Literal);
    ExpectSameTables(Real, Literal, "table " + std::to_string(Round));
    if (HasFailure()) return;
  }
  RecordProperty("hits", Crowding.Hits);
  RecordProperty("shared", Crowding.Shared);
  RecordProperty("own_box", Crowding.OwnBox);
  // Tables where little hits would agree with almost any pass; these must be crowded.
  EXPECT_GT(Crowding.Hits, Rounds * 20);
  EXPECT_GT(Crowding.Shared, Rounds * 8);
  EXPECT_GT(Crowding.OwnBox, Rounds * 5);
}

// Over real sockets: the pass runs in every exchange, whoever sends, and the replies carry the marks.
class HitExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { StartTestServer(); }
  void TearDown() override { StopTestServer(); }

  // Puts a client's state into the table as a store alone would, with no pass after it.
  static void StoreWithoutPass(int Host, const TTankState& State) {
    TLockHold Hold(ClientsLock);
    TestCore().Table.StoreState("127.0.0." + std::to_string(Host), State);
  }
  // The tank's and the bullet's characters of Slot as the table holds them now.
  static std::string MarksOf(int Slot) {
    TLockHold Hold(ClientsLock);
    return {Clients[static_cast<std::size_t>(Slot)].TankD, Clients[static_cast<std::size_t>(Slot)].BulletD};
  }
};

TEST_F(HitExchangeTest, HitBetweenTwoClientsIsFoundInAThirdsExchangeAndShownToAll) {
  TTestClient A(2), B(3), C(4);
  ASSERT_TRUE(A.Connected() && B.Connected() && C.Connected());
  StoreWithoutPass(2, {100, 200, -500, -500, 'a', 'x'});  // slot 0
  StoreWithoutPass(3, {900, 900, 110, 210, 'b', 'y'});    // slot 1: its bullet in A's box
  ASSERT_EQ(MarksOf(0), "ax");
  ASSERT_EQ(MarksOf(1), "by");

  const auto Seen = C.Exchange({-900, -900, -900, 900, 'c', ' '});
  ASSERT_TRUE(Seen);
  ASSERT_EQ(Seen->Count, 3);
  EXPECT_EQ(Seen->Records[0].TankD, 'E');
  EXPECT_EQ(Seen->Records[0].BulletD, 'x');
  EXPECT_EQ(Seen->Records[1].TankD, 'b');
  EXPECT_EQ(Seen->Records[1].BulletD, ' ');

  // A's own new state goes in before the pass, and B's used-up bullet hits nothing.
  const auto Next = A.Exchange({100, 200, -500, -500, 'n', 'x'});
  ASSERT_TRUE(Next);
  EXPECT_EQ(Next->Records[0].TankD, 'n');
  EXPECT_EQ(Next->Records[1].BulletD, ' ');

  // Unless that pass finds a hit on A again: here A's own bullet, in its own box.
  const auto Again = A.Exchange({100, 200, 130, 230, 'n', 'z'});
  ASSERT_TRUE(Again);
  EXPECT_EQ(Again->Records[0].TankD, 'E');
  EXPECT_EQ(Again->Records[0].BulletD, ' ');
}

TEST_F(HitExchangeTest, FullTableStillRunsThePassForADroppedClient) {
  std::vector<std::unique_ptr<TTestClient>> Others;
  for (int Host = 2; Host < 2 + MaxClients; ++Host) {
    Others.push_back(std::make_unique<TTestClient>(Host));
    const int16_t X = static_cast<int16_t>(100 * (Host - 2) - 10000);
    ASSERT_TRUE(Others.back()->Exchange({X, 0, 0, 0, 'o', ' '})) << "host " << Host;
  }
  StoreWithoutPass(7, {500 - 10000, 0, 700 - 10000, 10, 'o', 'b'});  // slot 5's bullet in slot 7's box
  ASSERT_EQ(MarksOf(7), "o ");
  ASSERT_EQ(MarksOf(5), "ob");

  TTestClient Late(2 + MaxClients);
  const auto Reply = Late.Exchange({0, 0, 0, 0, 'L', 'l'});
  ASSERT_TRUE(Reply);
  ASSERT_EQ(Reply->Count, MaxClients);
  EXPECT_EQ(Reply->Records[7].TankD, 'E');
  EXPECT_EQ(Reply->Records[5].BulletD, ' ');
  EXPECT_EQ(Reply->Records[5].TankD, 'o');
}
}  // namespace
