// The ban list: a short vector under a lock of its own, looked at once per accepted connection
// (never in an exchange), so a linear search is all it needs.
#include "server/bans.h"

#include <algorithm>

#include "platform/lock.h"

namespace {
TLock BansLock;
std::vector<uint32_t> Banned GUARDED_BY(BansLock);  // IPv4 addresses in host order, oldest ban first

bool Listed(uint32_t Address) REQUIRES(BansLock) {
  return std::find(Banned.begin(), Banned.end(), Address) != Banned.end();
}
}  // namespace

bool Ban(uint32_t Address) {
  TLockHold Hold(BansLock);
  if (Listed(Address) || Banned.size() >= MaxBans) return false;
  Banned.push_back(Address);
  return true;
}

bool Unban(uint32_t Address) {
  TLockHold Hold(BansLock);
  const auto Found = std::find(Banned.begin(), Banned.end(), Address);
  if (Found == Banned.end()) return false;
  Banned.erase(Found);
  return true;
}

bool IsBanned(uint32_t Address) {
  TLockHold Hold(BansLock);
  return Listed(Address);
}

std::vector<uint32_t> Bans() {
  TLockHold Hold(BansLock);
  return Banned;
}

void ClearBans() {
  TLockHold Hold(BansLock);
  Banned.clear();
}

bool RefusedByBan(TSocket Accepted) {
  sockaddr_in Peer{};
  if (!GetPeerName(Accepted, Peer)) return false;  // a peer gone already: its session ends by itself
  if (!IsBanned(HostOrderAddress(Peer))) return false;
  // Reset, as every connection turned away is: a banned machine that keeps trying leaves no
  // TIME_WAIT on the game port.
  CloseWithReset(Accepted);
  return true;
}
