// The client's side of the state exchange and of the beacon: requests out, replies checked before
// anything trusts them, the announced name decoded. Shared by tankbots, the benchmark and the tests.
#ifndef TOOLS_CLIENT_PROTOCOL_H
#define TOOLS_CLIENT_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/wire_format.h"

constexpr std::size_t MaxReplyRecords = 201;
constexpr std::size_t MaxReplyBytes = ReplySize(MaxReplyRecords);

using TRequestBytes = std::array<uint8_t, TankStateSize>;

// The 10 bytes of a request carrying State. Thread safe.
TRequestBytes EncodeRequest(const TTankState& State);

// What makes a reply untrustworthy, if anything.
enum class TReplyFault { None, Short, CountZero, CountTooLarge, LengthMismatch };

// One line on the fault, fit to follow "bad reply: ". Thread safe.
std::string_view ReplyFaultText(TReplyFault Fault);

// A decoded reply in fixed storage, so that a client decoding thousands a second allocates nothing.
struct TServerReply {
  uint16_t Count = 0;
  std::array<TTankState, MaxReplyRecords> Records{};
};

// Whether a reply's count can be true: 1 to 201 (the sender's own request is always counted unless
// the table is full, and the table has 201 slots). Thread safe.
TReplyFault CheckReplyCount(uint16_t Count);

// Decodes one whole reply of Length bytes: its length must be 2 + 10 x count, count 1 to 201.
// Reply is written only when the result is None. Thread safe.
TReplyFault DecodeReply(const uint8_t* Bytes, std::size_t Length, TServerReply& Reply);

// The index of the sender's own record in Reply: equal to Sent, where the tank may carry the hit
// mark "E" and the bullet may have been used up (a space). -1 when absent. Thread safe.
int FindOwnRecord(const TServerReply& Reply, const TTankState& Sent);

// Cuts a TCP byte stream into replies. It asks for exactly the bytes the current reply still lacks,
// so a read never takes bytes of the next reply. One owner thread.
class TReplyFramer {
 public:
  enum class TStep { NeedMore, Complete, Broken };

  // Where the next received bytes go; at most Wanted() of them.
  uint8_t* Space() { return Buffer.data() + Have; }
  std::size_t Wanted() const { return Need - Have; }
  // Takes N bytes received at Space(). Complete: Reply holds the next reply and the framer starts
  // afresh. Broken: the header names an impossible count (Fault says which); the stream is lost.
  TStep Commit(std::size_t N, TServerReply& Reply, TReplyFault& Fault);
  // Forgets a partly received reply.
  void Reset();

 private:
  std::array<uint8_t, MaxReplyBytes> Buffer{};
  std::size_t Have = 0;
  std::size_t Need = ReplyHeaderSize;
};

// The announced name, from the beacon's payload in the server's 8-bit code page (Windows-1251), as
// UTF-8; a byte with no character there becomes U+FFFD. Thread safe.
std::string DecodeBeaconName(std::string_view Payload);

// A beacon's payload for a UTF-8 name, as the server sends it: the name's Windows-1251 bytes alone;
// a character the code page lacks becomes "?". Thread safe.
std::string EncodeBeaconName(std::string_view Utf8Name);

#endif
