/*
 * Runs the built program with arguments that ask for help, or with one argument too many, and
 * checks the usage text it prints. Most tests start it in a PtySession, wait for its exit and only
 * then read the emulated screen, compared whole with rows that ScreenText joins from kUsageLines;
 * one runs it through a pipe and compares the raw bytes. UsageTest repeats its four tests for each
 * help argument, while the refusal has a test of its own with exit status 2. Each run works in a
 * fresh TempDir, whose entries most tests list afterwards to show that no file was left behind.
 */
#include "pty_harness.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace zem::test {
namespace {

// The tests write out row numbers that follow from these eight lines, empty ones included: printed
// from row 3 they fill rows 3 to 10 and leave the cursor on row 11. Adding or removing a line
// means changing those numbers too.
const std::vector<std::string> kUsageLines = {
    "ZEM 4.0 Programme de cryptage/decryptage",
    "Par les développeurs de ZEM. Logiciel libre, sans aucune garantie.",
    "",
    "écrivez dans votre ligne de commande:",
    "                      ZEM.EXE Fichier.ext clef",
    "",
    "Fichier   le fichier à crypter",
    "clef      le clef de cryptage",
};

// The normal pair, colour 7 on 0, is the terminal's own default pen.
constexpr Colour kGrey = Colour::Default();

// The whole screen as VirtualTerminal::Text gives it: these rows from the top, the rest blank.
std::string ScreenText(const std::vector<std::string>& rowsFromTop) {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    if (static_cast<std::size_t>(row) <= rowsFromTop.size()) {
      text += rowsFromTop[static_cast<std::size_t>(row - 1)];
    }
    // The line feed stands between rows, so the last row has none after it; a missing or surplus
    // one would fail every whole-screen comparison.
    if (row < kRows) {
      text += '\n';
    }
  }
  return text;
}

// The three ways of asking for help: the question mark alone, the DOS
// switch, and a file name with a wildcard in it.
class UsageTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The options hold the path of the caller's directory, so each test declares its TempDir before
  // the session: the directory is then destroyed after it. The two earlier lines put the cursor on
  // row 3 when the program starts.
  SessionOptions Options(const TempDir& dir) const {
    SessionOptions options;
    options.argv = {ZEM_BINARY, GetParam()};
    options.workingDirectory = dir.Path();
    options.screenBefore = "earlier output\r\nsecond line\r\n";
    return options;
  }
};

TEST_P(UsageTest, PrintsUsageInGreyFromTheCursorRowKeepingTheScreenAbove) {
  TempDir dir;
  PtySession session(Options(dir));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  const VirtualTerminal& screen = session.Screen();

  std::vector<std::string> rows = {"earlier output", "second line"};
  rows.insert(rows.end(), kUsageLines.begin(), kUsageLines.end());
  EXPECT_EQ(screen.Text(), ScreenText(rows)) << session.Describe();
  // Two earlier rows and eight usage rows end on row 10, and the last line end takes the cursor to
  // row 11.
  EXPECT_EQ(screen.CursorRow(), 11) << session.Describe();
  EXPECT_EQ(screen.CursorColumn(), 1) << session.Describe();

  // Blank cells are skipped because they show no foreground colour. The count keeps the loop
  // honest: with nothing printed in rows 3 to 10, no colour would be compared and the loop alone
  // would pass.
  int printed = 0;
  for (int row = 3; row <= 10; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell cell = screen.CellAt(row, column);
      if (cell.character != " ") {
        ++printed;
        EXPECT_EQ(cell.foreground, kGrey) << "'" << cell.character << "' at row " << row << " column " << column;
      }
    }
  }
  EXPECT_GT(printed, 0);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

TEST_P(UsageTest, LeavesCursorVisiblePenResetAndLineModeOn) {
  TempDir dir;
  PtySession session(Options(dir));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_TRUE(session.Screen().CursorVisible());
  EXPECT_TRUE(session.Screen().CurrentPen().IsDefault()) << "foreground " << session.Screen().CurrentPen().foreground;
  const termios modes = session.SlaveTermios();
  EXPECT_NE(modes.c_lflag & ICANON, 0U);
  EXPECT_NE(modes.c_lflag & ECHO, 0U);
  // This sequence switches a terminal to its alternate screen. Usage printed there would vanish
  // when the program leaves it, and the earlier text would be hidden meanwhile.
  EXPECT_EQ(session.Output().find("\x1b[?1049h"), std::string::npos);
}

