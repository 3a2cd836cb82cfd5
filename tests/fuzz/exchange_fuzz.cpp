// Feeds a byte stream, in arbitrary pieces, through the framing and the exchange a session runs,
// from a few client addresses against one table, and checks every reply against the table.
//
// Input: byte 0 picks how the stream is cut, byte 1 how often the clock moves and slots expire;
// the rest is the stream. Each piece goes to one of four clients, as the piece's first byte says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/ticks.h"
#include "server/client_table.h"
#include "server/exchange.h"
#include "server/wire_format.h"

namespace {
const char* const Addresses[] = {"127.0.0.2", "127.0.0.3", "10.0.0.1", "10.0.0.10"};
constexpr int ClientCount = 4;

void Check(bool Holds) {
  if (!Holds) std::abort();
}

// The reply must count the active slots, carry their records in slot order, and hold the sender's.
void CheckReply(const char* Address, const uint8_t* Request, const uint8_t* Reply, std::size_t Length)
    REQUIRES(ClientsLock) {
  TServerReply Decoded;
  Check(DecodeReply(Reply, Length, Decoded) == TReplyFault::None);
  const std::size_t Count = Decoded.Count;
  const TTankState Sent = DecodeTankState(Request);
  std::size_t Record = 0;
  bool OwnFound = false;
  for (const TClientRec& Slot : Clients) {
    if (!Slot.Active) continue;
    Check(Record < Count);
    const TTankState& Got = Decoded.Records[Record++];
    Check(Got == SlotState(Slot));
    if (Slot.ClientIP.Text() == Address) {
      OwnFound = true;
      Check(IsOwnRecord(Got, Sent));
    }
  }
  Check(Record == Count && OwnFound);
}

void ResetTable() {
  TLockHold Hold(ClientsLock);
  Clients = TClientTable{};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const uint8_t Cut = Data[0];
  const uint8_t Clock = Data[1];
  Data += 2;
  Size -= 2;
  ResetTable();
  uint32_t Tick = 0xFFFFF000u;  // close to the wrap of the tick count
  PinTickCount(Tick);
  TRequestFramer Framers[ClientCount];
  static uint8_t Reply[MaxReplySize];
  std::size_t Piece = 0;
  while (Size > 0) {
    const int Client = Data[0] % ClientCount;
    std::size_t Length = 1 + (Data[0] ^ Cut) % 23;
    if (Length > Size) Length = Size;
    const uint8_t* Bytes = Data;
    Data += Length;
    Size -= Length;
    // A piece may complete a request and start the next, as one recv of a pipelining client can.
    TRequestFramer& Framer = Framers[Client];
    while (Length > 0) {
      const std::size_t Take = Length < Framer.Missing() ? Length : Framer.Missing();
      std::memcpy(Framer.Space(), Bytes, Take);
      Bytes += Take;
      Length -= Take;
      if (!Framer.Commit(Take)) continue;
      const std::size_t ReplyLength = ServeRequest(Addresses[Client], Framer.Request(), Reply);
      TLockHold Hold(ClientsLock);
      CheckReply(Addresses[Client], Framer.Request(), Reply, ReplyLength);
    }
    if (Clock && ++Piece % Clock == 0) {
      Tick += 97u * Clock;
      PinTickCount(Tick);
      TLockHold Hold(ClientsLock);
      ExpireClients();
      for (const TClientRec& Slot : Clients) Check(!Slot.Active || Slot.Latency <= ClientTimeout);
    }
  }
  return 0;
}
