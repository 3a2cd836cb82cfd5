// The protocol, in one place for the server, the tools and the tests: the ports, the largest
// reply, the two marks the server gives a meaning to, the hit box's reach, and the coding of
// requests, replies and the beacon's payload. Integers travel little-endian, whatever the host.
#ifndef SERVER_WIRE_FORMAT_H
#define SERVER_WIRE_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint16_t GamePort = 65432;   // TCP: the state exchange
constexpr uint16_t BeaconPort = 6565;  // UDP: the server's name, broadcast once a second

constexpr std::size_t MaxReplyRecords = 201;  // the size of the server's client table
constexpr char HitMark = 'E';                 // in TankD: the server found this tank hit
constexpr char NoBullet = ' ';                // in BulletD: no bullet in flight, or one that has hit
// A tank's hit box runs from its position to its position plus HitBoxReach on both axes, inclusive:
// the position is the box's corner with the smallest coordinates, not its centre.
constexpr int32_t HitBoxReach = 30;

// One tank's state as it travels: four signed 16-bit coordinates, then two characters.
struct TTankState {
  int16_t TankX;
  int16_t TankY;
  int16_t BulletX;
  int16_t BulletY;
  char TankD;
  char BulletD;

  friend bool operator==(const TTankState&, const TTankState&) = default;
};

constexpr std::size_t TankStateSize = 10;
// Where each field of a state lies in its 10 wire bytes.
constexpr std::size_t TankXAt = 0, TankYAt = 2, BulletXAt = 4, BulletYAt = 6, TankDAt = 8, BulletDAt = 9;
constexpr std::size_t PlaceSize = TankDAt;  // the four coordinates, ahead of the two characters
constexpr std::size_t ReplyHeaderSize = 2;

// The length of a reply of Count records.
constexpr std::size_t ReplySize(std::size_t Count) { return ReplyHeaderSize + TankStateSize * Count; }
constexpr std::size_t MaxReplySize = ReplySize(MaxReplyRecords);  // 2012 bytes

using TRequestBytes = std::array<uint8_t, TankStateSize>;

// Reads a state from its 10 wire bytes.
TTankState DecodeTankState(const uint8_t* Bytes);
// Writes a state as its 10 wire bytes. Inline: every reply writes up to 201 of them under the
// table's lock.
inline void EncodeTankState(const TTankState& State, uint8_t* Bytes) {
  const auto Put = [](int16_t V, uint8_t* B) {
    B[0] = static_cast<uint8_t>(static_cast<uint16_t>(V));
    B[1] = static_cast<uint8_t>(static_cast<uint16_t>(V) >> 8);
  };
  Put(State.TankX, Bytes + TankXAt);
  Put(State.TankY, Bytes + TankYAt);
  Put(State.BulletX, Bytes + BulletXAt);
  Put(State.BulletY, Bytes + BulletYAt);
  Bytes[TankDAt] = static_cast<uint8_t>(State.TankD);
  Bytes[BulletDAt] = static_cast<uint8_t>(State.BulletD);
}
// The 10 bytes of a request carrying State.
TRequestBytes EncodeRequest(const TTankState& State);

// Writes a reply's count as its 2 wire bytes, and reads it back.
void EncodeReplyCount(uint16_t Count, uint8_t* Bytes);
uint16_t DecodeReplyCount(const uint8_t* Bytes);

// Whether Record is what the server sends back for a request that carried Sent: the same, except
// that the tank may carry the hit mark and the bullet may have been used up.
bool IsOwnRecord(const TTankState& Record, const TTankState& Sent);

// What makes a reply untrustworthy, if anything.
enum class TReplyFault { None, Short, CountZero, CountTooLarge, LengthMismatch };

// One line on the fault, fit to follow "bad reply: ".
std::string_view ReplyFaultText(TReplyFault Fault);

// A decoded reply in fixed storage, so that a client decoding thousands a second allocates nothing.
struct TServerReply {
  uint16_t Count = 0;
  std::array<TTankState, MaxReplyRecords> Records{};
};

// Whether a reply's count can be true: 1 to 201 (the sender's own request is always counted unless
// the table is full, and the table has 201 slots).
TReplyFault CheckReplyCount(uint16_t Count);

// Decodes one whole reply of Length bytes: its length must be 2 + 10 x count, count 1 to 201.
// Reply is written only when the result is None.
TReplyFault DecodeReply(const uint8_t* Bytes, std::size_t Length, TServerReply& Reply);

// The index of the sender's own record in Reply (see IsOwnRecord); -1 when absent.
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
  std::array<uint8_t, MaxReplySize> Buffer{};
  std::size_t Have = 0;
  std::size_t Need = ReplyHeaderSize;
};

// The beacon's payload for a UTF-8 name: the name's bytes in the server's 8-bit code page
// (Windows-1251) alone, with no terminator or header; a character the code page lacks becomes "?".
std::string EncodeBeaconName(std::string_view Utf8Name);
// The announced name from a beacon's payload, as UTF-8; a byte with no character becomes U+FFFD.
std::string DecodeBeaconName(std::string_view Payload);

#endif
