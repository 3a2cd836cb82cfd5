// How many connections each peer address holds, so that one machine cannot take every descriptor
// and thread of the server: a connection beyond MaxConnectionsPerAddress is closed at once.
#ifndef SERVER_ADMISSION_H
#define SERVER_ADMISSION_H

#include <cstdint>
#include <unordered_map>

#include "platform/lock.h"

// Connections one address may hold at once. One machine is one client (its connections share one
// slot of the table), so a client needs one; the cap leaves room for a machine that runs a few
// clients, for a client that reconnects while its old connections are still being torn down, and
// for tests that spread their connections over a few loopback addresses (the fault tests' 2,000
// idle connections come from 100 addresses, 20 each), while a hog from one address takes no more
// than 32 of the 16,384 descriptors of the dedicated service.
constexpr uint32_t MaxConnectionsPerAddress = 32;

// The count of connections per address. Only the listener (at accept) and the sessions (at their
// end) use it, never an exchange, so its map may allocate. Thread safe.
class TAdmission {
 public:
  explicit TAdmission(uint32_t PerAddress = MaxConnectionsPerAddress) : Cap(PerAddress) {}

  // Counts one more connection of Address (IPv4, network order) if it holds fewer than the cap;
  // false, and nothing counted, if it holds as many already.
  bool Admit(uint32_t Address) EXCLUDES(Lock);
  // Counts one connection of Address out; one Release for each Admit that returned true.
  void Release(uint32_t Address) EXCLUDES(Lock);
  // The connections Address holds now.
  uint32_t Held(uint32_t Address) EXCLUDES(Lock);
  // The number of addresses that hold any.
  std::size_t Addresses() EXCLUDES(Lock);

 private:
  const uint32_t Cap;
  TLock Lock;
  std::unordered_map<uint32_t, uint32_t> Counts GUARDED_BY(Lock);  // only addresses that hold one
};

// The program's count: the listener admits, each session releases at its end.
extern TAdmission Admissions;

#endif
