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
    // A send whose time-out passed with nothing sent: its peer has stopped reading, and the session
    // ends as for a peer gone, never stopping a checked build.
    {"EAGAIN", EAGAIN, PeerGone},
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

// Which codes the listener and the session single out: a send's time-out, and no descriptor left.
struct TSingledOutCase {
  const char* Name;
  uint32_t Code;
  bool TimedOut;
  bool NoDescriptors;
};
const TSingledOutCase SingledOut[] = {
    {"EAGAIN", EAGAIN, true, false},  {"EWOULDBLOCK", EWOULDBLOCK, true, false}, {"EMFILE", EMFILE, false, true},
    {"ENFILE", ENFILE, false, true},  {"ETIMEDOUT", ETIMEDOUT, false, false},    {"ENOBUFS", ENOBUFS, false, false},
    {"ENOMEM", ENOMEM, false, false}, {"ECONNRESET", ECONNRESET, false, false},  {"no code", 0, false, false},
};

TEST(SocketErrorsTest, ASendsTimeOutAndALackOfDescriptorsAreToldApart) {
  for (const TSingledOutCase& Case : SingledOut) {
    EXPECT_EQ(SendTimedOut(Case.Code), Case.TimedOut) << Case.Name;
    EXPECT_EQ(OutOfDescriptors(Case.Code), Case.NoDescriptors) << Case.Name;
  }
}
}  // namespace
