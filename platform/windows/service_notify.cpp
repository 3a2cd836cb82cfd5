// Windows has no service manager that listens for these notifications: nothing is ever sent.
#include "platform/service_notify.h"

bool ServiceManagerListens() { return false; }

bool NotifyServiceManager(std::string_view) { return false; }
