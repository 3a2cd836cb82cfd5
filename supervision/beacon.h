// The LAN beacon: the server's name, broadcast so that clients can find the server.
#ifndef SUPERVISION_BEACON_H
#define SUPERVISION_BEACON_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/adapters.h"
#include "server/wire_format.h"

// Sends Name's bytes alone (no terminator, no header; empty is a datagram of length 0) to
// 255.255.255.255:BeaconPort once on each adapter a broadcast can leave by (BroadcastAdapters, read
// afresh), each from a socket bound to that adapter's address and made for this one send. A limited
// broadcast leaves by the adapter of its source address, so every LAN the machine is on hears it,
// with or without a default route. Tests no result: a failed send (no network, a name longer than
// a datagram can hold) is simply not there, the next adapter is tried all the same, and the next
// call tries afresh. Returns the adapters it sent on. Thread safe.
std::vector<TAdapter> SendBeacon(std::string_view Name);

// The line that tells an operator where the beacon announces: "beacon: on eth0 192.168.1.20, wlan0
// 10.0.0.7", or "beacon: no network adapter to announce on".
std::string AdaptersLine(const std::vector<TAdapter>& Adapters);

// Follows the adapters of one tick after another, for the log: Seen gives AdaptersLine for the
// first set and for each set that differs from the one before, and nothing otherwise. One thread.
class TAdapterChanges {
 public:
  std::optional<std::string> Seen(const std::vector<TAdapter>& Adapters);

 private:
  std::optional<std::vector<TAdapter>> Last;  // the set of the last call, none before the first
};

#endif
