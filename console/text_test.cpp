/*
 * Checks case folding, byte order, the length limit and the conversion between code page 437 and
 * UTF-8. The conversion is tried on chosen pairs first, then on each byte from 128 to 255, and
 * last on input it must refuse. Some expected values are UTF-8 literals, so this source has to be
 * compiled as UTF-8.
 */
#include "console/text.hpp"

#include <gtest/gtest.h>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

TEST(TextTest, FoldingChangesOnlyTheAsciiLetters) {
  EXPECT_EQ(FoldToCapitals("abc XYZ \x82\x85 09{"), "ABC XYZ \x82\x85 09{");
  // @ and [ are the neighbours of A and Z, as { above is of z, so a range off by one fails.
  EXPECT_EQ(FoldToSmall("ABC xyz \x90\x8E @["), "abc xyz \x90\x8E @[");
}

TEST(TextTest, ComparisonIsBytewiseByUnsignedValue) {
  EXPECT_LT(Text("z"), Text("\x82"));  // é (130) sorts after every ASCII byte
  EXPECT_LT(Text("ab"), Text("abc"));  // a beginning is the smaller
  EXPECT_LT(Text("\x7f"), Text("\xff"));
  // The explicit length keeps the zero byte and the b after it.
  EXPECT_EQ(Text("a\0b", 3), Text("a\0b", 3));
}

TEST(TextTest, LengthAboveTheLimitIsFailureFive) {
  EXPECT_NO_THROW(CheckTextLength(32767));
  try {
    CheckTextLength(32768);
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), kIllegalFunctionCall);
  }
}

TEST(TextTest, CodePage437MapsToUtf8AndBack) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  for (Case c : {Case{130, "é"}, Case{133, "à"}, Case{176, "░"}, Case{219, "█"}, Case{205, "═"}, Case{186, "║"},
                 Case{201, "╔"}, Case{187, "╗"}, Case{200, "╚"}, Case{188, "╝"}, Case{248, "°"}, Case{65, "A"}}) {
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8);
    Text back;
    ASSERT_TRUE(Utf8ToCp437(c.utf8, back));
    EXPECT_EQ(back, Text(1, static_cast<char>(c.byte)));
  }
}

TEST(TextTest, EveryHighByteSurvivesTheRoundTrip) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int byte = 128; byte < 256; ++byte) {
    Text original(1, static_cast<char>(byte));
    Text back;
    ASSERT_TRUE(Utf8ToCp437(Cp437ToUtf8(original), back)) << byte;
    EXPECT_EQ(back, original) << byte;
  }
}

TEST(TextTest, CharactersWithoutACodePage437FormAreRefused) {
  Text result;
  EXPECT_FALSE(Utf8ToCp437("日本", result));
  EXPECT_FALSE(Utf8ToCp437("\xC3", result));          // cut short
  EXPECT_FALSE(Utf8ToCp437("\xC0\xAF", result));      // overlong
  EXPECT_FALSE(Utf8ToCp437("\xED\xA0\x80", result));  // a surrogate
}

}  // namespace
}  // namespace zem
