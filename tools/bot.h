// One bot tank: it wanders in the field, fires when it has no bullet in flight, and reads from
// each reply what the server made of its last state. One owner thread.
#ifndef TOOLS_BOT_H
#define TOOLS_BOT_H

#include <cstdint>
#include <random>

#include "server/wire_format.h"

// The bots' playing field, in the server's coordinate units; tanks keep their whole box inside it.
constexpr int FieldWidth = 640;
constexpr int FieldHeight = 480;

class TBot {
 public:
  // A bot with its own tank code and a starting place and heading drawn from Seed.
  TBot(int Index, uint32_t Seed);

  // Moves tank and bullet on by Seconds: a turn now and then, a bullet fired when none is in
  // flight, a bullet that leaves the field is gone.
  void Step(double Seconds);

  // The state to send now.
  TTankState State() const;

  // Takes the server's view of Sent from Reply: a hit mark on our tank, our bullet used up on
  // someone's. A used-up bullet is dropped, so that it is not sent again.
  void See(const TServerReply& Reply, const TTankState& Sent);

  int HitsTaken() const { return Taken; }
  int HitsScored() const { return Scored; }
  // Whether the last reply held the bot's own record (it does not when the table is full).
  bool SeenInLastReply() const { return Seen; }

 private:
  void Turn();
  void Fire();
  void MoveBullet(double Seconds);

  char TankCode;
  std::minstd_rand Random;
  double X, Y, Heading = 0;  // tank corner, units; heading, radians
  double BulletX = 0, BulletY = 0, BulletDX = 0, BulletDY = 0;
  bool BulletInFlight = false;
  double Reload = 0;  // seconds until the next shot may be fired
  int Taken = 0, Scored = 0;
  bool Seen = false;
};

#endif
