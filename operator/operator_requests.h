// The requests an operator's command sends to a running dedicated server over its control socket,
// one line each, and the replies: "ok" and the text to show, or "error: " and one line saying why.
#ifndef OPERATOR_OPERATOR_REQUESTS_H
#define OPERATOR_OPERATOR_REQUESTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TRequestKind {
  Status,
  Kick,   // reset every connection from Address
  Ban,    // that, and refuse its new connections
  Unban,  // accept them again
  Bans,   // list the banned addresses
#ifdef BC_CHECKED_BUILD
  HoldTableLock,  // the test trees only: wedge the server as a hung exchange would
#endif
};

struct TOperatorRequest {
  TRequestKind Kind = TRequestKind::Status;
  uint32_t Address = 0;  // IPv4, host order: Kick, Ban, Unban
  bool Json = false;     // Status, Bans: the reply as JSON
};

constexpr std::size_t MaxRequestLength = 64;

// A dotted-decimal IPv4 address, strictly: four decimal parts of 1 to 3 digits, each 0 to 255, and
// nothing else. The address in host order, or nothing.
std::optional<uint32_t> ParseIPv4(std::string_view Text);
// The dotted-decimal text of Address (host order).
std::string IPv4Text(uint32_t Address);

// The request as its line, without the newline: "status", "status json", "kick 10.0.0.7", ...
std::string RequestLine(const TOperatorRequest& Request);
// The request a line asks for, or nothing for a line that is not one.
std::optional<TOperatorRequest> ParseRequestLine(std::string_view Line);

// The replies as they travel.
std::string OkReply(const std::string& Text);
std::string ErrorReply(const std::string& Why);
// Splits a reply: true with the text to show, or false with the one line saying why.
bool ParseReply(const std::string& Reply, std::string& Text);

#endif
