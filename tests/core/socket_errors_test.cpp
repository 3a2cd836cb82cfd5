// How Linux's socket errors are sorted (platform/linux/socket_errors.cpp): a table of the codes that
// accept, recv and send return, by what their callers do next. The Winsock codes' table is
// tests/core/windows/socket_errors_test.cpp, built for Windows alone.
#include <cerrno>

#include "core/socket_failure_cases.h"

namespace {
const TCodeCase Cases[] = {
    // The listener takes the next connection at once after these, as it always has.
    {"ECONNABORTED", ECONNABORTED, PeerGone},
    {"EPROTO", EPROTO, PeerGone},
    {"EINTR", EINTR, Interrupted},
    // A connection that reset, timed out or lost its way; after the clean-up's reset a receive
    // fails with ECONNRESET, then ENOTCONN, and a send with EPIPE.
    {"ECONNRESET", ECONNRESET, PeerGone},
    {"ENOTCONN", ENOTCONN, PeerGone},
    {"EPIPE", EPIPE, PeerGone},
    {"ETIMEDOUT", ETIMEDOUT, PeerGone},
    {"EHOSTUNREACH", EHOSTUNREACH, PeerGone},
    {"ENETUNREACH", ENETUNREACH, PeerGone},
    // Would fail again at once: the listener pauses after these, as it always has.
    {"EMFILE", EMFILE, Passing},
    {"ENFILE", ENFILE, Passing},
    {"ENOBUFS", ENOBUFS, Passing},
    {"ENOMEM", ENOMEM, Passing},
    {"EPERM", EPERM, Passing},
    {"ENETDOWN", ENETDOWN, Passing},
    // Faults of the program.
    {"EBADF", EBADF, Unexpected},
    {"ENOTSOCK", ENOTSOCK, Unexpected},
    {"EINVAL", EINVAL, Unexpected},
    {"EFAULT", EFAULT, Unexpected},
    {"EOPNOTSUPP", EOPNOTSUPP, Unexpected},
    {"no code", 0, Unexpected},
};

INSTANTIATE_TEST_SUITE_P(Linux, SocketErrorsTest, ::testing::ValuesIn(Cases), CaseName);
}  // namespace
