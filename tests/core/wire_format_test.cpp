// The wire records: little-endian, sign extension on the way in, the low 16 bits on the way out.
#include "server/wire_format.h"

#include <gtest/gtest.h>

#include <array>

// Fields in order, low byte first: FF FF is -1 and 00 80 is -32768 only by sign extension, FF 7F
// is 32767, 34 12 is 0x1234, then one byte each for the two characters; re-encoding must restore
// all ten bytes.
TEST(WireFormat, RequestBytesDecodeInFieldOrderWithSignExtension) {
  const std::array<uint8_t, 10> Bytes{0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12, 'T', ' '};
  const TTankState State = DecodeTankState(Bytes.data());
  EXPECT_EQ(State.TankX, -1);
  EXPECT_EQ(State.TankY, -32768);
  EXPECT_EQ(State.BulletX, 32767);
  EXPECT_EQ(State.BulletY, 0x1234);
  EXPECT_EQ(State.TankD, 'T');
  EXPECT_EQ(State.BulletD, ' ');
  std::array<uint8_t, 10> Again{};
  EncodeTankState(State, Again.data());
  EXPECT_EQ(Again, Bytes);
}

TEST(WireFormat, ReplyCountIsLittleEndianAndSizesRunFrom12To2012) {
  uint8_t Count[2];
  EncodeReplyCount(201, Count);
  EXPECT_EQ(Count[0], 201);
  EXPECT_EQ(Count[1], 0);
  // 0x0102 splits low byte first, 02 then 01.
  EncodeReplyCount(0x0102, Count);
  EXPECT_EQ(Count[0], 0x02);
  EXPECT_EQ(Count[1], 0x01);
  // 12 and 2012 fit two count bytes plus ten bytes a record.
  EXPECT_EQ(ReplySize(1), 12u);
  EXPECT_EQ(ReplySize(201), 2012u);
}
