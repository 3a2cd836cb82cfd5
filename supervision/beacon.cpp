// One beacon datagram per call, through a socket that lives for that call alone: the beacon keeps
// nothing from one tick to the next, so a failed tick leaves nothing behind for the next one.
#include "supervision/beacon.h"

#include "platform/sockets.h"

void SendBeacon(std::string_view Name) {
  const TSocket BroadcastSocket = Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const int32_t BroadcastOption = -1;  // any nonzero value switches broadcasting on
  AllowBroadcast(BroadcastSocket, BroadcastOption);
  const sockaddr_in BroadcastAddr = IPv4Address(BroadcastAddress, BeaconPort);
  SendTo(BroadcastSocket, Name.data(), Name.size(), BroadcastAddr);
  CloseSocket(BroadcastSocket);
}
