// What the server keeps beyond its client table, in one object the program owns: the connections
// and the ban list, the protections' counts, and the writer of the table with its packed copy, its
// hit pass's trail and whoever is told of its events. The front end makes it before it serves and
// it lives until the program stops serving for good; the listener, the sessions, the watchdog and
// the operator's side are handed it by reference.
#ifndef SERVER_SERVER_CORE_H
#define SERVER_SERVER_CORE_H

#include <cstdint>

#include "server/client_table.h"
#include "server/connection_limits.h"
#include "server/connections.h"
#include "server/protections.h"

class TTableEvents;

// What a core is made with. The defaults are the running server's.
struct TCoreSettings {
  TTableEvents* Events = nullptr;   // told of joins, leaves, hits and exchanges under the table's lock
  TProtectionSink ProtectionLines;  // the protections' lines; empty: none are said
  uint32_t ConnectionsPerAddress = MaxConnectionsPerAddress;
  uint32_t StalledLimitMs = StalledRequestLimitFromEnvironment();

  // StalledRequestLimit, or what BC_STALLED_REQUEST_SECONDS says, in ms.
  static uint32_t StalledRequestLimitFromEnvironment();
};

class TServerCore {
 public:
  // Starts with an empty table, no connections and no bans. Main thread.
  explicit TServerCore(TCoreSettings Settings = {});
  TServerCore(const TServerCore&) = delete;
  TServerCore& operator=(const TServerCore&) = delete;

  TConnections Connections;
  TProtections Protections;
  TClientSlots Table;
};

#endif
