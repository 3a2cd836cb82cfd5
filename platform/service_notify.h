// Telling the service manager that started the program how it stands: ready, stopping, alive. A
// program started any other way (a shell, a test) sends nothing and behaves exactly as before.
#ifndef PLATFORM_SERVICE_NOTIFY_H
#define PLATFORM_SERVICE_NOTIFY_H

#include <string_view>

// Whether a service manager waits for the program's notifications. Thread safe.
bool ServiceManagerListens();

// Sends State (newline-separated assignments such as "READY=1") to the service manager, if one
// listens; whether it was sent. Never blocks for long and never raises. Thread safe.
bool NotifyServiceManager(std::string_view State);

#endif
