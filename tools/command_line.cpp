// One pass from left to right, as getopt_long makes it, with GNU's order: operands may come
// between options.
#include "tools/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace {
std::string Quoted(std::string_view Text) { return "\"" + std::string(Text) + "\""; }

// Text is quoted as the user typed it, not as it was parsed.
std::string RangeError(std::string_view Option, double Min, double Max, const std::string& Text) {
  return std::string(Option) + " must be from " + NumberText(Min) + " to " + NumberText(Max) + ", not " + Text;
}

// The text that from_chars reads: it takes no leading "+", which strtod and getopt's users accept.
std::string_view Unsigned(const std::string& Text) {
  std::string_view View(Text);
  // Only a single "+" before a digit or other non-sign is dropped. "+-5" and "++5" keep theirs,
  // and from_chars then rejects them, so two signs never pass. A lone "+" is kept too.
  if (View.size() > 1 && View[0] == '+' && View[1] != '-' && View[1] != '+') View.remove_prefix(1);
  return View;
}
}  // namespace

TArguments::TArguments(std::vector<std::string> AWords) : Words(std::move(AWords)) {}

// This scan is independent of Parse, so help is found even when other words would make Parse
// throw. A "--help" after "--" is an operand, not a request.
bool TArguments::WantsHelp() const {
  for (const std::string& W : Words) {
    if (W == "--") return false;
    if (W == "--help" || W == "-h") return true;
  }
  return false;
}

// The maps are cleared first, so a second Parse starts afresh. An option's name is everything
// before "=", dashes included. A value option takes "=value" or the next word, even one starting
// with "-". A repeated option keeps its last value. With "-n" taking a value, "-n 5 file" gives
// Values {-n: 5} and Given {file}.
void TArguments::Parse(const std::vector<TOption>& Options, const std::vector<std::string_view>& OperandNames) {
  Values.clear();
  Given.clear();
  for (std::size_t I = 0; I < Words.size(); ++I) {
    const std::string& W = Words[I];
    if (W == "--") {
      Given.insert(Given.end(), Words.begin() + static_cast<std::ptrdiff_t>(I) + 1, Words.end());
      break;
    }
    // A lone "-" is shorter than 2 characters, so it counts as an operand.
    if (W.size() < 2 || W[0] != '-') {
      Given.push_back(W);
      continue;
    }
    const std::size_t Equals = W.find('=');
    const std::string_view Name = std::string_view(W).substr(0, Equals);
    const auto Known = std::find_if(Options.begin(), Options.end(), [&](const TOption& O) { return O.Name == Name; });
    if (Known == Options.end()) throw TUsageError("unknown option " + std::string(Name));
    if (!Known->TakesValue) {
      if (Equals != std::string::npos) throw TUsageError(std::string(Name) + " takes no value");
      Values.insert_or_assign(std::string(Name), std::string());
    } else if (Equals != std::string::npos) {
      Values.insert_or_assign(std::string(Name), W.substr(Equals + 1));
    } else if (I + 1 < Words.size()) {
      Values.insert_or_assign(std::string(Name), Words[++I]);
    } else {
      throw TUsageError(std::string(Name) + " needs a value");
    }
  }
  // Operands must match the names one for one: the error names the first missing operand, or
  // quotes the first extra one.
  if (Given.size() < OperandNames.size()) throw TUsageError("missing " + std::string(OperandNames[Given.size()]));
  if (Given.size() > OperandNames.size())
    throw TUsageError("unexpected argument " + Quoted(Given[OperandNames.size()]));
}

std::optional<std::string> TArguments::Value(std::string_view Name) const {
  const auto It = Values.find(Name);
  if (It == Values.end()) return std::nullopt;
  return It->second;
}

// A value option that was given also counts as set here.
bool TArguments::Flag(std::string_view Name) const { return Values.find(Name) != Values.end(); }

// A number whose text is read to its end but does not fit a double, such as "1e999", is reported
// as out of range. Trailing text, or an infinite or NaN result (from_chars reads "inf" and "nan"),
// is reported as not a number. "+2.5" gives 2.5.
double ParseNumber(const std::string& Text, std::string_view Option, double Min, double Max) {
  const std::string_view Digits = Unsigned(Text);
  double Value = 0;
  const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
  if (Error == std::errc::result_out_of_range && End == Digits.data() + Digits.size())
    throw TUsageError(RangeError(Option, Min, Max, Text));
  if (Error != std::errc() || End != Digits.data() + Digits.size() || !std::isfinite(Value))
    throw TUsageError(std::string(Option) + " takes a number, not " + Quoted(Text));
  if (Value < Min || Value > Max) throw TUsageError(RangeError(Option, Min, Max, Text));
  return Value;
}

// The text is read as a long long and checked against the int bounds, so the final cast cannot
// overflow. "3.0" stops at "." and is refused.
int ParseWhole(const std::string& Text, std::string_view Option, int Min, int Max) {
  const std::string_view Digits = Unsigned(Text);
  long long Value = 0;
  const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
  if (Error == std::errc::result_out_of_range && End == Digits.data() + Digits.size())
    throw TUsageError(RangeError(Option, Min, Max, Text));
  if (Error != std::errc() || End != Digits.data() + Digits.size())
    throw TUsageError(std::string(Option) + " takes a whole number, not " + Quoted(Text));
  if (Value < Min || Value > Max) throw TUsageError(RangeError(Option, Min, Max, Text));
  return static_cast<int>(Value);
}

std::string NumberText(double Value) {
  char Text[64];
  const auto [End, Error] = std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::fixed);
  return Error == std::errc() ? std::string(Text, End) : std::to_string(Value);
}
