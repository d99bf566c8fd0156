// The masked key entry and the retry question, with the file named on the
// command line and no key: the echo and its erasure, which keys count, the
// key folded to capitals as the enciphered file proves, and piped input.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

// Both the file the program is given and, in the fixture's checks, the one name its directory may
// hold. The piped shell command further down spells data.txt out, so a new name has to be changed
// there too.
const std::string kDataName = "data.txt";
const std::string kDataContent = SampleContent(300);
const std::string kMask = "*";

// Letters and digits, so that the enciphered file tells every position apart.
std::string TypedKey(std::size_t length) {
  // The step of 5 shares no factor with the 36 characters, so all of them come up before one
  // repeats: a, f, k, p, u, z, 4, 9, then e from index 40 mod 36 = 4. Neighbours always differ, so
  // a key with one character lost or shifted enciphers the file differently.
  static const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string typed;
  for (std::size_t i = 0; i < length; ++i) typed += kAlphabet[(i * 5) % kAlphabet.size()];
  return typed;
}

// Folds only a to z, by subtracting 32 as in 'q' 113 to 'Q' 81; digits stay as they are. The tests
// use it to turn what was typed into the key they expect.
std::string Capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

class KeyEntryTest : public ::testing::Test {
 protected:
  // Starts the program with the file but no key, the cursor on row `row`, and
  // waits until the key prompt reads keys there.
  PtySession& Start(int row, const std::string& screenBefore = "") {
    // The file is written before the session begins, because the program receives its name on the
    // command line.
    WriteFile(dir_.Path() / kDataName, kDataContent);
    SessionOptions options;
    options.argv = {ZEM_BINARY, kDataName};
    options.workingDirectory = dir_.Path();
    options.screenBefore = screenBefore;
    options.cursorRow = row;
    session_.emplace(options);
    // EXPECT rather than ASSERT, because a function that returns a reference cannot use ASSERT. A
    // prompt that never appears is reported, and the test still runs on.
    EXPECT_TRUE(session_->WaitUntil([&](const VirtualTerminal& screen) {
      return screen.Row(row).rfind(kKeyPrompt, 0) == 0 && CursorAt(screen, row, kKeyColumn);
    })) << session_->Describe();
    // A visible prompt is not enough: until the terminal has left line mode, it could itself echo
    // or edit the keys a test sends.
    EXPECT_TRUE(WaitForRawMode(*session_)) << session_->Describe();
    return *session_;
  }

  // Sends keys and waits until the cell shows `character` and the cursor stands at the given place.
  void SendAndExpect(const std::string& keys, int row, int column, const std::string& character, int cursorRow,
                     int cursorColumn) {
    ASSERT_TRUE(session_->Send(keys));
    ASSERT_TRUE(session_->WaitUntil([&](const VirtualTerminal& screen) {
      return screen.CellAt(row, column).character == character && CursorAt(screen, cursorRow, cursorColumn);
    })) << "after "
        << keys.size() << " bytes: " << session_->Describe();
  }

  // Comparing the whole list of entries also catches a leftover work file beside an intact data
  // file.
  void ExpectFileUnchanged() {
    EXPECT_EQ(ReadFile(dir_.Path() / kDataName), kDataContent);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kDataName});
  }

  // Takes the key as it is mixed in, already in capitals and in code page 437 bytes, for example
  // "A\x82" for a typed a and é. The file is read from disk, so call this once the program has
  // exited.
  void ExpectEnciphered(const std::string& key) {
    ExpectEncipheredWith(kDataContent, ReadFile(dir_.Path() / kDataName), key);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kDataName});
  }

  TempDir dir_;
  std::optional<PtySession> session_;
};

