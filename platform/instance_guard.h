// Named markers of the user's logon session: the single-instance guard. On Linux a marker is a lock
// file (platform/linux/instance_marker.h says where it goes); on Windows a named mutex of the logon
// session's namespace, Local\NAME, which the system keeps per session and frees itself.
#ifndef PLATFORM_INSTANCE_GUARD_H
#define PLATFORM_INSTANCE_GUARD_H

// A marker handle; it is released when the process ends.
using THandle = int;

// Creates the marker Name for the user's logon session, or opens it if it exists. The last error is
// ERROR_ALREADY_EXISTS afterwards if any process held the name already. The name stays taken while
// any process holds it. Returns -1 (with the last error set) if no marker can be made.
THandle CreateMutexA(const char* Name);

#endif
