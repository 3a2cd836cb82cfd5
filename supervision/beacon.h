// The LAN beacon: the server's name, broadcast so that clients can find the server.
#ifndef SUPERVISION_BEACON_H
#define SUPERVISION_BEACON_H

#include <string_view>

#include "server/wire_format.h"

// Sends Name's bytes alone (no terminator, no header; empty is a datagram of length 0) to
// 255.255.255.255:BeaconPort from a socket made for this one send. Tests no result: a failed send
// (no network, a name longer than a datagram can hold) is simply not there, and the next call
// tries afresh. Thread safe.
void SendBeacon(std::string_view Name);

#endif
