// The file dialogue run without arguments: the title screen, the prompt on
// row 14, the line editor of the answer, how the answer is read, and what a
// refused, an empty or an accepted answer leads to.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

using std::chrono::milliseconds;

const std::string kDataName = "data.txt";
const std::string kDataContent = SampleContent(300);

// A lone Escape is the key only once nothing has followed it for a while.
void SendKey(PtySession& session, const std::string& keys) {
  ASSERT_TRUE(session.Send(keys));
  if (keys == pressed::kEscape) session.WaitForQuiet(milliseconds{150});
}

// The rows on which the answer's characters stand, from column 32 of row 14.
std::vector<std::string> AnswerRows(const std::string& answer) {
  const std::vector<std::string> cells = Utf8Cells(answer);
  std::vector<std::string> rows(1, kFilePrompt);
  std::size_t used = kAnswerColumn - 1;
  for (const std::string& cell : cells) {
    if (used == static_cast<std::size_t>(kColumns)) {
      rows.emplace_back();
      used = 0;
    }
    rows.back() += cell;
    ++used;
  }
  return rows;
}

class FilePromptTest : public ::testing::Test {
 protected:
  // Starts the program without arguments and waits until it reads the answer.
  PtySession& Start(const std::string& screenBefore = "") {
    SessionOptions options;
    options.argv = {ZEM_BINARY};
    options.workingDirectory = dir_.Path();
    options.screenBefore = screenBefore;
    session_.emplace(options);
    EXPECT_TRUE(AtFilePrompt(kFilePromptRow)) << session_->Describe();
    EXPECT_TRUE(WaitForRawMode(*session_)) << session_->Describe();
    return *session_;
  }

  bool AtFilePrompt(int row) {
    return session_->WaitUntil([&](const VirtualTerminal& screen) {
      return screen.TrimmedRow(row) + " " == kFilePrompt && CursorAt(screen, row, kAnswerColumn);
    });
  }

  bool AtKeyPrompt(int row) {
    return session_->WaitUntil([&](const VirtualTerminal& screen) {
      return screen.Row(row).rfind(kKeyPrompt, 0) == 0 && CursorAt(screen, row, kKeyColumn);
    });
  }

  void ExpectTitle(const VirtualTerminal& screen) {
    for (int row = 1; row <= static_cast<int>(kTitleRows.size()); ++row) {
      ExpectRowCells(screen, row, kTitleRows[static_cast<std::size_t>(row - 1)]);
    }
    ExpectRowCells(screen, 13, "");
  }

  TempDir dir_;
  std::optional<PtySession> session_;
};

TEST_F(FilePromptTest, TitleFillsRowsOneToTwelveAndThePromptWaitsOnRowFourteen) {
  PtySession& session = Start("earlier output\r\nsecond line\r\n");
  const VirtualTerminal& screen = session.Screen();
  ExpectTitle(screen);
  ExpectRowCells(screen, kFilePromptRow, kFilePrompt);
  for (int row = kFilePromptRow + 1; row <= kRows; ++row) EXPECT_EQ(screen.TrimmedRow(row), "") << "row " << row;
  EXPECT_TRUE(CursorAt(screen, kFilePromptRow, kAnswerColumn)) << session.Describe();
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_EQ(screen.BellCount(), 0);
  // The banner is drawn with the double-line box characters and blanks only,
  // and ends before column 55.
  for (int row = 1; row <= 7; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const std::string character = screen.CellAt(row, column).character;
      if (column <= 20 || column >= 55) {
        EXPECT_EQ(character, " ") << "row " << row << " column " << column;
      } else {
        EXPECT_NE(std::string(" ═║╔╗╚╝").find(character), std::string::npos) << "row " << row << " column " << column;
      }
    }
  }
  // The screen is cleared, not overwritten: what it showed went up into the scrollback.
  EXPECT_EQ(screen.Text().find("earlier output"), std::string::npos);
  const std::vector<std::string>& scrolled = screen.Scrollback();
  EXPECT_NE(std::find(scrolled.begin(), scrolled.end(), "earlier output"), scrolled.end());
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
  EXPECT_FALSE(screen.AltScreenActive());
}

struct RefusedName {
  const char* label;
  bool createEmpty;
};

void PrintTo(const RefusedName& name, std::ostream* out) { *out << name.label; }

