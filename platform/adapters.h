// The machine's network adapters that a LAN broadcast can leave by, read afresh on every call.
#ifndef PLATFORM_ADAPTERS_H
#define PLATFORM_ADAPTERS_H

#include <cstdint>
#include <string>
#include <vector>

// One adapter and the IPv4 address a broadcast from it is sent from.
struct TAdapter {
  std::string Name;  // as the system names it (eth0, wlan0; the friendly name on Windows), UTF-8
  uint32_t Address;  // its first IPv4 address, host order

  bool operator==(const TAdapter&) const = default;
};

// Every adapter that is up, can broadcast, is not a loopback (nor, on Windows, a tunnel) and has an
// IPv4 address, once each with its first such address, in the system's order. Empty when there is
// none or the list cannot be read. Thread safe; one system call or a few, no waiting.
std::vector<TAdapter> BroadcastAdapters();

#endif
