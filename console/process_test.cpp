#include "console/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zem {
namespace {

TEST(WipeTextTest, ZeroesWhatTheTextOnceHeldPastItsEndAndEmptiesIt) {
  // Held inside the string and on the heap; cut short, each keeps its old
  // bytes past the end.
  for (const char* held : {"clef secrete", "une clef secrete bien plus longue"}) {
    std::string text = held;
    text.resize(4);
    const char* storage = text.data();
    const std::size_t capacity = text.capacity();
    ASSERT_NE(std::string(storage + 5, 7), std::string(7, '\0'));
    WipeText(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), storage);
    EXPECT_TRUE(std::all_of(storage, storage + capacity, [](char byte) { return byte == 0; })) << held;
  }
}

}  // namespace
}  // namespace zem