// Types q, w, Backspace, e: the w goes and the e takes its cell, leaving two masks in columns 17
// and 18 and the key QE.
TEST_F(KeyEntryTest, BackspaceTableFromRowTen) {
  PtySession& session = Start(10);
  ExpectRowCells(session.Screen(), 10, kKeyPrompt);
  // One scan line high: the terminal's underline cursor.
  EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return screen.Shape() == CursorShape::Underline; }))
      << session.Describe();
  SendAndExpect("q", 10, 17, kMask, 10, 18);
  ExpectRowCells(session.Screen(), 10, kKeyPrompt + "*");
  SendAndExpect("w", 10, 18, kMask, 10, 19);
  ExpectRowCells(session.Screen(), 10, kKeyPrompt + "**");
  SendAndExpect(pressed::kBackspace, 10, 18, " ", 10, 18);
  ExpectRowCells(session.Screen(), 10, kKeyPrompt + "*");
  SendAndExpect("e", 10, 18, kMask, 10, 19);
  ExpectRowCells(session.Screen(), 10, kKeyPrompt + "**");
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  // The entry ended in column 1 of row 11, where the gauge then started.
  ExpectRowCells(session.Screen(), 10, kKeyPrompt + "**");
  // Only the start of the row is compared, since the gauge's cells and percentage follow the
  // label.
  EXPECT_EQ(session.Screen().Row(11).rfind("Cryptage en cours: ", 0), 0U) << session.Describe();
  ExpectEnciphered("QE");
}

// From column 17 to column 80 there is room for 64 masks, so the 65th is the first on row 11.
// Three Backspaces then take away the 65th, 64th and 63rd characters, and the file must be
// enciphered with the 62 that are left.
TEST_F(KeyEntryTest, RightEdgeWrapsAndBackspacesWalkBackOverIt) {
  PtySession& session = Start(10);
  const std::string typed = TypedKey(65);
  ASSERT_TRUE(session.Send(typed.substr(0, 63)));
  // The 64th character is echoed in column 80 and the cursor waits there.
  SendAndExpect(typed.substr(63, 1), 10, 80, kMask, 10, 80);
  ExpectRowCells(session.Screen(), 10, kKeyPrompt + std::string(64, '*'));
  EXPECT_EQ(session.Screen().TrimmedRow(11), "");
  // The wrap happens only when this character arrives: the mask goes to column 1 of the next row
  // and the cursor to column 2.
  SendAndExpect(typed.substr(64, 1), 11, 1, kMask, 11, 2);
  SendAndExpect(pressed::kBackspace, 11, 1, " ", 11, 1);
  SendAndExpect(pressed::kBackspace, 10, 80, " ", 10, 80);
  SendAndExpect(pressed::kBackspace, 10, 79, " ", 10, 79);
  ExpectRowCells(session.Screen(), 10, kKeyPrompt + std::string(62, '*'));
  EXPECT_EQ(session.Screen().TrimmedRow(11), "");
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().Row(11).rfind("Cryptage en cours: ", 0), 0U) << session.Describe();
  ExpectEnciphered(Capitals(typed.substr(0, 62)));
}

// With the 64th mask in column 80 the cursor stands on that mask instead of after it. Backspace
// must therefore blank the cursor's own cell, where a plain step left would blank column 79. The z
// then takes the freed 64th place, so the key is 63 typed characters and Z.
TEST_F(KeyEntryTest, OnRowTwentyFourBackspaceAfterColumnEightyBlanksThatCell) {
  // The earlier output moves to row 23 and writes a marker there; a scroll caused by the mask in
  // column 80 would shift it.
  PtySession& session = Start(24, "\x1b[23;1Hthe row above");
  const std::string typed = TypedKey(64);
  SendAndExpect(typed, 24, 80, kMask, 24, 80);
  SendAndExpect(pressed::kBackspace, 24, 80, " ", 24, 80);
  // Nothing scrolled: the prompt and the row above stay where they were.
  ExpectRowCells(session.Screen(), 24, kKeyPrompt + std::string(63, '*'));
  EXPECT_EQ(session.Screen().TrimmedRow(23), "the row above");
  EXPECT_TRUE(session.Screen().Scrollback().empty());
  SendAndExpect("z", 24, 80, kMask, 24, 80);
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  ExpectEnciphered(Capitals(typed.substr(0, 63)) + "Z");
}

// A key holds at most 255 characters. The x is dropped as the 256th, Backspace removes the 255th,
// and y fills its place, so the key is the first 254 characters and Y.
TEST_F(KeyEntryTest, TwoHundredFiftySixthCharacterIgnoredUntilABackspaceFreesAPlace) {
  PtySession& session = Start(1);
  const std::string typed = TypedKey(255);
  // 255 echoes from column 17 of row 1: 64, 80, 80 and 31 on row 4.
  SendAndExpect(typed, 4, 31, kMask, 4, 32);
  EXPECT_EQ(CountOnScreen(session.Screen(), kMask), 255);
  // An ignored key leaves nothing on the screen to wait for; the Backspace sent next shows what
  // became of it.
  ASSERT_TRUE(session.Send("x"));
  // Had the x been kept, this Backspace would blank column 32 instead.
  SendAndExpect(pressed::kBackspace, 4, 31, " ", 4, 31);
  EXPECT_EQ(session.Screen().CellAt(4, 32).character, " ");
  SendAndExpect("y", 4, 31, kMask, 4, 32);
  EXPECT_EQ(CountOnScreen(session.Screen(), kMask), 255);
  EXPECT_EQ(session.Screen().BellCount(), 0);
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  ExpectEnciphered(Capitals(typed.substr(0, 254)) + "Y");
}

