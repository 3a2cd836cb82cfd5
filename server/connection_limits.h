// The limits a game connection meets, in one place for the listener, the sessions and the lines of
// the protections that enforce them.
#ifndef SERVER_CONNECTION_LIMITS_H
#define SERVER_CONNECTION_LIMITS_H

#include <chrono>
#include <cstddef>
#include <cstdint>

// Connections one address may hold at once. One machine is one client (its connections share one
// slot of the table), so a client needs one; the cap leaves room for a machine that runs a few
// clients, for a client that reconnects while its old connections are still being torn down, and
// for tests that spread their connections over a few loopback addresses (the fault tests' 2,000
// idle connections come from 100 addresses, 20 each), while a hog from one address takes no more
// than 32 of the 16,384 descriptors of the dedicated service.
constexpr uint32_t MaxConnectionsPerAddress = 32;

// How long a connection may go without a whole request before it counts as stalled, and may be
// closed when the server runs out of descriptors or threads. A game client sends 60 requests a
// second and no client pauses for more than a few seconds (a level load, a lost Wi-Fi link), so two
// minutes is far beyond any client that still plays; only a connection that opened and never sent,
// or sent part of a request and stopped, stays silent so long. The environment variable
// BC_STALLED_REQUEST_SECONDS (whole seconds, at least 1) replaces it, for tests that cannot wait
// two minutes; it is read when the server's core is made.
constexpr std::chrono::seconds StalledRequestLimit{120};

// The limit BC_STALLED_REQUEST_SECONDS gives as Text (nullptr when unset), in ms: the default for
// an absent, empty, malformed, zero or out-of-range value.
uint32_t StalledRequestLimitFrom(const char* Text);

// Whether a connection whose last whole request came at the tick LastRequest has sent none for
// longer than LimitMs at the tick Now (32-bit ticks, with wrap-around).
bool StalledAt(uint32_t LastRequest, uint32_t Now, uint32_t LimitMs);

// How long a reply's send may wait for its peer to take it, in ms; past it the session ends as if
// the peer had gone. The kernel buffers hundreds of replies before a send waits at all, so a client
// that reads at its 60 Hz never meets it; one that has not read for ten seconds has stopped (a
// hung program, a pipelining tool that never reads), and its session would otherwise hold a thread
// and a descriptor for as long as the connection stays open.
constexpr uint32_t SendTimeout = 10000;

// The ban list's length; a list the operator types by hand stays far below.
constexpr std::size_t MaxBans = 1024;

#endif
