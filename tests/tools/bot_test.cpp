// The bot's own-box rule: a bullet starts beside the shooter's box, never inside it. The server's
// hit pass makes no exception for the shooter, so the real pass is the judge: the state a bot sends
// the moment it fires, alone in a table, must come out of the pass unmarked.
#include "tools/bot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "server/hit_resolution.h"

namespace {
// The state as the server's table holds it, alone in an otherwise empty table.
TClientTable TableOf(const TTankState& State) {
  TClientTable Table{};
  Table[0] = TClientRec{{}, State.TankX, State.TankY, State.BulletX, State.BulletY,
                        0,  0,           State.TankD, State.BulletD, SlotInUse};
  return Table;
}

// Whether the server's pass would mark the shooter's own tank with the bullet it sends in State.
bool HitsItself(const TTankState& State) {
  TClientTable Table = TableOf(State);
  ResolveHits(Table);
  return Table[0].TankD == 'E' || Table[0].BulletD != State.BulletD;
}

// The judge itself can tell: a bullet sent from the tank's corner or the far end of its box is a hit.
TEST(BotOwnBox, TheJudgeMarksABulletInsideTheShootersBox) {
  EXPECT_TRUE(HitsItself({100, 100, 100, 100, 'A', '*'}));
  EXPECT_TRUE(HitsItself({100, 100, 130, 130, 'A', '*'}));
  EXPECT_FALSE(HitsItself({100, 100, 131, 115, 'A', '*'}));
  EXPECT_FALSE(HitsItself({100, 100, 99, 115, 'A', '*'}));
}

struct TPace {
  const char* Name;
  double StepSeconds;
};

void PrintTo(const TPace& P, std::ostream* Out) { *Out << P.Name; }

class BotOwnBoxTest : public ::testing::TestWithParam<TPace> {};

// Many bots (every tank code, many seeds) at a given pace; each shot's first state is judged, in
// every heading the wandering gives, against the walls of the field too.
TEST_P(BotOwnBoxTest, ABulletNeverStartsInsideItsOwnBox) {
  const double Step = GetParam().StepSeconds;
  const int Steps = static_cast<int>(10 / Step);  // 10 s of play a bot
  int Shots = 0;
  for (uint32_t Seed = 0; Seed < 20; ++Seed) {
    for (int Index = 0; Index < 25; ++Index) {
      TBot Bot(Index, Seed * 1000u);
      double LastReach = -1;  // the bullet's distance from its tank's corner in the last state; -1: none
      for (int I = 0; I < Steps; ++I) {
        Bot.Step(Step);
        const TTankState Sent = Bot.State();
        if (Sent.BulletD == ' ') {
          LastReach = -1;
          continue;
        }
        // A bullet in flight outruns its tank, so its distance only grows; a shorter one is a new
        // shot (fired in the very step that the last one left the field, at a slow pace).
        const double Reach = std::hypot(Sent.BulletX - Sent.TankX, Sent.BulletY - Sent.TankY);
        const bool Fired = LastReach < 0 || Reach < LastReach;
        LastReach = Reach;
        if (!Fired) continue;
        ++Shots;
        ASSERT_FALSE(HitsItself(Sent)) << "seed " << Seed << " bot " << Index << " step " << I << ": tank ("
                                       << Sent.TankX << ", " << Sent.TankY << ") bullet (" << Sent.BulletX << ", "
                                       << Sent.BulletY << ")";
      }
    }
  }
  EXPECT_GT(Shots, 1000) << "too few shots to say anything";
}

INSTANTIATE_TEST_SUITE_P(Paces, BotOwnBoxTest,
                         ::testing::Values(TPace{"1 kHz", 0.001}, TPace{"60 Hz", 1.0 / 60}, TPace{"20 Hz", 0.05},
                                           TPace{"2 Hz", 0.5}),
                         [](const auto& Info) {
                           std::string Name = Info.param.Name;
                           for (char& C : Name)
                             if (C == ' ') C = '_';
                           return Name;
                         });
}  // namespace
