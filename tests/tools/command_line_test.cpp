// tankbots' argument reading, case by case against getopt_long's habits: the last of a repeated
// option wins, "--" ends the options, operands may come between options, and a number out of range
// says its range, however far out it is.
#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using TWords = std::vector<std::string>;

// The options of a sub-command like load's: two that take values, one flag, one operand.
const std::vector<TOption> Options = {{"--seconds", true}, {"--json", true}, {"--lockstep", false}};

// One row of the argument table: the words handed to TArguments, and either the exact usage
// message expected or the values the reading must give.
struct TParseCase {
  const char* Name;
  TWords Words;
  // What the reading gives, or the usage error it raises (then the rest is not looked at).
  std::string Error;
  // Read through value_or(""), so an absent --seconds and the empty value of "--seconds=" both
  // expect "" here.
  std::string Seconds;  // "" when absent
  bool Lockstep;
  // The one operand expected; rows with an Error leave it empty and unread.
  std::string Host;
};

class ArgumentReading : public ::testing::TestWithParam<TParseCase> {};

// Error rows need Parse to throw TUsageError with exactly that message; the other rows need no
// throw and check every value.
TEST_P(ArgumentReading, FollowsGetoptsHabits) {
  const TParseCase& C = GetParam();
  TArguments Args(C.Words);
  if (!C.Error.empty()) {
    try {
      // The second list names one operand, HOST, which is the name the "missing HOST" message
      // repeats.
      Args.Parse(Options, {"HOST"});
      // Reached only when Parse returned normally; FAIL ends the test here.
      FAIL() << "no usage error; expected: " << C.Error;
    } catch (const TUsageError& E) {
      EXPECT_EQ(E.what(), C.Error);
    }
    return;
  }
  // ASSERT, so a throw stops the test before values are read from a half-parsed state.
  ASSERT_NO_THROW(Args.Parse(Options, {"HOST"}));
  EXPECT_EQ(Args.Value("--seconds").value_or(""), C.Seconds);
  EXPECT_EQ(Args.Flag("--lockstep"), C.Lockstep);
  // Exactly one operand: "-" and a "--lockstep" after "--" count as operands, while a lone "--"
  // adds none.
  ASSERT_EQ(Args.Operands().size(), 1u);
  EXPECT_EQ(Args.Operands()[0], C.Host);
}

// Names come from each row's Name. In ValueMayLookLikeAnOption, --json takes the next word
// "--lockstep" as its value, so the flag stays false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentReading,
    ::testing::Values(
        TParseCase{"OperandAlone", {"h"}, "", "", false, "h"},
        TParseCase{"ValueAsNextWord", {"h", "--seconds", "3"}, "", "3", false, "h"},
        TParseCase{"ValueAfterEquals", {"--seconds=3", "h"}, "", "3", false, "h"},
        TParseCase{"EmptyValueAfterEquals", {"--seconds=", "h"}, "", "", false, "h"},
        TParseCase{"OperandBetweenOptions", {"--lockstep", "h", "--seconds", "2"}, "", "2", true, "h"},
        TParseCase{"LastOfRepeatedOptionWins", {"h", "--seconds", "1", "--seconds", "2"}, "", "2", false, "h"},
        TParseCase{"LastWinsAcrossSpellings", {"--seconds=1", "h", "--seconds", "4"}, "", "4", false, "h"},
        TParseCase{"RepeatedFlagIsOneFlag", {"--lockstep", "h", "--lockstep"}, "", "", true, "h"},
        TParseCase{"ValueMayLookLikeAnOption", {"h", "--json", "--lockstep"}, "", "", false, "h"},
        TParseCase{"DoubleDashEndsOptions", {"--seconds", "1", "--", "--lockstep"}, "", "1", false, "--lockstep"},
        TParseCase{"DoubleDashAloneIsNoOperand", {"h", "--"}, "", "", false, "h"},
        TParseCase{"LoneDashIsAnOperand", {"-"}, "", "", false, "-"},
        TParseCase{"UnknownOption", {"h", "--sekonds", "1"}, "unknown option --sekonds", "", false, ""},
        TParseCase{"UnknownOptionWithValue", {"h", "--sekonds=1"}, "unknown option --sekonds", "", false, ""},
        TParseCase{"UnknownShortOption", {"-x", "h"}, "unknown option -x", "", false, ""},
        TParseCase{"MissingValue", {"h", "--seconds"}, "--seconds needs a value", "", false, ""},
        TParseCase{"ValueGivenToFlag", {"h", "--lockstep=yes"}, "--lockstep takes no value", "", false, ""},
        TParseCase{"MissingOperand", {"--seconds", "1"}, "missing HOST", "", false, ""},
        TParseCase{"MissingOperandAfterDoubleDash", {"--"}, "missing HOST", "", false, ""},
        TParseCase{"ExtraOperand", {"h", "g"}, "unexpected argument \"g\"", "", false, ""},
        TParseCase{"ExtraOperandAfterDoubleDash", {"h", "--", "g"}, "unexpected argument \"g\"", "", false, ""}),
    [](const ::testing::TestParamInfo<TParseCase>& Info) { return std::string(Info.param.Name); });

