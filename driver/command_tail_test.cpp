#include "driver/command_tail.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zem {
namespace {

TEST(CommandWordTest, SplitsAtEverySingleBlankAndSlash) {
  struct Case {
    const char* tail;
    int n;
    const char* word;
  };
  const Case cases[] = {
      {"DATA.TXT CLEF", 0, "DATA.TXT"},
      {"DATA.TXT CLEF", 1, "CLEF"},
      {"DATA.TXT CLEF", 2, ""},
      {"/DATA.TXT", 0, "DATA.TXT"},
      {"/DATA.TXT/CLEF", 1, "CLEF"},
      {"A/B", 0, "A"},
      {"A/B", 1, "B"},
      {"/?", 0, "?"},
      {"DATA.TXT  CLEF", 1, ""},     // two blanks enclose an empty word
      {"DATA.TXT  CLEF", 2, "CLEF"},
      {"DATA.TXT ", 1, ""},          // a blank at the end leaves an empty last word
      {"", 0, ""},
      {"", 1, ""},
      {"A B", -1, ""},
      {"A\tB C", 0, "A\tB"},          // a tab is no separator
      {"//X", 0, ""},                 // only the first slash is dropped
      {"//X", 1, "X"},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandWord(c.tail, c.n), c.word) << '"' << c.tail << "\" " << c.n;
}

CommandTail Tail(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zem");
  return FormCommandTail(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandTailTest, JoinsArgumentsWithSingleBlanksAndDropsLeadingBlanks) {
  EXPECT_EQ(Tail({"data.txt", "clef"}).typed, "data.txt clef");
  EXPECT_EQ(Tail({"  data.txt", "clef "}).typed, "data.txt clef ");
  EXPECT_EQ(Tail({"\tx"}).typed, "\tx");
  EXPECT_EQ(Tail({}).typed, "");
  EXPECT_EQ(Tail({std::string(200, 'a').c_str()}).typed.size(), 200u);  // nothing is cut at 126
}

TEST(CommandTailTest, EndsAtACarriageReturn) { EXPECT_EQ(Tail({"a\rb", "c"}).typed, "a"); }

TEST(CommandTailTest, Utf8BecomesCodePage437AndForeignCharactersStayDistinct) {
  CommandTail tail = Tail({"caf\xC3\xA9.txt", "cl\xC3\xA9\xE2\x82\xAC"});
  EXPECT_EQ(CommandWord(tail.typed, 0), "caf\x82.txt");
  EXPECT_EQ(CommandWord(tail.typed, 1), "cl\x82\xE2\x82\xAC");  // the euro sign keeps its bytes in a key
  EXPECT_EQ(CommandWord(tail.forNames, 1), "cl\x82\x01\x01\x01");  // and makes a name invalid
  EXPECT_EQ(Tail({"\xFF"}).forNames, "\x01");
}

}  // namespace
}  // namespace zem
