// One beacon datagram per adapter and call, each through a socket that lives for that send alone:
// the beacon keeps nothing from one tick to the next, so a failed tick leaves nothing behind for
// the next one, and an adapter that comes or goes is in or out of the very next tick.
#include "supervision/beacon.h"

#include "platform/sockets.h"

namespace {
void SendFrom(uint32_t Address, std::string_view Name) {
  const TSocket BroadcastSocket = Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const int32_t BroadcastOption = -1;  // any nonzero value switches broadcasting on
  AllowBroadcast(BroadcastSocket, BroadcastOption);
  // The adapter's address, any port: the datagram leaves by that adapter and no other.
  if (Bind(BroadcastSocket, IPv4Address(Address, 0))) {
    const sockaddr_in BroadcastAddr = IPv4Address(BroadcastAddress, BeaconPort);
    SendTo(BroadcastSocket, Name.data(), Name.size(), BroadcastAddr);
  }
  CloseSocket(BroadcastSocket);
}
}  // namespace

std::vector<TAdapter> SendBeacon(std::string_view Name) {
  std::vector<TAdapter> Adapters = BroadcastAdapters();
  for (const TAdapter& Adapter : Adapters) SendFrom(Adapter.Address, Name);
  return Adapters;
}

std::string AdaptersLine(const std::vector<TAdapter>& Adapters) {
  if (Adapters.empty()) return "beacon: no network adapter to announce on";
  std::string Line = "beacon: on ";
  for (std::size_t I = 0; I < Adapters.size(); ++I) {
    if (I > 0) Line += ", ";
    const in_addr Address = IPv4Address(Adapters[I].Address, 0).sin_addr;
    Line += Adapters[I].Name + " " + InetNtoa(Address).data();
  }
  return Line;
}

std::optional<std::string> TAdapterChanges::Seen(const std::vector<TAdapter>& Adapters) {
  if (Last && *Last == Adapters) return std::nullopt;
  Last = Adapters;
  return AdaptersLine(Adapters);
}
