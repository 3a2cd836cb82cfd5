// Linux's socket errors (errno values) sorted for the callers of platform/sockets.h. Accept and recv
// run on blocking TCP sockets: accept fails for a connection aborted before it was taken (and in
// older kernels passes on the new connection's pending error), for want of descriptors or memory,
// or for a firewall rule; recv fails for a reset or timed-out connection, and once the socket
// library's clean-up has reset the connection (ECONNRESET, then ENOTCONN); send as well with EPIPE,
// and with EAGAIN (EWOULDBLOCK) once its time-out (SO_SNDTIMEO) has passed with nothing sent: its
// peer has stopped reading, which the session treats as a peer gone.
#include <cerrno>

#include "platform/sockets.h"

TSocketFailure ClassifySocketFailure(uint32_t Code) {
  switch (static_cast<int>(Code)) {
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
    case ETIMEDOUT:
    case EPROTO:
    case ENETRESET:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case EAGAIN:
      return TSocketFailure::PeerGone;
    case EINTR:
      return TSocketFailure::Interrupted;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
    case ENETDOWN:
      return TSocketFailure::Passing;
    default:
      // EBADF, ENOTSOCK, EINVAL (also a listening socket shut down, which only Stop does, and the
      // listener looks at its flag first), EFAULT, EOPNOTSUPP, or no code at all.
      return TSocketFailure::Unexpected;
  }
}

// EWOULDBLOCK is EAGAIN on Linux.
bool SendTimedOut(uint32_t Code) { return static_cast<int>(Code) == EAGAIN; }

bool OutOfDescriptors(uint32_t Code) { return static_cast<int>(Code) == EMFILE || static_cast<int>(Code) == ENFILE; }
