// Linux: the adapters from getifaddrs, which reads them through a netlink socket.
#include "platform/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <string_view>

namespace {
bool CanBroadcast(const ifaddrs& Entry) {
  const unsigned Flags = Entry.ifa_flags;
  return (Flags & IFF_UP) && (Flags & IFF_BROADCAST) && !(Flags & IFF_LOOPBACK) && Entry.ifa_addr &&
         Entry.ifa_addr->sa_family == AF_INET;
}

// The adapter's own name: an address with a label (eth0:1) belongs to the adapter before the colon.
std::string_view AdapterName(const char* Label) {
  const std::string_view Name(Label);
  return Name.substr(0, Name.find(':'));
}

bool Listed(const std::vector<TAdapter>& Adapters, std::string_view Name) {
  return std::any_of(Adapters.begin(), Adapters.end(), [&](const TAdapter& A) { return A.Name == Name; });
}
}  // namespace

std::vector<TAdapter> BroadcastAdapters() {
  std::vector<TAdapter> Adapters;
  ifaddrs* List = nullptr;
  if (getifaddrs(&List) != 0) return Adapters;
  for (const ifaddrs* Entry = List; Entry; Entry = Entry->ifa_next) {
    if (!CanBroadcast(*Entry)) continue;
    // An adapter with several addresses is listed once, with its first.
    const std::string_view Name = AdapterName(Entry->ifa_name);
    if (Listed(Adapters, Name)) continue;
    const auto* Address = reinterpret_cast<const sockaddr_in*>(Entry->ifa_addr);
    Adapters.push_back(TAdapter{std::string(Name), ntohl(Address->sin_addr.s_addr)});
  }
  freeifaddrs(List);
  return Adapters;
}