TEST_P(UsageTest, StartedNearTheBottomScrollsEarlierTextUp) {
  TempDir dir;
  SessionOptions options = Options(dir);
  options.screenBefore = "earlier output\r\n";
  options.cursorRow = 24;
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  const VirtualTerminal& screen = session.Screen();

  // Eight lines printed from row 24 would end on row 32, so the 25-row screen scrolls up by seven.
  // The first usage line moves from row 24 to row 17, which leaves 16 blank rows above it, and the
  // cursor rests on row 25.
  std::vector<std::string> rows(16);
  rows.insert(rows.end(), kUsageLines.begin(), kUsageLines.end());
  EXPECT_EQ(screen.Text(), ScreenText(rows)) << session.Describe();
  EXPECT_EQ(screen.CursorRow(), 25);
  EXPECT_EQ(screen.CursorColumn(), 1);
  // The assertion must come first, since front() on an empty scrollback is undefined. The earlier
  // text stood on row 1, so it is the first row to scroll off.
  ASSERT_FALSE(screen.Scrollback().empty()) << session.Describe();
  EXPECT_EQ(screen.Scrollback().front(), "earlier output");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

TEST_P(UsageTest, ThroughAPipeWritesPlainUtf8Lines) {
  TempDir dir;
  PipeOptions options;
  options.argv = {ZEM_BINARY, GetParam()};
  options.workingDirectory = dir.Path();
  // The terminal type must not matter once stdout is no terminal.
  options.environment = {{"TERM", "xterm-256color"}};
  const PipeResult result = PipeRun(options);

  std::string expected;
  // Unlike ScreenText, each line here ends with a line feed, the last one too, and the comparison
  // is byte for byte: a carriage return or padding would fail it.
  for (const std::string& line : kUsageLines) {
    expected += line + "\n";
  }
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, expected) << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

// GoogleTest accepts only letters, digits and underscores in these names, so the arguments cannot
// serve as they are. A value added to the suite needs an entry here, as at() throws for an unknown
// one.
std::string HelpArgumentName(const ::testing::TestParamInfo<std::string>& paramInfo) {
  const std::map<std::string, std::string> names = {{"?", "QuestionMark"},
                                                    {"/?", "SlashQuestionMark"},
                                                    {"-?", "DashQuestionMark"},
                                                    {"data?.txt", "FileNameWithWildcard"}};
  return names.at(paramInfo.param);
}

INSTANTIATE_TEST_SUITE_P(HelpArguments, UsageTest, ::testing::Values("?", "/?", "-?", "data?.txt"), HelpArgumentName);

TEST(UsageRefusalTest, ThirdArgumentShowsTheUsageAndSaysWhyBeforeOpeningAnything) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    // The temporary stream is closed at the end of the statement, so the contents are written
    // before the program starts.
    std::ofstream(dir.Path() / name) << "contenu";
  }
  SessionOptions options;
  options.argv = {ZEM_BINARY, "a.txt", "b.txt", "c.txt"};
  options.workingDirectory = dir.Path();
  options.screenBefore = "earlier output\r\n";
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 2) << session.Describe();
  const VirtualTerminal& screen = session.Screen();

  std::vector<std::string> rows = {"earlier output"};
  rows.insert(rows.end(), kUsageLines.begin(), kUsageLines.end());
  rows.emplace_back("Erreur: ZEM ne prend qu'un fichier et une clef");
  EXPECT_EQ(screen.Text(), ScreenText(rows)) << session.Describe();
  // Row 10 is the refusal, after one earlier row and eight usage rows; it is grey like the usage.
  EXPECT_EQ(screen.CellAt(10, 1).foreground, kGrey);
  EXPECT_EQ(screen.CursorRow(), 11);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_TRUE(screen.CursorVisible());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    std::ifstream in(dir.Path() / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "contenu") << name;
  }
}

}  // namespace
}  // namespace zem::test
