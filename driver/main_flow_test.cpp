/*
 * Runs tables of cases through the parsing of a typed file name, the count of whole seconds and
 * the printed time line. The first two are compared by return value; the third is printed on a
 * fresh scripted console and read back from its row. A failed case is reported with its input and
 * the rest still run.
 */
#include "driver/main_flow.hpp"

#include <gtest/gtest.h>

#include "support/scripted_console.hpp"

namespace zem {
namespace {

TEST(ParseAnswerTest, ReadsTheLineAsOneItem) {
  struct Case {
    const char* line;
    std::optional<Text> answer;
  };
  // An unquoted item stops at the comma but does not consume it, so "a.txt," is refused although
  // nothing follows.
  const Case cases[] = {
      {"data.txt", "data.txt"},
      {"  \t\ndata.txt  ", "data.txt"},
      {"", ""},
      {"     ", ""},
      {"\"\"", ""},
      {"\"a, b.txt\"", "a, b.txt"},
      {"\"  spaced  \"  ", "  spaced  "},
      {"\"unclosed, still", "unclosed, still"},
      {"a,b", std::nullopt},
      {"a.txt,", std::nullopt},
      {",", std::nullopt},
      {"\"a\"b", std::nullopt},
      {"\"a\" ,", std::nullopt},
      {"mon fichier.txt", "mon fichier.txt"},
      {"a\t", "a\t"},  // only blanks are dropped from the end
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAnswer(c.line), c.answer) << '"' << c.line << '"';
}

TEST(ElapsedSecondsTest, RoundsDownToWholeSeconds) {
  struct Case {
    std::int64_t start;
    std::int64_t end;
    std::int32_t elapsed;
  };
  // The difference is taken before the division: 1050 to 1249 is 199 hundredths, so 1, where 12 -
  // 10 would give 2.
  const Case cases[] = {
      {1000, 1099, 0}, {1050, 1249, 1}, {1000, 7100, 61}, {0, 720000, 7200}, {5000000000, 5000006000, 60},
  };
  for (const Case& c : cases) EXPECT_EQ(ElapsedSeconds(c.start, c.end), c.elapsed) << c.start << " to " << c.end;
}

std::string TimeLine(std::int32_t elapsed) {
  test::ScriptedConsole scripted;
  PrintTimeLine(scripted.console, elapsed);
  // Row 2 proves the line was ended; at zero nothing may be printed, not even a line end.
  EXPECT_EQ(scripted.console.Row(), elapsed > 0 ? 2 : 1) << elapsed;
  return scripted.RowText(1);
}

TEST(TimeLineTest, SecondsOrMinutesByTheElapsedTime) {
  struct Case {
    std::int32_t elapsed;
    const char* line;
  };
  // Sixty still counts as seconds; minutes start at 61, divided in single precision.
  const Case cases[] = {
      {0, ""},
      {1, "Temps de cryptage: 1  Seconde"},
      {2, "Temps de cryptage: 2  Secondes"},
      {3, "Temps de cryptage: 3  Secondes"},
      {59, "Temps de cryptage: 59  Secondes"},
      {60, "Temps de cryptage: 60  Secondes"},
      {61, "Temps de cryptage: 1.016667  Minutes"},
      {90, "Temps de cryptage: 1.5  Minutes"},
      {120, "Temps de cryptage: 2  Minutes"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeLine(c.elapsed), c.line) << c.elapsed;
}

}  // namespace
}  // namespace zem
