// A bot's movement. A bullet starts beside its own tank's box, never inside it: the server's hit
// pass makes no exception for the shooter, so a bullet fired from inside would hit its own tank.
#include "tools/bot.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double TankSpeed = 60;             // units a second
constexpr double BulletSpeed = 200;          // units a second
constexpr double BoxSide = HitBoxReach + 1;  // the server's hit box covers 31 values on each axis
constexpr double MaxX = FieldWidth - BoxSide, MaxY = FieldHeight - BoxSide;
constexpr double ReloadSeconds = 0.5;
constexpr char BotCodes[] = "ABCDFGHIJKLMNOPQRSTUVWXYZ";  // no "E": that is the server's hit mark

int16_t Unit(double V) { return static_cast<int16_t>(std::lround(V)); }
}  // namespace

TBot::TBot(int Index, uint32_t Seed)
    : TankCode(BotCodes[static_cast<unsigned>(Index) % (sizeof BotCodes - 1)]), Random(Seed + 1) {
  std::uniform_real_distribution<double> Across(0, 1);
  X = Across(Random) * MaxX;
  Y = Across(Random) * MaxY;
  Heading = Across(Random) * 2 * std::numbers::pi;
  Reload = Across(Random) * ReloadSeconds;
}

void TBot::Step(double Seconds) {
  if (std::uniform_real_distribution<double>(0, 1)(Random) < Seconds * 0.7) Turn();
  X += std::cos(Heading) * TankSpeed * Seconds;
  Y += std::sin(Heading) * TankSpeed * Seconds;
  if (X < 0 || X > MaxX || Y < 0 || Y > MaxY) {
    X = std::clamp(X, 0.0, MaxX);
    Y = std::clamp(Y, 0.0, MaxY);
    Heading += std::numbers::pi;
  }
  if (BulletInFlight) MoveBullet(Seconds);
  Reload -= Seconds;
  if (!BulletInFlight && Reload <= 0) Fire();
}

TTankState TBot::State() const {
  if (!BulletInFlight) return TTankState{Unit(X), Unit(Y), 0, 0, TankCode, NoBullet};
  return TTankState{Unit(X), Unit(Y), Unit(BulletX), Unit(BulletY), TankCode, '*'};
}

void TBot::See(const TServerReply& Reply, const TTankState& Sent) {
  const int Own = FindOwnRecord(Reply, Sent);
  Seen = Own >= 0;
  if (!Seen) return;
  const TTankState& Record = Reply.Records[static_cast<std::size_t>(Own)];
  if (Record.TankD == HitMark && Sent.TankD != HitMark) ++Taken;
  if (Record.BulletD == NoBullet && Sent.BulletD != NoBullet) {
    ++Scored;
    BulletInFlight = false;
    Reload = ReloadSeconds;
  }
}

void TBot::Turn() {
  Heading += std::uniform_real_distribution<double>(-std::numbers::pi / 2, std::numbers::pi / 2)(Random);
}

void TBot::Fire() {
  const double DX = std::cos(Heading), DY = std::sin(Heading);
  // From the box's centre out along the heading, far enough on the longer axis to clear the box.
  const double Clear = (BoxSide / 2 + 2) / std::max(std::abs(DX), std::abs(DY));
  BulletX = X + BoxSide / 2 + DX * Clear;
  BulletY = Y + BoxSide / 2 + DY * Clear;
  BulletDX = DX * BulletSpeed;
  BulletDY = DY * BulletSpeed;
  BulletInFlight = true;
}

void TBot::MoveBullet(double Seconds) {
  BulletX += BulletDX * Seconds;
  BulletY += BulletDY * Seconds;
  if (BulletX < 0 || BulletX > FieldWidth || BulletY < 0 || BulletY > FieldHeight) {
    BulletInFlight = false;
    Reload = ReloadSeconds;
  }
}