// The 745 characters beyond the limit are dropped without a mask or a bell, yet the carriage
// return behind them must still end the entry.
TEST_F(KeyEntryTest, PastedThousandCharactersKeepTheFirstTwoHundredFiftyFive) {
  PtySession& session = Start(1);
  const std::string pasted = TypedKey(1000);
  ASSERT_TRUE(session.Send(pasted + "\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(CountOnScreen(session.Screen(), kMask), 255);
  EXPECT_EQ(session.Screen().BellCount(), 0);
  ExpectEnciphered(Capitals(pasted.substr(0, 255)));
}

TEST_F(KeyEntryTest, KeysAreKeptOrIgnoredByTheirCodeAndNeverShown) {
  PtySession& session = Start(5);
  struct Keystroke {
    std::string keys;
    std::string kept;  // empty: ignored
  };
  const std::vector<Keystroke> keystrokes = {
      {"s", "S"},
      {"3", "3"},
      {"c", "C"},
      {"R", "R"},
      {" ", " "},
      {"~", "~"},
      {pressed::kTab, ""},
      {key::Ctrl('a'), ""},
      {key::Ctrl('g'), ""},
      {key::Ctrl('j'), ""},
      {key::Ctrl('k'), ""},
      {key::Ctrl('l'), ""},
      {pressed::kUp, ""},
      {pressed::kDown, ""},
      {pressed::kLeft, ""},
      {pressed::kRight, ""},
      {pressed::kHome, ""},
      {pressed::kEnd, ""},
      {pressed::kInsert, ""},
      {pressed::kDelete, ""},
      {pressed::kPageUp, ""},
      {pressed::kPageDown, ""},
      {key::Function(1), ""},
      {key::Function(5), ""},
      {key::Function(10), ""},
      {key::Function(12), ""},
      {key::Alt('x'), ""},
      {key::Alt('1'), ""},
      {"\x1b[Z", ""},
      {"€", ""},
      {pressed::kEscape, "\x1b"},
      {key::Ctrl('n'), "\x0e"},
      {key::Ctrl('z'), "\x1a"},
      {"\x1c", "\x1c"},
      {"é", "\x82"},
      {"ß", "\xe1"},
      {"b", "B"},
      {key::Ctrl('h'), ""},
      {"t", "T"},
  };
  std::string key;
  for (const Keystroke& keystroke : keystrokes) {
    ASSERT_TRUE(session.Send(keystroke.keys));
    if (keystroke.keys == pressed::kEscape) {
      // An Escape counts once nothing has followed it for a while.
      ASSERT_TRUE(session.WaitUntil([&](const VirtualTerminal& screen) {
        return CountOnScreen(screen, kMask) == static_cast<int>(key.size()) + 1;
      })) << session.Describe();
    }
    if (keystroke.keys == key::Ctrl('h')) {
      key.pop_back();
    } else {
      key += keystroke.kept;
    }
    // A key kept shows one more mask; after a key ignored, a q does.
    if (keystroke.kept.empty() && keystroke.keys != key::Ctrl('h')) {
      ASSERT_TRUE(session.Send("q"));
      key += "Q";
    }
    ASSERT_TRUE(session.WaitUntil([&](const VirtualTerminal& screen) {
      return CountOnScreen(screen, kMask) == static_cast<int>(key.size()) &&
             CursorAt(screen, 5, kKeyColumn + static_cast<int>(key.size()));
    })) << "after key "
        << (&keystroke - keystrokes.data()) << ": " << session.Describe();
  }
  ExpectRowCells(session.Screen(), 5, kKeyPrompt + std::string(key.size(), '*'));
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Output().find("s3cR"), std::string::npos);
  EXPECT_EQ(session.Output().find("S3CR"), std::string::npos);
  EXPECT_EQ(session.Screen().BellCount(), 0);
  ExpectEnciphered(key);
}

// An empty key leads to the refusal, an empty row and the question, four rows for each round: the
// second prompt is on row 5 and its question on row 8. Only o asks for the key again, and n ends
// the run with status 0.
TEST_F(KeyEntryTest, RetryQuestionTakesOnlySmallOAndN) {
  PtySession& session = Start(1);
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return CursorAt(screen, 4, 33); }))
      << session.Describe();
  ExpectRowCells(session.Screen(), 1, kKeyPrompt);
  ExpectRowCells(session.Screen(), 2, kNoKeyLine);
  ExpectRowCells(session.Screen(), 3, "");
  ExpectRowCells(session.Screen(), 4, kRetryQuestion);
  EXPECT_EQ(session.Screen().Shape(), CursorShape::Underline);
  EXPECT_TRUE(session.Screen().CursorVisible());

  // Escape goes out by itself, because an O directly behind it would read as the start of a
  // function key's sequence.
  ASSERT_TRUE(session.Type(pressed::kEscape, milliseconds{150}));
  ASSERT_TRUE(session.Send("ON\rx "));
  ASSERT_TRUE(session.Send(key::Function(1) + pressed::kBackspace + pressed::kUp));
  // Keys are taken in order, so the o is read after every key ignored.
  ASSERT_TRUE(session.Send("o"));
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) {
    return screen.Row(5).rfind(kKeyPrompt, 0) == 0 && CursorAt(screen, 5, kKeyColumn);
  })) << session.Describe();
  ExpectRowCells(session.Screen(), 4, kRetryQuestion + "o");
  ExpectRowCells(session.Screen(), 5, kKeyPrompt);

  // A field typed and erased again is empty too.
  ASSERT_TRUE(session.Send("k" + pressed::kBackspace + "\r"));
  // Column 33 of row 8 is the same place in the question as on row 4, one round further down.
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return CursorAt(screen, 8, 33); }))
      << session.Describe();
  ExpectRowCells(session.Screen(), 5, kKeyPrompt);
  ExpectRowCells(session.Screen(), 6, kNoKeyLine);
  ExpectRowCells(session.Screen(), 7, "");
  ExpectRowCells(session.Screen(), 8, kRetryQuestion);
  // The capital N is ignored and leaves no echo, so the row ends in a single n.
  ASSERT_TRUE(session.Send("Nn"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  ExpectRowCells(session.Screen(), 8, kRetryQuestion + "n");
  // Nothing may follow the refusal: no gauge and no report.
  for (int row = 9; row <= kRows; ++row) EXPECT_EQ(session.Screen().TrimmedRow(row), "") << "row " << row;
  EXPECT_EQ(session.Screen().BellCount(), 0);
  EXPECT_TRUE(LineModeGivenBack(session));
  ExpectFileUnchanged();
}

// Expects status 130, the shell's value for a process ended by SIGINT. The two characters already
// typed must not count as a key, and line mode and cursor have to be restored on this way out too.
TEST_F(KeyEntryTest, CtrlCEndsTheRunAsTheInterruptSignalDoes) {
  PtySession& session = Start(1);
  ASSERT_TRUE(session.Send("ab"));
  ASSERT_TRUE(session.Send(key::Ctrl('c')));
  EXPECT_EQ(session.WaitForExit(), 128 + SIGINT) << session.Describe();
  EXPECT_TRUE(LineModeGivenBack(session));
  EXPECT_TRUE(session.Screen().CursorVisible());
  ExpectFileUnchanged();
}

TEST_F(KeyEntryTest, WaitingAtThePromptUsesLittleProcessorTime) {
  PtySession& session = Start(1);
  const long before = CpuTicks(session.Pid());
  // Two seconds of nothing typed.
  session.WaitForQuiet(milliseconds{2000}, milliseconds{5000});
  // Read while the program still waits, which the next check confirms; after an exit the figure
  // would say nothing about waiting.
  const long after = CpuTicks(session.Pid());
  ASSERT_TRUE(!session.ExitStatus().has_value()) << session.Describe();
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  // A quarter of a second in two seconds is an eighth of one processor. At 100 ticks per second
  // the limit is 25, which a loop that polls without sleeping would soon pass.
  EXPECT_LT(after - before, ticksPerSecond / 4) << "ticks used in two seconds: " << after - before;
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_TRUE(session.WaitForText(4, kRetryQuestion)) << session.Describe();
  ASSERT_TRUE(session.Send("n"));
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
}

// The program in the terminal with its standard input from a pipe, as
// `printf '%s' input | zem data.txt` runs it.
SessionOptions PipedIntoTheProgram(const TempDir& dir, const std::string& input) {
  SessionOptions options;
  // The arguments after the script become $0 and $1, so program path and input need no quoting
  // inside it. printf '%s' adds no line feed, which lets a test end the input in the middle of a
  // key. The pipeline's status is that of its last command, the program.
  options.argv = {"/bin/sh", "-c", "printf '%s' \"$1\" | \"$0\" data.txt", ZEM_BINARY, input};
  options.workingDirectory = dir.Path();
  return options;
}

// Only standard input is a pipe here, so masks and report still reach the terminal. The 300 in the
// report is the length given to kDataContent; change the two together.
TEST(PipedKeyScreenTest, EchoedKeyIsReadToItsLineFeedAndTheReportFollows) {
  TempDir dir;
  WriteFile(dir.Path() / kDataName, kDataContent);
  PtySession session(PipedIntoTheProgram(dir, "clef\n"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  ASSERT_TRUE(session.WaitForScreenText(kKeyPrompt + "****")) << session.Describe();
  EXPECT_TRUE(session.WaitForScreenText("Nombre d'octets Crypt\u00e9s: 300")) << session.Describe();
  ExpectEncipheredWith(kDataContent, ReadFile(dir.Path() / kDataName), "CLEF");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{kDataName});
}

// A key counts only once its line end has been read. The two characters before the end of the
// input are masked but then discarded: status 1, and the file stays as it was.
TEST(PipedKeyScreenTest, InputEndingInsideTheKeySaysThatNoKeyWasRead) {
  TempDir dir;
  WriteFile(dir.Path() / kDataName, kDataContent);
  PtySession session(PipedIntoTheProgram(dir, "a1"));
  ASSERT_EQ(session.WaitForExit(), 1) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  // The shell starts the program, so the prompt's row is searched for instead of assumed. The loop
  // stops at kRows when nothing matches, and the assertion below then fails before later rows are
  // looked at.
  int row = 1;
  while (row < kRows && screen.TrimmedRow(row) != kKeyPrompt + "**") ++row;
  ASSERT_LT(row, kRows) << session.Describe();
  ExpectRowCells(screen, row + 1, kInputEndedLine);
  EXPECT_TRUE(CursorAt(screen, row + 2, 1)) << session.Describe();
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_EQ(ReadFile(dir.Path() / kDataName), kDataContent);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{kDataName});
}

// In both ways of input the two UTF-8 bytes of é must become the single key byte 0x82. Taken as
// two bytes they would change the key's length and with it the whole file.
TEST_F(KeyEntryTest, PipedAccentedKeyEnciphersAsTheTypedOne) {
  PtySession& session = Start(1);
  ASSERT_TRUE(session.Type("a\u00e9\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  ExpectEnciphered("A\x82");

  // A second directory keeps the file enciphered by the typed key intact for the comparison at the
  // end.
  TempDir piped;
  WriteFile(piped.Path() / kDataName, kDataContent);
  PipeOptions options;
  options.argv = {ZEM_BINARY, kDataName};
  options.workingDirectory = piped.Path();
  options.input = "a\u00e9\n";
  const PipeResult result = PipeRun(options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(piped.Path() / kDataName), ReadFile(dir_.Path() / kDataName));
}

// Standard input from a file or a pipe: its characters are the keystrokes.
struct PipedKeyCase {
  const char* label;
  std::string input;
  int status;
  std::string out;       // what the program writes, or its start when a key is kept
  std::string key;       // empty: the file stays as it was
  // The default lets the cases without a refusal leave it out, and the test then requires standard
  // error to be empty.
  std::string err = "";  // its refusals
};

// GoogleTest finds this overload through the argument's namespace and names a failing case by its
// label instead of dumping the struct.
void PrintTo(const PipedKeyCase& piped, std::ostream* out) { *out << piped.label; }

class PipedKeyTest : public ::testing::TestWithParam<PipedKeyCase> {};

TEST_P(PipedKeyTest, BytesAreTheKeystrokes) {
  const PipedKeyCase& piped = GetParam();
  TempDir dir;
  WriteFile(dir.Path() / kDataName, kDataContent);
  PipeOptions options;
  options.argv = {ZEM_BINARY, kDataName};
  options.workingDirectory = dir.Path();
  options.input = piped.input;
  const PipeResult result = PipeRun(options);
  EXPECT_EQ(result.status, piped.status) << result.out << result.err;
  EXPECT_EQ(result.err, piped.err);
  // An empty expected key means that nothing was enciphered, so the output can be compared in
  // full. With a key, the gauge and report follow the expected start, and only that start is
  // compared.
  if (piped.key.empty()) {
    EXPECT_EQ(result.out, piped.out);
    EXPECT_EQ(ReadFile(dir.Path() / kDataName), kDataContent);
  } else {
    EXPECT_EQ(result.out.substr(0, piped.out.size()), piped.out);
    ExpectEncipheredWith(kDataContent, ReadFile(dir.Path() / kDataName), piped.key);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{kDataName});
}

// The refusal of an empty key and the end of the input are on standard error.
const std::string kQuestionRows = kKeyPrompt + "\n\n" + kRetryQuestion;
// Not part of the expected standard output: that holds the prompt, an empty row and the question,
// with the refusal between them on the other stream.
const std::string kNoKey = kNoKeyLine + "\n";
const std::string kInputEnded = kInputEndedLine + "\n";

// Status 1 means that the input ran out before a key or an answer was complete; answering n gives
// 0. In "\r\n" the carriage return ends an empty key and the line feed is ignored at the question,
// where the input then ends, so both refusals appear. In "a\xE9z" the byte E9 opens a UTF-8
// sequence that z cannot continue: E9 is dropped, z is kept, and the key is AZ. É and é keep
// separate codes, 0x90 and 0x82, because folding covers a to z only.
INSTANTIATE_TEST_SUITE_P(
    Input, PipedKeyTest,
    ::testing::Values(PipedKeyCase{"ThreeLettersAndCarriageReturn", "abc\r", 0, kKeyPrompt + "***\n", "ABC"},
                      PipedKeyCase{"LineFeedAfterTheCarriageReturn", "a1b\r\n", 0, kKeyPrompt + "***\n", "A1B"},
                      // echo a1b | zem data.txt
                      PipedKeyCase{"LineFeedEndsTheKey", "a1b\n", 0, kKeyPrompt + "***\n", "A1B"},
                      PipedKeyCase{"LineFeedEndsTheKeyBeforeTheRest", "a\n1b\r", 0, kKeyPrompt + "*\n", "A"},
                      PipedKeyCase{"BlanksAndSlashesBelongToTheKey", "a b/c\n", 0, kKeyPrompt + "*****\n", "A B/C"},
                      PipedKeyCase{"Utf8Letters", "\u00e9\u00c9\u00df\n", 0, kKeyPrompt + "***\n", "\x82\x90\xE1"},
                      PipedKeyCase{"CharacterWithoutCodePage437Form", "a\u20acb\n", 0, kKeyPrompt + "**\n", "AB"},
                      PipedKeyCase{"Latin1ByteIsNoCharacter", "a\xE9z\n", 0, kKeyPrompt + "**\n", "AZ"},
                      PipedKeyCase{"RetryAnsweredYes", "\rON o" + std::string("a1b\r"), 0,
                                   kQuestionRows + "o\n" + kKeyPrompt + "***\n", "A1B", kNoKey},
                      PipedKeyCase{"EmptyLineThenRetryAnsweredYes", "\n\no" + std::string("a1b\n"), 0,
                                   kQuestionRows + "o\n" + kKeyPrompt + "***\n", "A1B", kNoKey},
                      PipedKeyCase{"RetryAnsweredNo", "\rn", 0, kQuestionRows + "n\n", "", kNoKey},
                      PipedKeyCase{"Empty", "", 1, kKeyPrompt + "\n", "", kInputEnded},
                      PipedKeyCase{"EndsInsideTheKey", "a1b", 1, kKeyPrompt + "***\n", "", kInputEnded},
                      PipedKeyCase{"EndsInsideACharacter", "\xC3", 1, kKeyPrompt + "\n", "", kInputEnded},
                      PipedKeyCase{"EndsAtTheQuestion", "\rO", 1, kQuestionRows + "\n", "", kNoKey + kInputEnded},
                      PipedKeyCase{"EndsAfterAnEmptyLine", "\r\n", 1, kQuestionRows + "\n", "", kNoKey + kInputEnded}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zem::test
