// A sub-command's arguments, read as getopt_long reads them: options with values, flags, operands,
// numbers checked against their bounds, and the usage error that main turns into one line and exit
// code 2.
#ifndef TOOLS_COMMAND_LINE_H
#define TOOLS_COMMAND_LINE_H

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One option a sub-command knows: "--name VALUE" / "--name=VALUE" when it takes a value, else a flag.
struct TOption {
  std::string_view Name;
  bool TakesValue;
};

class TArguments {
 public:
  explicit TArguments(std::vector<std::string> AWords);

  // Whether --help or -h comes before any "--".
  bool WantsHelp() const;

  // Reads the words from left to right against Options: options and operands may come in any
  // order; the last of a repeated option wins; "--" ends the options, so every word after it is an
  // operand; a lone "-" is an operand. There must be exactly OperandNames.size() operands, named in
  // the error for a missing one. Raises TUsageError for an unknown option, a missing value, a value
  // given to a flag, or a missing or extra operand. Once, before Value, Flag and Operands.
  void Parse(const std::vector<TOption>& Options, const std::vector<std::string_view>& OperandNames);

  // The value of an option that takes one; nullopt when it was not given.
  std::optional<std::string> Value(std::string_view Name) const;
  // Whether the flag was given.
  bool Flag(std::string_view Name) const;
  // The operands, in order.
  const std::vector<std::string>& Operands() const { return Given; }

 private:
  std::vector<std::string> Words;
  std::map<std::string, std::string, std::less<>> Values;  // flags map to ""
  std::vector<std::string> Given;
};

// Text as a number from Min to Max, or TUsageError naming Option. Decimal fractions allowed.
double ParseNumber(const std::string& Text, std::string_view Option, double Min, double Max);

// Text as a whole number from Min to Max, or TUsageError naming Option.
int ParseWhole(const std::string& Text, std::string_view Option, int Min, int Max);

// Value as the shortest decimal text, without an exponent, that reads back as it ("60", "0.5",
// "1000000").
std::string NumberText(double Value);

#endif