// WantsHelp is asked without Parse: -h or --help counts anywhere before "--", even after the
// operand, but after "--" it is only an operand.
TEST(ArgumentReading, HelpCountsOnlyBeforeDoubleDash) {
  EXPECT_TRUE(TArguments({"h", "--help"}).WantsHelp());
  EXPECT_TRUE(TArguments({"-h"}).WantsHelp());
  EXPECT_FALSE(TArguments({"h"}).WantsHelp());
  EXPECT_FALSE(TArguments({"--", "--help"}).WantsHelp());
}

struct TNumberCase {
  const char* Name;
  std::string Text;
  // Both readers throw TUsageError, with "--n" as the option name in the message.
  bool Whole;    // ParseWhole (bounds 1 to 201) rather than ParseNumber (bounds 0.5 to 1000)
  double Value;  // when Error is empty
  std::string Error;
};

class NumberReading : public ::testing::TestWithParam<TNumberCase> {};

// One body serves both outcomes: without a throw, the row must expect no error and the same value;
// with one, the messages must match, so an unexpected throw fails against an empty Error.
TEST_P(NumberReading, GivesTheValueOrSaysWhatIsWrong) {
  const TNumberCase& C = GetParam();
  try {
    // "99999999999" overflows int yet is reported as out of range with its text as given, while
    // "2.5" or "5x" is refused as not whole before any range check.
    const double Value = C.Whole ? ParseWhole(C.Text, "--n", 1, 201) : ParseNumber(C.Text, "--n", 0.5, 1000);
    EXPECT_TRUE(C.Error.empty()) << "read as " << Value << "; expected: " << C.Error;
    EXPECT_EQ(Value, C.Value);
  } catch (const TUsageError& E) {
    EXPECT_EQ(E.what(), C.Error);
  }
}

// "1e999" overflows a double and is reported as out of range, while "nan" and "inf" are refused as
// not numbers; "+5" reads as 5 but "+-5" does not read.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberReading,
    ::testing::Values(TNumberCase{"Whole", "17", true, 17, ""}, TNumberCase{"WholeAtBounds", "201", true, 201, ""},
                      TNumberCase{"WholeWithPlus", "+5", true, 5, ""},
                      TNumberCase{"WholeBelow", "0", true, 0, "--n must be from 1 to 201, not 0"},
                      TNumberCase{"WholeNegative", "-3", true, 0, "--n must be from 1 to 201, not -3"},
                      TNumberCase{"WholeAbove", "202", true, 0, "--n must be from 1 to 201, not 202"},
                      TNumberCase{"WholeOverflowingInt", "99999999999", true, 0,
                                  "--n must be from 1 to 201, not 99999999999"},
                      TNumberCase{"WholeOverflowingAnything", "999999999999999999999999", true, 0,
                                  "--n must be from 1 to 201, not 999999999999999999999999"},
                      TNumberCase{"WholeWithFraction", "2.5", true, 0, "--n takes a whole number, not \"2.5\""},
                      TNumberCase{"WholeWithTrailingText", "5x", true, 0, "--n takes a whole number, not \"5x\""},
                      TNumberCase{"WholeEmpty", "", true, 0, "--n takes a whole number, not \"\""},
                      TNumberCase{"WholeDoubleSign", "+-5", true, 0, "--n takes a whole number, not \"+-5\""},
                      TNumberCase{"Fraction", "0.5", false, 0.5, ""}, TNumberCase{"Exponent", "1e3", false, 1000, ""},
                      TNumberCase{"FractionBelow", "0.25", false, 0, "--n must be from 0.5 to 1000, not 0.25"},
                      TNumberCase{"FractionOverflowing", "1e999", false, 0, "--n must be from 0.5 to 1000, not 1e999"},
                      TNumberCase{"NotANumber", "nan", false, 0, "--n takes a number, not \"nan\""},
                      TNumberCase{"Infinity", "inf", false, 0, "--n takes a number, not \"inf\""},
                      TNumberCase{"Words", "fast", false, 0, "--n takes a number, not \"fast\""}),
    [](const ::testing::TestParamInfo<TNumberCase>& Info) { return std::string(Info.param.Name); });

// No exponent and no trailing zeros: 1e6 prints as "1000000", and 2139880.25 keeps its two
// decimals.
TEST(NumberText, IsShortAndWithoutExponent) {
  EXPECT_EQ(NumberText(60), "60");
  EXPECT_EQ(NumberText(0.1), "0.1");
  EXPECT_EQ(NumberText(1e6), "1000000");
  EXPECT_EQ(NumberText(2139880.25), "2139880.25");
}
}  // namespace
