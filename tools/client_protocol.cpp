// The client's coding of the exchange: the server's own record coding, plus the checks a client
// owes itself before it believes a count that came over the network.
#include "tools/client_protocol.h"

#include "platform/text.h"

namespace {
constexpr char HitMark = 'E';
constexpr char NoBullet = ' ';

// The count is little-endian, low byte first: bytes 0x03 0x01 give 3 + 1 x 256 = 259.
uint16_t GetCount(const uint8_t* Bytes) { return static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8)); }

bool SameCoordinates(const TTankState& A, const TTankState& B) {
  return A.TankX == B.TankX && A.TankY == B.TankY && A.BulletX == B.BulletX && A.BulletY == B.BulletY;
}
}  // namespace

TRequestBytes EncodeRequest(const TTankState& State) {
  TRequestBytes Bytes{};
  EncodeTankState(State, Bytes.data());
  return Bytes;
}

std::string_view ReplyFaultText(TReplyFault Fault) {
  switch (Fault) {
    case TReplyFault::None: return "none";
    case TReplyFault::Short: return "shorter than its 2-byte count";
    case TReplyFault::CountZero: return "count 0, though every reply counts at least one client";
    case TReplyFault::CountTooLarge: return "count above 201, the size of the server's table";
    case TReplyFault::LengthMismatch: return "length is not 2 + 10 x its count";
  }
  return "unknown fault";
}

TReplyFault CheckReplyCount(uint16_t Count) {
  // Zero is checked before the upper bound, so a count of 0 always reports CountZero.
  if (Count == 0) return TReplyFault::CountZero;
  if (Count > MaxReplyRecords) return TReplyFault::CountTooLarge;
  return TReplyFault::None;
}

// The checks run in order (header present, count possible, length exact), and Reply is written
// only after all of them pass. A reply with a trustworthy count but a wrong length is refused
// rather than partly decoded.
TReplyFault DecodeReply(const uint8_t* Bytes, std::size_t Length, TServerReply& Reply) {
  if (Length < ReplyHeaderSize) return TReplyFault::Short;
  const uint16_t Count = GetCount(Bytes);
  if (const TReplyFault Fault = CheckReplyCount(Count); Fault != TReplyFault::None) return Fault;
  if (Length != ReplySize(Count)) return TReplyFault::LengthMismatch;
  Reply.Count = Count;
  for (std::size_t I = 0; I < Count; ++I) Reply.Records[I] = DecodeTankState(Bytes + ReplySize(I));
  return TReplyFault::None;
}

// Coordinates must match exactly. When two records could match, the first one found wins.
int FindOwnRecord(const TServerReply& Reply, const TTankState& Sent) {
  for (int I = 0; I < Reply.Count; ++I) {
    const TTankState& R = Reply.Records[static_cast<std::size_t>(I)];
    const bool TankMatches = R.TankD == Sent.TankD || R.TankD == HitMark;
    const bool BulletMatches = R.BulletD == Sent.BulletD || R.BulletD == NoBullet;
    if (SameCoordinates(R, Sent) && TankMatches && BulletMatches) return I;
  }
  return -1;
}

// Need starts at the header's size. Once those bytes are in, the count is checked and Need grows
// to the whole reply: count 3 gives 32 bytes. Since the header stays in Buffer, DecodeReply later
// sees the whole reply from its first byte.
TReplyFramer::TStep TReplyFramer::Commit(std::size_t N, TServerReply& Reply, TReplyFault& Fault) {
  Have += N;
  if (Have < Need) return TStep::NeedMore;
  if (Need == ReplyHeaderSize) {
    Fault = CheckReplyCount(GetCount(Buffer.data()));
    // Nothing is reset here, so the framer stays at the header with Have at its full size.
    if (Fault != TReplyFault::None) return TStep::Broken;
    Need = ReplySize(GetCount(Buffer.data()));
    return TStep::NeedMore;
  }
  Fault = DecodeReply(Buffer.data(), Have, Reply);
  // The framer resets before a failed decode is reported as well, so the next Commit starts a new
  // header either way.
  Reset();
  return Fault == TReplyFault::None ? TStep::Complete : TStep::Broken;
}

void TReplyFramer::Reset() {
  Have = 0;
  Need = ReplyHeaderSize;
}

std::string DecodeBeaconName(std::string_view Payload) { return Utf8FromAnsi(Payload); }

std::string EncodeBeaconName(std::string_view Utf8Name) { return AnsiFromUtf8(Utf8Name); }
