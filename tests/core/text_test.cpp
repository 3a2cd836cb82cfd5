// Texts: signed decimal as the list shows it, and the 8-bit code page of names and messages.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <climits>

TEST(Text, IntToStrIsPlainSignedDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-1), "-1");
  EXPECT_EQ(IntToStr(32767), "32767");
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
}

TEST(Text, CyrillicRoundTripsThroughWindows1251AndUnknownCharactersBecomeQuestionMarks) {
  const std::string Utf8 = "\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80";  // Сервер
  const std::string Ansi = AnsiFromUtf8(Utf8);
  EXPECT_EQ(Ansi, "\xD1\xE5\xF0\xE2\xE5\xF0");
  EXPECT_EQ(Utf8FromAnsi(Ansi), Utf8);
  EXPECT_EQ(AnsiFromUtf8("a\xE2\x98\x83z"), "a?z");  // a snowman has no place in the code page
  EXPECT_EQ(AnsiFromUtf8("a\xFFz"), "a?z");          // nor has a byte that is not UTF-8
  EXPECT_EQ(AnsiFromUtf8(""), "");
}

TEST(Text, ACodeSetWithoutAConverterStillGivesATextAndRaisesNothing) {
  std::string Out;
  EXPECT_NO_THROW(Out = ConvertText("Name \xD1\xE5", "NO-SUCH-CODE-SET", "UTF-8", "?"));
  EXPECT_EQ(Out, "Name ??");
}
