// Windows: the adapters from GetAdaptersAddresses. This file may include the Windows headers: the
// platform header it implements declares no name that they declare too.
#include "platform/adapters.h"

// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>
// clang-format on

#include <memory>

#include "platform/windows/win32_api.h"

namespace {
constexpr ULONG Flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;

bool CanBroadcast(const IP_ADAPTER_ADDRESSES& Adapter) {
  return Adapter.OperStatus == IfOperStatusUp && Adapter.IfType != IF_TYPE_SOFTWARE_LOOPBACK &&
         Adapter.IfType != IF_TYPE_TUNNEL && !(Adapter.Flags & IP_ADAPTER_NO_MULTICAST);
}

// The adapter's first IPv4 unicast address, host order; 0 if it has none.
uint32_t FirstIPv4(const IP_ADAPTER_ADDRESSES& Adapter) {
  for (const IP_ADAPTER_UNICAST_ADDRESS* A = Adapter.FirstUnicastAddress; A; A = A->Next) {
    const sockaddr* Address = A->Address.lpSockaddr;
    if (Address && Address->sa_family == AF_INET)
      return ntohl(reinterpret_cast<const sockaddr_in*>(Address)->sin_addr.s_addr);
  }
  return 0;
}
}  // namespace

std::vector<TAdapter> BroadcastAdapters() {
  std::vector<TAdapter> Adapters;
  // The list's size is not known beforehand: asked again with the size the system says it needs,
  // a few times, as adapters may come while it is read.
  ULONG Size = 16 * 1024;
  std::unique_ptr<unsigned char[]> Buffer;
  ULONG Result = ERROR_BUFFER_OVERFLOW;
  for (int Try = 0; Try < 3 && Result == ERROR_BUFFER_OVERFLOW; ++Try) {
    Buffer = std::make_unique<unsigned char[]>(Size);
    Result =
        ::GetAdaptersAddresses(AF_INET, Flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(Buffer.get()), &Size);
  }
  if (Result != NO_ERROR) return Adapters;
  for (auto* A = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(Buffer.get()); A; A = A->Next) {
    const uint32_t Address = FirstIPv4(*A);
    if (!CanBroadcast(*A) || Address == 0) continue;
    Adapters.push_back(TAdapter{win32::Narrow(A->FriendlyName ? A->FriendlyName : L"", win32::CodePageUtf8), Address});
  }
  return Adapters;
}
