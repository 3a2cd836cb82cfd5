// One beacon datagram per call, through a socket that lives for that call alone.
#include "supervision/beacon.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/sockets.h"

namespace {
// Written afresh by every send; only the main thread touches them.
TSocket BroadcastSocket = INVALID_SOCKET;
int32_t BroadcastOption = 0;
sockaddr_in BroadcastAddr{};
}  // namespace

void SendBeacon(std::string_view Name) {
  BroadcastSocket = Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  BroadcastOption = -1;
  setsockopt(BroadcastSocket, SOL_SOCKET, SO_BROADCAST, &BroadcastOption, sizeof BroadcastOption);
  BroadcastAddr = sockaddr_in{};
  BroadcastAddr.sin_family = AF_INET;
  BroadcastAddr.sin_port = htons(BeaconPort);
  BroadcastAddr.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  sendto(BroadcastSocket, Name.data(), Name.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&BroadcastAddr),
         sizeof BroadcastAddr);
  CloseSocket(BroadcastSocket);
}
