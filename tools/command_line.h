// A sub-command's arguments: options with values, numbers checked against their bounds, and the
// usage error that main turns into one line and exit code 2.
#ifndef TOOLS_COMMAND_LINE_H
#define TOOLS_COMMAND_LINE_H

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TArguments {
 public:
  explicit TArguments(std::vector<std::string> AWords) : Words(std::move(AWords)) {}

  // Whether --help or -h is among the words.
  bool WantsHelp() const;
  // Takes "--name VALUE" or "--name=VALUE" out of the words; nullopt when absent. Raises
  // TUsageError when the value is missing.
  std::optional<std::string> TakeOption(std::string_view Name);
  // Takes the flag "--name" out of the words; whether it was there.
  bool TakeFlag(std::string_view Name);
  // The words left once every option is taken: exactly Names.size() operands, named in the error
  // for a missing one. Raises TUsageError for a leftover option or operand.
  std::vector<std::string> Operands(const std::vector<std::string_view>& Names) const;

 private:
  std::vector<std::string> Words;
};

// Text as a number from Min to Max, or TUsageError naming Option. Decimal fractions allowed.
double ParseNumber(const std::string& Text, std::string_view Option, double Min, double Max);

// Text as a whole number from Min to Max, or TUsageError naming Option.
int ParseWhole(const std::string& Text, std::string_view Option, int Min, int Max);

#endif
