// The control socket's requests and replies. Every line is plain ASCII; the parsing is strict, so a
// typing slip ("kick 10.0.0.1x", "ban 300.1.1.1") is refused rather than read as something else.
#include "operator/operator_requests.h"

#include <array>
#include <utility>

namespace {
// The words whose line carries an IPv4 address after a single space.
constexpr std::array<std::pair<const char*, TRequestKind>, 3> AddressedKinds = {
    {{"kick", TRequestKind::Kick}, {"ban", TRequestKind::Ban}, {"unban", TRequestKind::Unban}}};

// The word each kind travels as, used both to write a line and to recognise the test hook's line.
const char* KindName(TRequestKind Kind) {
  switch (Kind) {
    case TRequestKind::Status:
      return "status";
    case TRequestKind::Kick:
      return "kick";
    case TRequestKind::Ban:
      return "ban";
    case TRequestKind::Unban:
      return "unban";
    case TRequestKind::Bans:
      return "bans";
#ifdef BC_CHECKED_BUILD
    case TRequestKind::HoldTableLock:
      return "hold-table-lock";
#endif
  }
  return "";
}

// Rest is what follows the word: nothing, or exactly " json"; "status  json" or a trailing space
// is refused.
std::optional<TOperatorRequest> Listing(TRequestKind Kind, std::string_view Rest) {
  if (Rest.empty()) return TOperatorRequest{Kind, 0, false};
  if (Rest == " json") return TOperatorRequest{Kind, 0, true};
  return std::nullopt;
}
}  // namespace

std::optional<uint32_t> ParseIPv4(std::string_view Text) {
  uint32_t Address = 0;
  for (int Part = 0; Part < 4; ++Part) {
    if (Part > 0) {
      if (Text.empty() || Text.front() != '.') return std::nullopt;
      Text.remove_prefix(1);
    }
    std::size_t Digits = 0;
    uint32_t Value = 0;
    while (Digits < Text.size() && Text[Digits] >= '0' && Text[Digits] <= '9' && Digits < 4)
      Value = Value * 10 + static_cast<uint32_t>(Text[Digits++] - '0');
    if (Digits == 0 || Digits > 3 || Value > 255) return std::nullopt;
    Text.remove_prefix(Digits);
    Address = Address << 8 | Value;
  }
  if (!Text.empty()) return std::nullopt;
  return Address;
}

std::string IPv4Text(uint32_t Address) {
  return std::to_string(Address >> 24) + "." + std::to_string(Address >> 16 & 0xFF) + "." +
         std::to_string(Address >> 8 & 0xFF) + "." + std::to_string(Address & 0xFF);
}

std::string RequestLine(const TOperatorRequest& Request) {
  std::string Line = KindName(Request.Kind);
  switch (Request.Kind) {
    case TRequestKind::Kick:
    case TRequestKind::Ban:
    case TRequestKind::Unban:
      return Line + " " + IPv4Text(Request.Address);
    case TRequestKind::Status:
    case TRequestKind::Bans:
      return Request.Json ? Line + " json" : Line;
    default:
      return Line;
  }
}

std::optional<TOperatorRequest> ParseRequestLine(std::string_view Line) {
  // The word must stand whole, ending the line or followed by a space, so "statusx" matches
  // nothing.
  auto Starts = [&Line](std::string_view Word) {
    return Line.substr(0, Word.size()) == Word && (Line.size() == Word.size() || Line[Word.size()] == ' ');
  };
  if (Starts("status")) return Listing(TRequestKind::Status, Line.substr(6));
  if (Starts("bans")) return Listing(TRequestKind::Bans, Line.substr(4));
#ifdef BC_CHECKED_BUILD
  if (Line == KindName(TRequestKind::HoldTableLock)) return TOperatorRequest{TRequestKind::HoldTableLock, 0, false};
#endif
  for (const auto& [Name, Kind] : AddressedKinds) {
    const std::string_view Word = Name;
    if (Line.size() <= Word.size() + 1 || !Starts(Word)) continue;
    const auto Address = ParseIPv4(Line.substr(Word.size() + 1));
    if (!Address) return std::nullopt;
    return TOperatorRequest{Kind, *Address, false};
  }
  return std::nullopt;
}

std::string OkReply(const std::string& Text) { return "ok\n" + Text; }

std::string ErrorReply(const std::string& Why) { return "error: " + Why + "\n"; }

// rfind from position 0 tests only for a prefix. The ok text is kept as it is, while an error's
// trailing newlines are cut so it reads as one line.
bool ParseReply(const std::string& Reply, std::string& Text) {
  if (Reply.rfind("ok\n", 0) == 0) {
    Text = Reply.substr(3);
    return true;
  }
  Text = Reply.rfind("error: ", 0) == 0 ? Reply.substr(7) : "the server's reply made no sense";
  while (!Text.empty() && Text.back() == '\n') Text.pop_back();
  return false;
}