class RefusedNameTest : public FilePromptTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedNameTest, ShowsMauvaisFichierRingsAndStartsOverOnAClearedScreen) {
  if (GetParam().createEmpty) WriteFile(dir_.Path() / "absent.txt", "");
  PtySession& session = Start();
  ASSERT_TRUE(session.Send("absent.txt\r"));
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return screen.BellCount() == 1; }))
      << session.Describe();
  // The message stands only while the bell sounds: the screen as it was then.
  const std::size_t bellAt = session.Output().find('\a');
  ASSERT_NE(bellAt, std::string::npos);
  const auto ringing = ScreenAfter(session, bellAt + 1);
  ExpectTitle(*ringing);
  ExpectRowCells(*ringing, kFilePromptRow, kFilePrompt + "absent.txt");
  ExpectRowCells(*ringing, kFilePromptRow + 1, "Mauvais Fichier...");
  EXPECT_EQ(ringing->CursorRow(), kFilePromptRow + 1);
  EXPECT_EQ(ringing->CursorColumn(), 19);

  // Then the dialogue again from a cleared screen, without the old answer.
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) {
    return screen.TrimmedRow(kFilePromptRow + 1).empty() && screen.TrimmedRow(kFilePromptRow) + " " == kFilePrompt;
  })) << session.Describe();
  ASSERT_TRUE(AtFilePrompt(kFilePromptRow)) << session.Describe();
  ExpectTitle(session.Screen());
  for (int row = kFilePromptRow + 1; row <= kRows; ++row) EXPECT_EQ(session.Screen().TrimmedRow(row), "");
  EXPECT_EQ(session.Screen().BellCount(), 1);
  if (GetParam().createEmpty) {
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"absent.txt"});
    EXPECT_EQ(ReadFile(dir_.Path() / "absent.txt"), "");
  } else {
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
  }

  // The new prompt reads a new answer: an empty one ends the run quietly.
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Send("\r"));
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(kFilePromptRow + 1), "");
  EXPECT_TRUE(LineModeGivenBack(session));
}

INSTANTIATE_TEST_SUITE_P(MissingOrEmpty, RefusedNameTest,
                         ::testing::Values(RefusedName{"Missing", false}, RefusedName{"Empty", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FilePromptTest, ExistingNameLeadsToTheKeyPromptOnTheNextRow) {
  WriteFile(dir_.Path() / kDataName, kDataContent);
  PtySession& session = Start();
  ASSERT_TRUE(session.Send(kDataName + "\r"));
  ASSERT_TRUE(AtKeyPrompt(kFilePromptRow + 1)) << session.Describe();
  // No clear and no second title: the key is asked for under the answer.
  ExpectTitle(session.Screen());
  ExpectRowCells(session.Screen(), kFilePromptRow, kFilePrompt + kDataName);
  EXPECT_EQ(session.Screen().BellCount(), 0);

  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Send("a1b\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(kFilePromptRow + 1), kKeyPrompt + "***");
  ExpectEncipheredWith(kDataContent, ReadFile(dir_.Path() / kDataName), "A1B");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kDataName});
}

class EmptyAnswerTest : public FilePromptTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EmptyAnswerTest, EndsTheRunWithoutAWord) {
  PtySession& session = Start();
  ASSERT_TRUE(session.Send(std::string(GetParam()) + "\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectTitle(screen);
  EXPECT_EQ(screen.TrimmedRow(kFilePromptRow), TrimTrailingBlanks(kFilePrompt + GetParam()));
  for (int row = kFilePromptRow + 1; row <= kRows; ++row) EXPECT_EQ(screen.TrimmedRow(row), "") << "row " << row;
  EXPECT_EQ(screen.BellCount(), 0);
  EXPECT_TRUE(LineModeGivenBack(session));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Answers, EmptyAnswerTest, ::testing::Values("", "     ", "\"\"", "  \"\"  "));

class RedoFromStartTest : public FilePromptTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RedoFromStartTest, AnswerThatIsNotOneItemAsksAgainWithoutClearing) {
  WriteFile(dir_.Path() / kDataName, kDataContent);
  PtySession& session = Start();
  const std::string answer = GetParam();
  ASSERT_TRUE(session.Send(answer + "\r"));
  ASSERT_TRUE(AtFilePrompt(kFilePromptRow + 3)) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectTitle(screen);
  ExpectRowCells(screen, kFilePromptRow, kFilePrompt + answer);
  ExpectRowCells(screen, kFilePromptRow + 1, "");
  ExpectRowCells(screen, kFilePromptRow + 2, "Redo from start");
  ExpectRowCells(screen, kFilePromptRow + 3, kFilePrompt);
  // Neither refused by a probe (no bell, no clear) nor left behind on disk.
  EXPECT_EQ(screen.BellCount(), 0);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kDataName});

  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Send(kDataName + "\r"));
  ASSERT_TRUE(AtKeyPrompt(kFilePromptRow + 4)) << session.Describe();
  ExpectRowCells(session.Screen(), kFilePromptRow + 2, "Redo from start");
}

