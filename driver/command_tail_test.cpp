#include "driver/command_tail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zem {
namespace {

CommandTail Tail(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zem");
  return FormCommandTail(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandTailTest, EachArgumentIsOneWholeWord) {
  struct Case {
    std::vector<const char*> arguments;
    std::vector<Text> words;
  };
  const Case cases[] = {
      {{"data.txt", "clef"}, {"data.txt", "clef"}},
      // "/" belongs to the word: a path, never a separator.
      {{"/srv/docs/rapport.txt", "clef"}, {"/srv/docs/rapport.txt", "clef"}},
      {{"../lettres/a.txt", "k/l"}, {"../lettres/a.txt", "k/l"}},
      {{"/DATA.TXT/CLEF"}, {"/DATA.TXT/CLEF"}},
      {{"/?"}, {"/?"}},
      // Blanks inside and around an argument stay, however many.
      {{"mon fichier.txt", "deux  mots "}, {"mon fichier.txt", "deux  mots "}},
      {{"  data.txt"}, {"  data.txt"}},
      {{"data.txt", ""}, {"data.txt", ""}},
      {{"", "clef"}, {"", "clef"}},
      {{"a\rb", "c"}, {"a\rb", "c"}},
      {{"\tx"}, {"\tx"}},
      {{"a", "b", "c"}, {"a", "b", "c"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    CommandTail tail = Tail(c.arguments);
    EXPECT_EQ(tail.typed, c.words) << c.arguments.size() << " arguments";
    EXPECT_EQ(tail.forNames, c.words) << c.arguments.size() << " arguments";
  }
  EXPECT_EQ(Tail({std::string(200, 'a').c_str()}).typed.at(0).size(), 200u);  // nothing is cut at 126
}

TEST(CommandWordTest, GivesWordNOrNothing) {
  const std::vector<Text> words = {"/srv/f.txt", "deux mots"};
  struct Case {
    int n;
    const char* word;
  };
  const Case cases[] = {{0, "/srv/f.txt"}, {1, "deux mots"}, {2, ""}, {-1, ""}, {1000, ""}};
  for (const Case& c : cases) EXPECT_EQ(CommandWord(words, c.n), c.word) << c.n;
  EXPECT_EQ(CommandWord({}, 0), "");
}

TEST(CommandTailTest, Utf8BecomesCodePage437AndForeignCharactersStayDistinct) {
  CommandTail tail = Tail({"caf\xC3\xA9.txt", "cl\xC3\xA9\xE2\x82\xAC"});
  EXPECT_EQ(CommandWord(tail.typed, 0), "caf\x82.txt");
  EXPECT_EQ(CommandWord(tail.typed, 1), "cl\x82\xE2\x82\xAC");     // the euro sign keeps its bytes in a key
  EXPECT_EQ(CommandWord(tail.forNames, 1), "cl\x82\x01\x01\x01");  // and makes a name invalid
  EXPECT_EQ(Tail({"\xFF"}).forNames, std::vector<Text>{"\x01"});
  // A character cut short at the end of one argument does not reach into the next.
  EXPECT_EQ(Tail({"a\xC3", "\xA9"}).forNames, (std::vector<Text>{"a\x01", "\x01"}));
}

}  // namespace
}  // namespace zem
