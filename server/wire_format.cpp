// Little-endian coding of the wire records, byte by byte, and the checks a client owes itself
// before it believes a count that came over the network.
#include "server/wire_format.h"

#include "platform/text.h"

namespace {
// The two bytes are joined low byte first into an unsigned value and only then read as signed, so
// bytes 0x34, 0xFF give 0xFF34, which reads as -204.
int16_t GetInt16(const uint8_t* B) { return static_cast<int16_t>(static_cast<uint16_t>(B[0] | (B[1] << 8))); }

void PutUInt16(uint16_t V, uint8_t* B) {
  B[0] = static_cast<uint8_t>(V);
  B[1] = static_cast<uint8_t>(V >> 8);
}
}  // namespace

// Each coordinate is read at its fixed offset and each character is a single byte, so the caller
// must supply at least TankStateSize readable bytes.
TTankState DecodeTankState(const uint8_t* Bytes) {
  return TTankState{GetInt16(Bytes + TankXAt),         GetInt16(Bytes + TankYAt),
                    GetInt16(Bytes + BulletXAt),       GetInt16(Bytes + BulletYAt),
                    static_cast<char>(Bytes[TankDAt]), static_cast<char>(Bytes[BulletDAt])};
}

TRequestBytes EncodeRequest(const TTankState& State) {
  TRequestBytes Bytes{};
  EncodeTankState(State, Bytes.data());
  return Bytes;
}

void EncodeReplyCount(uint16_t Count, uint8_t* Bytes) { PutUInt16(Count, Bytes); }

// Unlike GetInt16 the count stays unsigned, so any value up to 65535 reaches CheckReplyCount as it
// is and is rejected there, not wrapped negative.
uint16_t DecodeReplyCount(const uint8_t* Bytes) { return static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8)); }

bool IsOwnRecord(const TTankState& Record, const TTankState& Sent) {
  const bool SameCoordinates = Record.TankX == Sent.TankX && Record.TankY == Sent.TankY &&
                               Record.BulletX == Sent.BulletX && Record.BulletY == Sent.BulletY;
  // The hit pass may replace TankD with HitMark, so either value still identifies the sender's own
  // record.
  const bool TankMatches = Record.TankD == Sent.TankD || Record.TankD == HitMark;
  const bool BulletMatches = Record.BulletD == Sent.BulletD || Record.BulletD == NoBullet;
  return SameCoordinates && TankMatches && BulletMatches;
}

std::string_view ReplyFaultText(TReplyFault Fault) {
  switch (Fault) {
    case TReplyFault::None:
      return "none";
    case TReplyFault::Short:
      return "shorter than its 2-byte count";
    case TReplyFault::CountZero:
      return "count 0, though every reply counts at least one client";
    case TReplyFault::CountTooLarge:
      return "count above 201, the size of the server's table";
    case TReplyFault::LengthMismatch:
      return "length is not 2 + 10 x its count";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown fault";
}

TReplyFault CheckReplyCount(uint16_t Count) {
  if (Count == 0) return TReplyFault::CountZero;
  if (Count > MaxReplyRecords) return TReplyFault::CountTooLarge;
  return TReplyFault::None;
}

TReplyFault DecodeReply(const uint8_t* Bytes, std::size_t Length, TServerReply& Reply) {
  if (Length < ReplyHeaderSize) return TReplyFault::Short;
  const uint16_t Count = DecodeReplyCount(Bytes);
  if (const TReplyFault Fault = CheckReplyCount(Count); Fault != TReplyFault::None) return Fault;
  // A count of 3 needs exactly 2 + 30 = 32 bytes; a byte too many or too few fails here, before
  // Reply is touched.
  if (Length != ReplySize(Count)) return TReplyFault::LengthMismatch;
  Reply.Count = Count;
  for (std::size_t I = 0; I < Count; ++I) Reply.Records[I] = DecodeTankState(Bytes + ReplySize(I));
  return TReplyFault::None;
}

// The first match wins, so if two records both match Sent, the lower index is returned.
int FindOwnRecord(const TServerReply& Reply, const TTankState& Sent) {
  for (int I = 0; I < Reply.Count; ++I)
    if (IsOwnRecord(Reply.Records[static_cast<std::size_t>(I)], Sent)) return I;
  return -1;
}

TReplyFramer::TStep TReplyFramer::Commit(std::size_t N, TServerReply& Reply, TReplyFault& Fault) {
  Have += N;
  if (Have < Need) return TStep::NeedMore;
  // Need still equal to 2 means this call completed the header; in the second stage Need is at
  // least 12, since counts start at 1.
  if (Need == ReplyHeaderSize) {
    const uint16_t Count = DecodeReplyCount(Buffer.data());
    Fault = CheckReplyCount(Count);
    if (Fault != TReplyFault::None) return TStep::Broken;
    // For a count of 5, Need becomes 52, and Wanted then asks for the 50 bytes still missing after
    // the header.
    Need = ReplySize(Count);
    return TStep::NeedMore;
  }
  Fault = DecodeReply(Buffer.data(), Have, Reply);
  // Runs whether decoding succeeded or not, so the next Commit starts from a fresh header.
  Reset();
  return Fault == TReplyFault::None ? TStep::Complete : TStep::Broken;
}

void TReplyFramer::Reset() {
  Have = 0;
  Need = ReplyHeaderSize;
}

std::string EncodeBeaconName(std::string_view Utf8Name) { return AnsiFromUtf8(Utf8Name); }

std::string DecodeBeaconName(std::string_view Payload) { return Utf8FromAnsi(Payload); }
