// Inputs that once crashed the program's parsers, kept so that they never do again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen/key_decoder.hpp"

namespace zem::test {
namespace {

// Every unknown sequence was dropped by a call into the decoder itself, so a
// long run of them in one feed overflowed the stack.
TEST(FuzzRegressionsTest, KeyDecoderDropsAHundredThousandUnknownSequencesInOneFeed) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += "\x1b[@";
  bytes += "a\x1b[Y\x1b[[Zb";
  KeyDecoder decoder;
  decoder.Feed(bytes);
  std::vector<Text> keys;
  while (auto input = decoder.Next(false)) keys.push_back(input->key);
  EXPECT_EQ(keys, (std::vector<Text>{"a", "b"}));
  EXPECT_TRUE(decoder.Empty());
}

}  // namespace
}  // namespace zem::test
