// The server's core: its parts made from one set of settings.
#include "server/server_core.h"

#include <cstdlib>
#include <utility>

uint32_t TCoreSettings::StalledRequestLimitFromEnvironment() {
  return StalledRequestLimitFrom(std::getenv("BC_STALLED_REQUEST_SECONDS"));
}

TServerCore::TServerCore(TCoreSettings Settings)
    : Connections(Settings.ConnectionsPerAddress, Settings.StalledLimitMs),
      Protections(std::move(Settings.ProtectionLines), Settings.ConnectionsPerAddress, Settings.StalledLimitMs),
      Table(Settings.Events) {}
