// Arguments taken out of the list as they are recognised, so whatever is left is a mistake.
#include "tools/command_line.h"

#include <charconv>
#include <cmath>

namespace {
std::string Quoted(std::string_view Text) { return "\"" + std::string(Text) + "\""; }

std::string Bounds(double Min, double Max) {
  auto Show = [](double V) {
    std::string S = std::to_string(V);
    S.erase(S.find_last_not_of('0') + 1);
    if (S.back() == '.') S.pop_back();
    return S;
  };
  return Show(Min) + " to " + Show(Max);
}
}  // namespace

bool TArguments::WantsHelp() const {
  for (const std::string& W : Words)
    if (W == "--help" || W == "-h") return true;
  return false;
}

std::optional<std::string> TArguments::TakeOption(std::string_view Name) {
  const std::string Prefix = std::string(Name) + "=";
  for (auto It = Words.begin(); It != Words.end(); ++It) {
    if (It->rfind(Prefix, 0) == 0) {
      std::string Value = It->substr(Prefix.size());
      Words.erase(It);
      return Value;
    }
    if (*It != Name) continue;
    if (It + 1 == Words.end()) throw TUsageError(std::string(Name) + " needs a value");
    std::string Value = *(It + 1);
    Words.erase(It, It + 2);
    return Value;
  }
  return std::nullopt;
}

bool TArguments::TakeFlag(std::string_view Name) {
  for (auto It = Words.begin(); It != Words.end(); ++It) {
    if (*It != Name) continue;
    Words.erase(It);
    return true;
  }
  return false;
}

std::vector<std::string> TArguments::Operands(const std::vector<std::string_view>& Names) const {
  for (const std::string& W : Words)
    if (W.size() > 1 && W[0] == '-') throw TUsageError("unknown option " + W);
  if (Words.size() < Names.size()) throw TUsageError("missing " + std::string(Names[Words.size()]));
  if (Words.size() > Names.size()) throw TUsageError("unexpected argument " + Quoted(Words[Names.size()]));
  return Words;
}

double ParseNumber(const std::string& Text, std::string_view Option, double Min, double Max) {
  double Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || !std::isfinite(Value))
    throw TUsageError(std::string(Option) + " takes a number, not " + Quoted(Text));
  if (Value < Min || Value > Max)
    throw TUsageError(std::string(Option) + " must be from " + Bounds(Min, Max) + ", not " + Text);
  return Value;
}

int ParseWhole(const std::string& Text, std::string_view Option, int Min, int Max) {
  int Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size())
    throw TUsageError(std::string(Option) + " takes a whole number, not " + Quoted(Text));
  if (Value < Min || Value > Max)
    throw TUsageError(std::string(Option) + " must be from " + Bounds(Min, Max) + ", not " + Text);
  return Value;
}