INSTANTIATE_TEST_SUITE_P(Answers, RedoFromStartTest,
                         ::testing::Values("a,b", "data.txt,", "\"data.txt\"x", "  \"data.txt\" ,"));

TEST_F(FilePromptTest, QuotedAnswerKeepsTheCommaAndBlankOfTheName) {
  WriteFile(dir_.Path() / "x, y.txt", kDataContent);
  PtySession& session = Start();
  ASSERT_TRUE(session.Send("  \"x, y.txt\"  \r"));
  // The whole quoted text became the name, and the host has that file.
  ASSERT_TRUE(AtKeyPrompt(kFilePromptRow + 1)) << session.Describe();
  EXPECT_EQ(session.Screen().Text().find("Redo from start"), std::string::npos);
  ASSERT_TRUE(session.Send("clef\r"));
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(ReadFile(dir_.Path() / "x, y.txt"), Enciphered(kDataContent, "CLEF"));
}

// How the keys typed at the prompt make the answer: what the line shows when
// Enter is pressed, and that it names the file that the probe then accepts.
struct AnswerCase {
  const char* label;
  std::vector<std::string> keys;
  std::string shownLine;
  std::string file;
  int keyPromptRow;
};

void PrintTo(const AnswerCase& answer, std::ostream* out) { *out << answer.label; }

class AnswerTest : public FilePromptTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, KeysMakeTheLineThatNamesTheFile) {
  const AnswerCase& answer = GetParam();
  WriteFile(dir_.Path() / answer.file, kDataContent);
  PtySession& session = Start();
  for (const std::string& keys : answer.keys) SendKey(session, keys);
  const std::vector<std::string> rows = AnswerRows(answer.shownLine);
  // Everything before Enter has been drawn once the last character stands.
  ASSERT_TRUE(session.WaitUntil([&](const VirtualTerminal& screen) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (screen.TrimmedRow(kFilePromptRow + static_cast<int>(i)) != TrimTrailingBlanks(rows[i])) return false;
    }
    return true;
  })) << session.Describe();
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_TRUE(AtKeyPrompt(answer.keyPromptRow)) << session.Describe();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = kFilePromptRow + static_cast<int>(i);
    if (row != answer.keyPromptRow) ExpectRowCells(session.Screen(), row, rows[i]);
  }
  EXPECT_EQ(session.Screen().BellCount(), 0);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{answer.file});
}

