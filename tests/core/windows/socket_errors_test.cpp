// How Winsock's errors are sorted (platform/windows/socket_errors.cpp): a table of the codes that
// platform/windows/sockets.cpp leaves from accept, recv and send, by what their callers do next. The
// Linux codes' table is tests/core/socket_errors_test.cpp.
#include "core/socket_failure_cases.h"
// The codes alone, as macros: after sockets.h, whose types winsock2.h would clash with.
#include <winerror.h>

namespace {
const TCodeCase Cases[] = {
    // A connection reset before it was accepted, or one that reset, aborted, timed out or lost its
    // way; WSAECONNRESET is also every call's failure on a socket cut off by ShutdownSocket or
    // the clean-up. The listener takes the next connection at once after these.
    {"WSAECONNRESET", WSAECONNRESET, PeerGone},
    {"WSAECONNABORTED", WSAECONNABORTED, PeerGone},
    {"WSAENETRESET", WSAENETRESET, PeerGone},
    {"WSAESHUTDOWN", WSAESHUTDOWN, PeerGone},
    {"WSAENOTCONN", WSAENOTCONN, PeerGone},
    {"WSAETIMEDOUT", WSAETIMEDOUT, PeerGone},
    {"WSAEHOSTUNREACH", WSAEHOSTUNREACH, PeerGone},
    {"WSAENETUNREACH", WSAENETUNREACH, PeerGone},
    {"WSAEDISCON", WSAEDISCON, PeerGone},
    {"WSAEINTR", WSAEINTR, Interrupted},
    // Would fail again at once: the listener pauses after these.
    {"WSAEMFILE", WSAEMFILE, Passing},
    {"WSAENOBUFS", WSAENOBUFS, Passing},
    {"WSAENETDOWN", WSAENETDOWN, Passing},
    {"WSAEWOULDBLOCK", WSAEWOULDBLOCK, Passing},
    {"WSA_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY, Passing},
    // Faults of the program: a socket it does not hold, or a bad argument.
    {"WSAENOTSOCK", WSAENOTSOCK, Unexpected},
    {"WSAEBADF", WSAEBADF, Unexpected},
    {"WSAEINVAL", WSAEINVAL, Unexpected},
    {"WSAEFAULT", WSAEFAULT, Unexpected},
    {"WSAEOPNOTSUPP", WSAEOPNOTSUPP, Unexpected},
    {"WSANOTINITIALISED", WSANOTINITIALISED, Unexpected},
    {"no code", 0, Unexpected},
};

INSTANTIATE_TEST_SUITE_P(Windows, SocketErrorsTest, ::testing::ValuesIn(Cases), CaseName);
}  // namespace
