// One exchange: a request gathered from the stream, served against the table, answered with every
// active client's record. No thread and no socket here: a session feeds it, and so do the fuzzer,
// the benchmark and the tests.
#ifndef SERVER_EXCHANGE_H
#define SERVER_EXCHANGE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/client_table.h"
#include "server/wire_format.h"

// Gathers a TCP stream into whole 10-byte requests, however the bytes are split in arrival.
class TRequestFramer {
 public:
  // Where the next bytes of the stream go, and how many the current request still lacks.
  uint8_t* Space() { return Bytes + Have; }
  std::size_t Missing() const { return TankStateSize - Have; }
  // Counts Received bytes written into Space; true when they complete a request, which is then in
  // Request() until the next Commit.
  bool Commit(std::size_t Received);
  const uint8_t* Request() const { return Bytes; }

 private:
  uint8_t Bytes[TankStateSize] = {};
  std::size_t Have = 0;
};

// One exchange against the table that Table writes, as one unit under its lock: store the request under ClientIP,
// run the hit pass, write the reply into Reply (room for MaxReplySize, all of which it may write).
// Returns the reply's length.
// SlotHint, when given, is StoreState's hint on the way in and the slot the state went to (or -1)
// on the way out: a session keeps it from one exchange to the next. Allocates nothing. Thread safe.
std::size_t ServeRequest(TClientSlots& Table, std::string_view ClientIP, const uint8_t* Request, uint8_t* Reply,
                         int* SlotHint = nullptr) EXCLUDES(ClientsLock);

#endif