std::string DotSlashes(int count) {
  std::string path;
  for (int i = 0; i < count; ++i) path += "./";
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Editing, AnswerTest,
    ::testing::Values(
        AnswerCase{"Plain", {"data.txt"}, "data.txt", "data.txt", 15},
        AnswerCase{"BlanksAroundDropped", {"   data.txt   "}, "   data.txt", "data.txt", 15},
        AnswerCase{"QuotesRemoved", {" \"data.txt\" "}, " \"data.txt\"", "data.txt", 15},
        AnswerCase{"QuoteRunsToTheEnd", {"\"data.txt"}, "\"data.txt", "data.txt", 15},
        AnswerCase{"QuotesKeepBlanks", {"\"my data.txt\""}, "\"my data.txt\"", "my data.txt", 15},
        AnswerCase{"OverwriteFirst",
                   {"dXta.txt", pressed::kHome, pressed::kRight, "a", pressed::kEnd},
                   "data.txt",
                   "data.txt",
                   15},
        AnswerCase{"OverwriteAfterLeft",
                   {"data.xxt", pressed::kLeft, pressed::kLeft, pressed::kLeft, "t"},
                   "data.txt",
                   "data.txt",
                   15},
        AnswerCase{"InsertShiftsTheRest",
                   {"dta.txt", pressed::kHome, pressed::kRight, pressed::kInsert, "a"},
                   "data.txt",
                   "data.txt",
                   15},
        AnswerCase{"InsertTwiceOverwritesAgain",
                   {"dXta.txt", pressed::kHome, pressed::kRight, pressed::kInsert, pressed::kInsert, "a"},
                   "data.txt",
                   "data.txt",
                   15},
        AnswerCase{
            "BackspaceErasesBeforeTheCursor", {"datx", pressed::kBackspace, "a.txt"}, "data.txt", "data.txt", 15},
        AnswerCase{"BackspaceMidLine",
                   {"daata.txt", pressed::kLeft, pressed::kLeft, pressed::kLeft, pressed::kLeft, pressed::kLeft,
                    pressed::kLeft, pressed::kBackspace},
                   "data.txt",
                   "data.txt",
                   15},
        AnswerCase{
            "DeleteErasesUnderTheCursor",
            {"ddata.txtt", pressed::kHome, pressed::kDelete, pressed::kEnd, pressed::kDelete, pressed::kBackspace},
            "data.txt",
            "data.txt",
            15},
        AnswerCase{
            "EdgesStayPut",
            {pressed::kBackspace, pressed::kLeft, pressed::kDelete, "data.txt", pressed::kRight, pressed::kDelete},
            "data.txt",
            "data.txt",
            15},
        AnswerCase{"EscapeErasesTheLine", {"junk name", pressed::kEscape, "data.txt"}, "data.txt", "data.txt", 15},
        AnswerCase{"OtherKeysIgnored",
                   {"d", pressed::kTab, key::Ctrl('a'), pressed::kUp, pressed::kDown, key::Function(1),
                    key::Function(12), key::Alt('x'), pressed::kPageUp, pressed::kPageDown, "ata.txt"},
                   "data.txt",
                   "data.txt",
                   15},
        AnswerCase{"Utf8WithoutCodePage437FormIgnored", {"caf€é.txt"}, "café.txt", "café.txt", 15},
        AnswerCase{"LineOverTwoRows", {DotSlashes(25) + "data.txt"}, DotSlashes(25) + "data.txt", "data.txt", 16},
        AnswerCase{"DeleteAtTheStartPullsTheNextRowBack",
                   {DotSlashes(25) + "data.txt", pressed::kHome, pressed::kDelete, pressed::kDelete, pressed::kEnd},
                   DotSlashes(24) + "data.txt",
                   "data.txt",
                   16},
        AnswerCase{"InsertAtTheStartPushesOntoTheNextRow",
                   {DotSlashes(24) + "data.txt", pressed::kHome, pressed::kInsert, "./"},
                   DotSlashes(25) + "data.txt",
                   "data.txt",
                   15}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FilePromptTest, InsertTogglesBetweenOverwriteAndInsertAndTheCursorShowsWhich) {
  WriteFile(dir_.Path() / kDataName, kDataContent);
  PtySession& session = Start();
  const auto shapeIs = [&](CursorShape shape) {
    return session.WaitUntil([&](const VirtualTerminal& screen) { return screen.Shape() == shape; });
  };
  // Overwrite first: a low cursor; insert: a tall one.
  EXPECT_TRUE(shapeIs(CursorShape::Underline)) << session.Describe();
  ASSERT_TRUE(session.Send("dXa.txt" + pressed::kHome + pressed::kRight + pressed::kInsert));
  EXPECT_TRUE(shapeIs(CursorShape::Block)) << session.Describe();
  ASSERT_TRUE(session.Send("a" + pressed::kInsert));
  EXPECT_TRUE(shapeIs(CursorShape::Underline)) << session.Describe();
  ASSERT_TRUE(session.Send("t"));
  // The a went in before the X, and the t then took the X's place.
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) {
    return screen.TrimmedRow(kFilePromptRow) == kFilePrompt + "data.txt";
  })) << session.Describe();
  EXPECT_TRUE(session.Screen().CursorVisible());
}

TEST_F(FilePromptTest, TwoHundredFiftySixthCharacterRingsTheBellAndIsRefused) {
  WriteFile(dir_.Path() / kDataName, kDataContent);
  PtySession& session = Start();
  // 255 characters from column 32 of row 14: 49, 80, 80 and 46 on row 17.
  const std::string full = kDataName + std::string(255 - kDataName.size(), ' ');
  ASSERT_TRUE(session.Type(full, milliseconds{1}));
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return CursorAt(screen, 17, 47); }))
      << session.Describe();
  EXPECT_EQ(session.Screen().BellCount(), 0);
  ASSERT_TRUE(session.Send("x"));
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return screen.BellCount() == 1; }))
      << session.Describe();
  EXPECT_EQ(session.Screen().CellAt(17, 47).character, " ");
  EXPECT_TRUE(CursorAt(session.Screen(), 17, 47));
  // The answer holds no x: the name, then blanks that the reading drops.
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_TRUE(AtKeyPrompt(18)) << session.Describe();
  EXPECT_EQ(session.Screen().BellCount(), 1);
}

