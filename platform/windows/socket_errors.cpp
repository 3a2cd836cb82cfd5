// Winsock's errors sorted for the callers of platform/sockets.h, as platform/windows/sockets.cpp
// leaves them: Winsock's own codes, WSAECONNRESET for a socket cut off by ShutdownSocket or the
// clean-up (every later call on it fails so), WSAENOTSOCK for a socket the program does not hold,
// WSAETIMEDOUT for a send whose time-out (LimitSendWait) has passed with nothing sent.
// winerror.h has the codes as macros alone, none of the types that winsock2.h would bring in.
#include <winerror.h>

#include "platform/sockets.h"

TSocketFailure ClassifySocketFailure(uint32_t Code) {
  switch (Code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAECONNREFUSED:
    case WSAENETRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAEDISCON:
    case WSAETIMEDOUT:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
      return TSocketFailure::PeerGone;
    case WSAEINTR:
      return TSocketFailure::Interrupted;
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSAEWOULDBLOCK:
    case WSAENETDOWN:
    case ERROR_NOT_ENOUGH_MEMORY:  // WSA_NOT_ENOUGH_MEMORY: no event for an accepted socket
      return TSocketFailure::Passing;
    default:
      // WSAENOTSOCK, WSAEBADF, WSAEINVAL (also a listening socket not listening), WSAEFAULT,
      // WSAEOPNOTSUPP, WSANOTINITIALISED (the layer keeps Winsock started for the process's life).
      return TSocketFailure::Unexpected;
  }
}

bool SendTimedOut(uint32_t Code) { return Code == WSAETIMEDOUT; }

bool OutOfDescriptors(uint32_t Code) { return Code == WSAEMFILE; }
