// The load generator's check of a reply's content: the sender's own record must be there, with
// the hit pass's marks allowed, unless the table was full.
#include <gtest/gtest.h>

#include "tools/load_clients.h"

namespace {
constexpr TTankState Sent{120, 7, 0, 0, 'T', ' '};

TServerReply ReplyOf(std::initializer_list<TTankState> Records, uint16_t Count = 0) {
  TServerReply R;
  std::size_t I = 0;
  for (const TTankState& S : Records) R.Records[I++] = S;
  R.Count = Count ? Count : static_cast<uint16_t>(I);
  return R;
}

TEST(LoadReplyCheck, OwnRecordAmongOthersPasses) {
  EXPECT_EQ(CheckOwnRecord(ReplyOf({{1, 1, 0, 0, 'T', ' '}, Sent}), Sent), "");
}

TEST(LoadReplyCheck, HitMarkStillCountsAsOwn) {
  EXPECT_EQ(CheckOwnRecord(ReplyOf({{120, 7, 0, 0, 'E', ' '}}), Sent), "");
}

TEST(LoadReplyCheck, StaleOrMissingRecordFailsWithReason) {
  const std::string Why = CheckOwnRecord(ReplyOf({{120, 6, 0, 0, 'T', ' '}}), Sent);
  EXPECT_NE(Why.find("lack the sender's own"), std::string::npos) << Why;
}

TEST(LoadReplyCheck, FullTableMayDropOwnRecord) {
  EXPECT_EQ(CheckOwnRecord(ReplyOf({{1, 1, 0, 0, 'T', ' '}}, 201), Sent), "");
  EXPECT_NE(CheckOwnRecord(ReplyOf({{1, 1, 0, 0, 'T', ' '}}, 200), Sent), "");
}
}  // namespace