TEST_F(FilePromptTest, PastedThousandCharactersKeepTwoHundredFiftyFiveAndRingForTheRest) {
  WriteFile(dir_.Path() / kDataName, kDataContent);
  PtySession& session = Start();
  // The first 255 characters are the name and blanks; any q kept would make
  // the answer no file's name.
  const std::string pasted = kDataName + std::string(255 - kDataName.size(), ' ') + std::string(745, 'q');
  ASSERT_TRUE(session.Send(pasted + "\r"));
  ASSERT_TRUE(AtKeyPrompt(18)) << session.Describe();
  EXPECT_EQ(session.Screen().BellCount(), 745);
  ExpectRowCells(session.Screen(), kFilePromptRow, kFilePrompt + kDataName);
  for (int row = kFilePromptRow + 1; row <= 17; ++row) EXPECT_EQ(session.Screen().TrimmedRow(row), "") << "row " << row;
  EXPECT_EQ(CountOnScreen(session.Screen(), "q"), 0);
}

TEST_F(FilePromptTest, CtrlCPrintsBreakAtTheCursorAndEndsWithStatusZero) {
  WriteFile(dir_.Path() / kDataName, kDataContent);
  PtySession& session = Start();
  ASSERT_TRUE(session.Send("data.txt"));
  ASSERT_TRUE(session.Send(std::string(pressed::kLeft) + pressed::kLeft + pressed::kLeft + pressed::kLeft));
  ASSERT_TRUE(session.Send(key::Ctrl('c')));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectRowCells(screen, kFilePromptRow, kFilePrompt + "data*Break*");
  for (int row = kFilePromptRow + 1; row <= kRows; ++row) EXPECT_EQ(screen.TrimmedRow(row), "") << "row " << row;
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_TRUE(LineModeGivenBack(session));
  EXPECT_EQ(ReadFile(dir_.Path() / kDataName), kDataContent);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kDataName});
}

TEST_F(FilePromptTest, KeysTypedAheadOfTheKeyPromptAreKept) {
  WriteFile(dir_.Path() / kDataName, kDataContent);
  PtySession& session = Start();
  ASSERT_TRUE(session.Send(kDataName + "\rse7ret\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(kFilePromptRow + 1), kKeyPrompt + "******");
  EXPECT_EQ(session.Output().find("se7ret"), std::string::npos);
  ExpectEncipheredWith(kDataContent, ReadFile(dir_.Path() / kDataName), "SE7RET");
}

TEST_F(FilePromptTest, NameTypedWhileTheBellSoundsIsKept) {
  WriteFile(dir_.Path() / kDataName, kDataContent);
  PtySession& session = Start();
  ASSERT_TRUE(session.Send("absent.txt\r"));
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return screen.BellCount() == 1; }))
      << session.Describe();
  // Typed at once, before the screen is cleared and the prompt shown again.
  ASSERT_TRUE(session.Send(kDataName + "\r"));
  ASSERT_TRUE(AtKeyPrompt(kFilePromptRow + 1)) << session.Describe();
  ExpectTitle(session.Screen());
  ExpectRowCells(session.Screen(), kFilePromptRow, kFilePrompt + kDataName);
}

// Standard input from a file or a pipe: the answer is read byte by byte up to
// a carriage return, or a line feed that follows none.
struct PipedCase {
  const char* label;
  std::string input;
};

void PrintTo(const PipedCase& piped, std::ostream* out) { *out << piped.label; }

// The program without arguments in a directory holding the data file, its
// standard input from input.
PipeResult RunWithInput(const TempDir& dir, const std::string& input) {
  WriteFile(dir.Path() / kDataName, kDataContent);
  PipeOptions options;
  options.argv = {ZEM_BINARY};
  options.workingDirectory = dir.Path();
  options.input = input;
  return PipeRun(options);
}

class PipedAnswerTest : public ::testing::TestWithParam<PipedCase> {};

TEST_P(PipedAnswerTest, LineEndsTheAnswerAndTheNextBytesAreTheKey) {
  TempDir dir;
  const PipeResult result = RunWithInput(dir, GetParam().input);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  std::string expected;
  for (const std::string& row : kTitleRows) expected += row + "\n";
  expected += "\n" + kFilePrompt + kDataName + "\n" + kKeyPrompt + "***\n";
  EXPECT_EQ(result.out.substr(0, expected.size()), expected);
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  ExpectEncipheredWith(kDataContent, ReadFile(dir.Path() / kDataName), "A1B");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{kDataName});
}

