// The ban list: client addresses whose new connections the listener refuses, from the operator's
// ban until the unban or the end of the program. Nothing of it is kept on disk.
#ifndef SERVER_BANS_H
#define SERVER_BANS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sockets.h"

constexpr std::size_t MaxBans = 1024;  // a list the operator types by hand stays far below

// Adds Address (IPv4, host order); false if it was banned already or the list is full. Thread safe.
bool Ban(uint32_t Address);
// Takes Address off the list; false if it was not on it. Thread safe.
bool Unban(uint32_t Address);
// Whether Address is banned. Thread safe.
bool IsBanned(uint32_t Address);
// The banned addresses, in the order they were banned. Thread safe.
std::vector<uint32_t> Bans();
// Empties the list; for tests. Thread safe.
void ClearBans();

// For the listener, right after accept: if the new connection's peer is banned, the connection is
// closed at once and true is returned; the listener then goes on to the next accept. Listener thread.
bool RefusedByBan(TSocket Accepted);

#endif
