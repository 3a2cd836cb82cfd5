// The table test of how a system's socket errors are sorted: each system's test file lists its codes
// as Cases and instantiates SocketErrorsTest over them.
#ifndef TESTS_CORE_SOCKET_FAILURE_CASES_H
#define TESTS_CORE_SOCKET_FAILURE_CASES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/sockets.h"

struct TCodeCase {
  const char* Name;
  uint32_t Code;
  TSocketFailure Expected;
};

inline void PrintTo(const TCodeCase& Case, std::ostream* Out) { *Out << Case.Name; }

inline constexpr TSocketFailure PeerGone = TSocketFailure::PeerGone;
inline constexpr TSocketFailure Interrupted = TSocketFailure::Interrupted;
inline constexpr TSocketFailure Passing = TSocketFailure::Passing;
inline constexpr TSocketFailure Unexpected = TSocketFailure::Unexpected;

class SocketErrorsTest : public ::testing::TestWithParam<TCodeCase> {};

TEST_P(SocketErrorsTest, IsSortedByWhatItsCallerDoesNext) {
  EXPECT_EQ(static_cast<int>(ClassifySocketFailure(GetParam().Code)), static_cast<int>(GetParam().Expected));
}

// The case's name as a test's name.
inline std::string CaseName(const ::testing::TestParamInfo<TCodeCase>& Info) {
  std::string Name = Info.param.Name;
  for (char& C : Name)
    if (C == ' ') C = '_';
  return Name;
}

#endif