INSTANTIATE_TEST_SUITE_P(Input, PipedAnswerTest,
                         ::testing::Values(PipedCase{"CarriageReturn", "data.txt\ra1b\r"},
                                           PipedCase{"LineFeed", "data.txt\na1b\r"},
                                           // printf 'data.txt\na1b\n' | zem
                                           PipedCase{"LineFeeds", "data.txt\na1b\n"},
                                           PipedCase{"CarriageReturnLineFeed", "data.txt\r\na1b\r\n"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FilePromptTest, PipedNameWithAnAccentIsEchoedAndFoundAsIfTyped) {
  const TempDir& dir = dir_;
  const std::string name = "donn\u00e9es.txt";
  WriteFile(dir.Path() / name, kDataContent);
  // The program in the terminal, its standard input from a pipe.
  SessionOptions options;
  options.argv = {"/bin/sh", "-c", "printf '%s' \"$1\" | \"$0\"", ZEM_BINARY, name + "\na1b\n"};
  options.workingDirectory = dir.Path();
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  ExpectTitle(session.Screen());
  ExpectRowCells(session.Screen(), kFilePromptRow, kFilePrompt + name);
  ExpectRowCells(session.Screen(), kFilePromptRow + 1, kKeyPrompt + "***");
  ExpectEncipheredWith(kDataContent, ReadFile(dir.Path() / name), "A1B");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
}

// What a script sees of refused answers: the refusals on standard error, in
// order, and on standard output nothing of them; both on one pipe read as
// the screen does.
TEST_F(FilePromptTest, PipedRefusalsGoToStandardErrorInOrder) {
  const TempDir& dir = dir_;
  WriteFile(dir.Path() / kDataName, kDataContent);
  const std::string input = "nope.txt\na,b\n" + kDataName + "\na1b\n";
  std::string title;
  for (const std::string& row : kTitleRows) title += row + "\n";
  const std::string firstTry = title + "\n" + kFilePrompt + "nope.txt\n";
  const std::string secondTry = title + "\n" + kFilePrompt + "a,b\n";
  const std::string rest = kFilePrompt + kDataName + "\n" + kKeyPrompt + "***\n" + PipedReport(300);

  const PipeResult apart = RunWithInput(dir_, input);
  ASSERT_EQ(apart.status, 0) << apart.out << apart.err;
  EXPECT_EQ(WithoutTimeLine(apart.out), firstTry + secondTry + rest);
  EXPECT_EQ(apart.err, "Mauvais Fichier...\n\nRedo from start\n");

  WriteFile(dir.Path() / kDataName, kDataContent);
  PipeOptions options;
  options.argv = {"/bin/sh", "-c", "exec \"$0\" 2>&1", ZEM_BINARY};
  options.workingDirectory = dir.Path();
  options.input = input;
  const PipeResult together = PipeRun(options);
  ASSERT_EQ(together.status, 0) << together.out << together.err;
  EXPECT_EQ(WithoutTimeLine(together.out),
            firstTry + "Mauvais Fichier...\n" + secondTry + "\nRedo from start\n" + rest);
}

class PipedEndTest : public ::testing::TestWithParam<PipedCase> {};

TEST_P(PipedEndTest, InputEndingInsideTheAnswerIsFailureSixtyTwo) {
  TempDir dir;
  const PipeResult result = RunWithInput(dir, GetParam().input);
  EXPECT_EQ(result.status, 62) << result.out << result.err;
  // The generic row goes where the cursor stands, right after the bytes read;
  // the prompt's line ends on the output, the row is on standard error.
  const std::string lastRow = kFilePrompt + GetParam().input + "\n";
  ASSERT_GE(result.out.size(), lastRow.size());
  EXPECT_EQ(result.out.substr(result.out.size() - lastRow.size()), lastRow) << result.out;
  EXPECT_EQ(result.err, "Erreur N°  62 \n");
  EXPECT_EQ(ReadFile(dir.Path() / kDataName), kDataContent);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{kDataName});
}

INSTANTIATE_TEST_SUITE_P(Input, PipedEndTest,
                         ::testing::Values(PipedCase{"Empty", ""}, PipedCase{"PartOfAName", "data.t"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zem::test
