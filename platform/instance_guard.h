// Named markers of the user's session: the single-instance guard.
#ifndef PLATFORM_INSTANCE_GUARD_H
#define PLATFORM_INSTANCE_GUARD_H

// A marker handle; it is released when the process ends.
using THandle = int;

// Creates the marker Name for the user's session, or opens it if it exists. The last error is
// ERROR_ALREADY_EXISTS afterwards if any process held the name already. The name stays taken while
// any process holds it. Returns -1 (with the last error set) if no marker can be made.
THandle CreateMutexA(const char* Name);

// Where markers live: $XDG_RUNTIME_DIR, else a private folder under /tmp.
const char* MarkerFolder();

#endif
