// The terminal the program shares with the shell and the programs before and
// after it: keys typed ahead, a run in the background, signals the caller
// ignored, a terminal that goes away or stops its output, a cursor hidden
// before the run and a window narrowed during it. Each run notes the
// terminal's modes (stty -g) before and after the program.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kKey = "clef";
const std::string kBigFile = "GROS.BIN";
constexpr std::size_t kBigChunks = 200;  // 200 MiB: the gauge stays up long enough to be caught
const std::string kSmallFile = "DONNEES.TXT";
constexpr std::size_t kSmallLength = 5000;
// The program's run in a script: the terminal's modes are noted before and
// after it, and its status; `then` is the next program.
std::string NotedRun(const std::string& arguments, const std::string& then = "") {
  return "stty -g > before\n\"$ZEM\" " + arguments + "\nstatus=$?\nstty -g > after\necho $status > status\n" + then;
}
// The next program reads at most five keys, for at most a second.
const std::string kNextProgramReads = "bash -c 'IFS= read -r -t 1 -n 5 w; printf \"lu:[%s]\\n\" \"$w\"'\n";

class SharedTerminalTest : public ::testing::Test {
 protected:
  fs::path At(const std::string& name) const { return dir_.Path() / name; }

  PtySession& RunScript(const std::string& script, SessionOptions options = {}) {
    WriteFile(At("run.sh"), script);
    options.argv = {"sh", "run.sh"};
    options.workingDirectory = dir_.Path();
    options.environment["ZEM"] = ZEM_BINARY;
    options.environment["COMSPEC"] = std::nullopt;
    session_.emplace(options);
    return *session_;
  }

  // An interactive shell with job control, at its prompt.
  PtySession& Shell() {
    SessionOptions options;
    options.argv = {"bash", "--norc", "--noprofile", "-i"};
    options.workingDirectory = dir_.Path();
    options.environment = {{"PS1", "$ "}, {"ZEM", ZEM_BINARY}, {"HISTFILE", "/dev/null"}, {"COMSPEC", std::nullopt}};
    session_.emplace(options);
    EXPECT_TRUE(AtShellPrompt()) << session_->Describe();
    return *session_;
  }

  bool AtShellPrompt() {
    return session_->WaitUntil([](const VirtualTerminal& screen) {
      return screen.TrimmedRow(screen.CursorRow()) == "$" && screen.CursorColumn() == 3;
    });
  }

  // The script has ended: its status file holds the program's status.
  std::optional<int> NotedStatus() const {
    std::string status = ReadFile(At("status"));
    if (status.empty()) return std::nullopt;
    return std::stoi(status);
  }

  void ExpectModesGivenBack() const {
    const std::string before = ReadFile(At("before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(ReadFile(At("after")), before);
  }

  // The small file, enciphered with the key, by its digest.
  void ExpectSmallFileEnciphered(const std::string& key) const {
    EXPECT_EQ(FileDigest(At(kSmallFile)), Digest(Enciphered(SampleContent(kSmallLength), key)));
    EXPECT_FALSE(fs::exists(At(kWorkFile)));
  }

  void ExpectBigFile(const PatternFile& pattern, PatternFile::State state) const {
    EXPECT_EQ(pattern.Classify(At(kBigFile)), state) << "the file is " << StateName(pattern.Classify(At(kBigFile)));
  }

  // The gauge is up.
  bool GaugeShown() {
    return session_->WaitForScreenText("Cryptage en cours: ", seconds{30}) && session_->WaitForScreenText(" %");
  }

  TempDir dir_;
  std::optional<PtySession> session_;
};

// After the gauge's row: an empty row, the byte count, the time line unless
// the run took less than a second, then the next program's row.
void ExpectReportThen(const std::vector<std::string>& rows, std::size_t gauge, std::uint64_t length,
                      const std::string& next) {
  ASSERT_LT(gauge + 3, rows.size());
  EXPECT_NE(rows[gauge].find("100 %"), std::string::npos) << rows[gauge];
  EXPECT_EQ(rows[gauge + 1], "");
  EXPECT_EQ(rows[gauge + 2], "Nombre d'octets Crypt\u00e9s: " + std::to_string(length));
  std::size_t nextRow = gauge + 3;
  if (rows[nextRow].rfind("Temps de cryptage:", 0) == 0) ++nextRow;
  ASSERT_LT(nextRow, rows.size());
  EXPECT_EQ(rows[nextRow], next);
}

std::vector<std::string> ScrollbackAndScreen(const VirtualTerminal& screen) {
  std::vector<std::string> rows = screen.Scrollback();
  for (int row = 1; row <= kRows; ++row) rows.push_back(screen.TrimmedRow(row));
  return rows;
}

std::vector<std::size_t> GaugeRows(const std::vector<std::string>& rows) {
  std::vector<std::size_t> gauges;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("Cryptage en cours") != std::string::npos) gauges.push_back(i);
  }
  return gauges;
}

// The shell's line mode turned each Enter typed while the program started
// into a line feed; the prompt and the field take it for Enter all the same.
TEST_F(SharedTerminalTest, EntersTypedWhileTheProgramStartsAreEnter) {
  WriteFile(At("data.bin"), SampleContent(kSmallLength));
  PtySession& session = RunScript(NotedRun(""));
  ASSERT_TRUE(session.Send("data.bin\rxy\r"));
  ASSERT_TRUE(session.WaitForExit()) << session.Describe();
  EXPECT_EQ(NotedStatus(), 0) << session.Describe();
  EXPECT_EQ(FileDigest(At("data.bin")), Digest(Enciphered(SampleContent(kSmallLength), "xy")));
  EXPECT_NE(session.Screen().Text().find(kFilePrompt + "data.bin"), std::string::npos) << session.Describe();
  EXPECT_NE(session.Screen().Text().find(kKeyPrompt + "**"), std::string::npos) << session.Describe();
  ExpectModesGivenBack();
  EXPECT_TRUE(session.Screen().CursorVisible());
}

// What is typed during the gauge is neither echoed nor read: it is the next
// program's, and the gauge and the report stay where they are.
TEST_F(SharedTerminalTest, KeysTypedDuringTheGaugeAreUnseenAndLeftForTheNextProgram) {
  const PatternFile pattern(kBigChunks, kKey);
  pattern.Write(At(kBigFile));
  PtySession& session = RunScript(NotedRun(kBigFile + " " + kKey, "IFS= read -r w\nprintf 'lu:[%s]\\n' \"$w\"\n"));
  ASSERT_TRUE(GaugeShown()) << session.Describe();
  ASSERT_TRUE(session.Type("suite\r"));
  ASSERT_EQ(session.WaitForExit(seconds{120}), 0) << session.Describe();
  EXPECT_EQ(NotedStatus(), 0);
  ExpectBigFile(pattern, PatternFile::State::kTransformed);
  ExpectModesGivenBack();

  const VirtualTerminal& screen = session.Screen();
  std::string text = screen.Text();
  EXPECT_EQ(text.find("suite"), text.find("lu:[suite]") + 4) << session.Describe();
  EXPECT_EQ(text.find("suite", text.find("lu:[suite]") + 5), std::string::npos) << session.Describe();
  const std::vector<std::string> rows = ScrollbackAndScreen(screen);
  const std::vector<std::size_t> gauges = GaugeRows(rows);
  ASSERT_EQ(gauges.size(), 1U) << session.Describe();
  ExpectReportThen(rows, gauges[0], pattern.Size(), "lu:[suite]");
  if (HasFailure()) ADD_FAILURE() << session.Describe();
  EXPECT_TRUE(screen.CursorVisible());
}

// The terminal's answer to the cursor question comes late over a slow link,
// or keys are typed right after it: the answer is never echoed or left for the
// next program, and nothing typed after it is read.
struct AnswerCase {
  const char* name;
  int answerAfterMs;  // after the question
  const char* typedAfterAnswer;
  const char* nextProgramReads;
};

void PrintTo(const AnswerCase& value, std::ostream* out) { *out << value.name; }

class CursorAnswerTest : public SharedTerminalTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CursorAnswerTest, AnswerIsTakenAndNothingAfterIt) {
  const AnswerCase& answer = GetParam();
  WriteFile(At(kSmallFile), SampleContent(kSmallLength));
  SessionOptions options;
  options.holdReplies = true;
  PtySession& session = RunScript(NotedRun(kSmallFile + " " + kKey, kNextProgramReads), options);
  ASSERT_TRUE(PollUntil(session, [&] { return session.Output().find("\x1b[6n") != std::string::npos; }))
      << session.Describe();
  const auto asked = std::chrono::steady_clock::now();
  PollUntil(session, [&] { return std::chrono::steady_clock::now() - asked >= milliseconds{answer.answerAfterMs}; });
  session.ReleaseReplies(answer.typedAfterAnswer);
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(NotedStatus(), 0);
  ExpectSmallFileEnciphered(kKey);
  ExpectModesGivenBack();
  const std::string text = session.Screen().Text();
  EXPECT_NE(text.find(std::string("lu:[") + answer.nextProgramReads + "]"), std::string::npos) << session.Describe();
  EXPECT_EQ(text.find("^["), std::string::npos) << session.Describe();
  EXPECT_EQ(text.find("1R"), std::string::npos) << session.Describe();
  EXPECT_TRUE(session.Screen().CursorVisible());
}

const AnswerCase kAnswerCases[] = {
    // Past the program's wait of 200 ms, well within the second it waits at the end.
    {"AnswerAfterTheWait", 250, "", ""},
    {"KeysRightAfterTheAnswer", 0, "suite\r", "suite"},
};

INSTANTIATE_TEST_SUITE_P(Answers, CursorAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// A run in the background that needs no key changes no mode and asks
// nothing, so the system lets it run to its end.
TEST_F(SharedTerminalTest, BackgroundRunThatNeedsNoKeyRunsToItsEnd) {
  WriteFile(At(kSmallFile), SampleContent(kSmallLength));
  PtySession& shell = Shell();
  ASSERT_TRUE(shell.Type("stty -g > before; \"$ZEM\" " + kSmallFile + " " + kKey +
                         " & wait $!; echo \"status:$?\"; stty -g > after\r"));
  ASSERT_TRUE(shell.WaitForScreenText("status:")) << shell.Describe();
  ASSERT_TRUE(AtShellPrompt()) << shell.Describe();
  EXPECT_NE(shell.Screen().Text().find("status:0"), std::string::npos) << shell.Describe();
  EXPECT_EQ(shell.Output().find("\x1b[6n"), std::string::npos) << "a question from the background";
  ExpectSmallFileEnciphered(kKey);
  ExpectModesGivenBack();
  EXPECT_TRUE(shell.Screen().CursorVisible());
  ASSERT_TRUE(shell.Type("exit\r"));
  EXPECT_TRUE(shell.WaitForExit()) << shell.Describe();
}

// One that needs a key is stopped when it reads it, like any program reading
// from the background; brought to the foreground it draws its console again
// and reads the key masked.
TEST_F(SharedTerminalTest, BackgroundRunThatNeedsAKeyWaitsForTheForeground) {
  WriteFile(At(kSmallFile), SampleContent(kSmallLength));
  PtySession& shell = Shell();
  // The shell tells of the stop at once.
  ASSERT_TRUE(shell.Type("set -b; stty -g > before; \"$ZEM\" " + kSmallFile + " &\r"));
  ASSERT_TRUE(shell.WaitForScreenText("Stopped")) << shell.Describe();
  ASSERT_TRUE(shell.WaitForQuiet(milliseconds{200}));
  ASSERT_TRUE(shell.Type("\rfg\r"));
  ASSERT_TRUE(shell.WaitUntil([](const VirtualTerminal& screen) {
    return screen.Row(screen.CursorRow()).rfind(kKeyPrompt, 0) == 0 && screen.CursorColumn() == kKeyColumn;
  })) << shell.Describe();
  ASSERT_TRUE(WaitForRawMode(shell));
  ASSERT_TRUE(shell.Type("1234\r"));
  ASSERT_TRUE(shell.WaitForScreenText("Nombre d'octets")) << shell.Describe();
  ASSERT_TRUE(AtShellPrompt()) << shell.Describe();
  EXPECT_NE(shell.Screen().Text().find(kKeyPrompt + "****"), std::string::npos) << shell.Describe();
  EXPECT_EQ(shell.Screen().Text().find("1234"), std::string::npos) << shell.Describe();
  ASSERT_TRUE(shell.Type("stty -g > after\r"));
  ASSERT_TRUE(AtShellPrompt()) << shell.Describe();
  ExpectSmallFileEnciphered("1234");
  ExpectModesGivenBack();
  EXPECT_TRUE(shell.Screen().CursorVisible());
  ASSERT_TRUE(shell.Type("exit\r"));
  EXPECT_TRUE(shell.WaitForExit()) << shell.Describe();
}

// Under nohup the hang-up that closes the terminal is ignored: the run goes on
// to its end.
TEST_F(SharedTerminalTest, HangUpIgnoredUnderNohupLetsTheRunEnd) {
  const PatternFile pattern(kBigChunks, kKey);
  pattern.Write(At(kBigFile));
  SessionOptions options;
  options.argv = {"nohup", ZEM_BINARY, kBigFile, kKey};
  options.workingDirectory = dir_.Path();
  PtySession& session = session_.emplace(options);
  ASSERT_TRUE(PollUntil(
      session, [&] { return fs::exists(At(kWorkFile)) && fs::file_size(At(kWorkFile)) > 0; }, seconds{30}))
      << session.Describe();
  // The program's standard input is not the terminal here: it changed no mode.
  EXPECT_TRUE(LineModeGivenBack(session));
  session.HangUp();
  ASSERT_EQ(session.WaitForExit(seconds{120}), 0) << session.Describe();
  ExpectBigFile(pattern, PatternFile::State::kTransformed);
  EXPECT_FALSE(fs::exists(At(kWorkFile)));
  EXPECT_NE(ReadFile(At("nohup.out")).find("Nombre d'octets Crypt\u00e9s: " + std::to_string(pattern.Size())),
            std::string::npos);
}

// A shell without job control starts its background jobs with Ctrl+C ignored:
// the Ctrl+C that ends the shell leaves the run to its end.
TEST_F(SharedTerminalTest, CtrlCIgnoredForABackgroundJobLetsTheRunEnd) {
  const PatternFile pattern(kBigChunks, kKey);
  pattern.Write(At(kBigFile));
  PtySession& shell = Shell();
  ASSERT_TRUE(
      shell.Type("stty -g > before; sh -c '(\"$ZEM\" " + kBigFile + " " + kKey + "; echo $? > status) & wait'\r"));
  ASSERT_TRUE(GaugeShown()) << shell.Describe();
  ASSERT_TRUE(shell.Send(key::Ctrl('c')));
  ASSERT_TRUE(PollUntil(
      shell, [&] { return NotedStatus().has_value(); }, seconds{120}))
      << shell.Describe();
  EXPECT_EQ(NotedStatus(), 0);
  ExpectBigFile(pattern, PatternFile::State::kTransformed);
  EXPECT_FALSE(fs::exists(At(kWorkFile)));
  ASSERT_TRUE(shell.Type("\rstty -g > after\r"));
  ASSERT_TRUE(PollUntil(shell, [&] { return !ReadFile(At("after")).empty(); })) << shell.Describe();
  ExpectModesGivenBack();
  EXPECT_TRUE(shell.Screen().CursorVisible());
  ASSERT_TRUE(shell.Type("exit\r"));
  EXPECT_TRUE(shell.WaitForExit()) << shell.Describe();
}

// A terminal that is not the program's controlling one sends no hang-up when
// it goes away: its input ends, and so does the run, at either prompt.
struct GoneCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string prompt;
  int status;
};

void PrintTo(const GoneCase& value, std::ostream* out) { *out << value.name; }

class TerminalGoneTest : public SharedTerminalTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(TerminalGoneTest, TerminalThatGoesAwayEndsTheRun) {
  const GoneCase& gone = GetParam();
  WriteFile(At(kSmallFile), SampleContent(kSmallLength));
  SessionOptions options;
  options.argv = {ZEM_BINARY};
  options.argv.insert(options.argv.end(), gone.arguments.begin(), gone.arguments.end());
  options.workingDirectory = dir_.Path();
  options.controllingTerminal = false;
  PtySession& session = session_.emplace(options);
  ASSERT_TRUE(session.WaitForScreenText(TrimTrailingBlanks(gone.prompt))) << session.Describe();
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Type("DON"));
  session.HangUp();
  ASSERT_EQ(session.WaitForExit(seconds{5}), gone.status) << "the run goes on without a terminal";
  EXPECT_EQ(FileDigest(At(kSmallFile)), Digest(SampleContent(kSmallLength)));
  EXPECT_FALSE(fs::exists(At(kWorkFile)));
}

const GoneCase kGoneCases[] = {
    {"AtTheFilePrompt", {}, kFilePrompt, 62},
    {"AtTheKeyPrompt", {kSmallFile}, kKeyPrompt, 1},
};

INSTANTIATE_TEST_SUITE_P(Gone, TerminalGoneTest, ::testing::ValuesIn(kGoneCases),
                         [](const ::testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

// SIGTERM while the terminal's output is stopped (Ctrl+S): the terminal gets
// what it can take without waiting, its modes come back, and the run ends.
TEST_F(SharedTerminalTest, SigtermWhileOutputIsStoppedEndsTheRunAtOnce) {
  const PatternFile pattern(kBigChunks, kKey);
  pattern.Write(At(kBigFile));
  SessionOptions options;
  options.argv = {"sh", "-c", "stty -g > before; exec \"$0\" \"$@\"", ZEM_BINARY, kBigFile, kKey};
  options.workingDirectory = dir_.Path();
  PtySession& session = session_.emplace(options);
  ASSERT_TRUE(GaugeShown()) << session.Describe();
  ASSERT_TRUE(session.Send(key::Ctrl('s')));
  // Long enough for the next refresh of the gauge to wait on the terminal.
  session.WaitForQuiet(milliseconds{500}, seconds{2});
  session.Signal(SIGTERM);
  ASSERT_EQ(session.WaitForExit(seconds{5}), 128 + SIGTERM) << session.Describe();
  // Its output stopped, the terminal could take neither the cursor nor the
  // colours back; its modes are as they were.
  EXPECT_EQ(session.SttySettings(), ReadFile(At("before")));
  ExpectBigFile(pattern, PatternFile::State::kOriginal);
}

// A cursor hidden before the program started shows at each prompt, and is
// visible when the terminal is given back.
struct HiddenCursorCase {
  const char* name;
  std::string arguments;
  std::string prompt;
  std::string typed;
};

void PrintTo(const HiddenCursorCase& value, std::ostream* out) { *out << value.name; }

class HiddenCursorTest : public SharedTerminalTest, public ::testing::WithParamInterface<HiddenCursorCase> {};

TEST_P(HiddenCursorTest, CursorHiddenBeforeTheRunShowsAtThePrompt) {
  const HiddenCursorCase& hidden = GetParam();
  WriteFile(At(kSmallFile), SampleContent(kSmallLength));
  SessionOptions options;
  options.screenBefore = "\x1b[?25l";
  PtySession& session = RunScript(NotedRun(hidden.arguments), options);
  ASSERT_TRUE(session.WaitForScreenText(TrimTrailingBlanks(hidden.prompt))) << session.Describe();
  EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return screen.CursorVisible(); }))
      << session.Describe();
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Type(hidden.typed));
  ASSERT_TRUE(session.WaitForExit()) << session.Describe();
  EXPECT_EQ(NotedStatus(), 0);
  ExpectModesGivenBack();
  EXPECT_TRUE(session.Screen().CursorVisible());
  if (hidden.arguments.empty()) {
    EXPECT_EQ(FileDigest(At(kSmallFile)), Digest(SampleContent(kSmallLength)));
  } else {
    ExpectSmallFileEnciphered("1234");
  }
}

const HiddenCursorCase kHiddenCursorCases[] = {
    {"FilePrompt", "", kFilePrompt, "\r"},
    {"KeyField", kSmallFile, kKeyPrompt, "1234\r"},
};

INSTANTIATE_TEST_SUITE_P(HiddenCursor, HiddenCursorTest, ::testing::ValuesIn(kHiddenCursorCases),
                         [](const ::testing::TestParamInfo<HiddenCursorCase>& info) { return info.param.name; });

// Narrowed below 80 columns during the gauge, the terminal gets the rest of
// the run as plain rows: one gauge in its final state, the report under it,
// and the next program's output on a row of its own.
TEST_F(SharedTerminalTest, NarrowedDuringTheGaugeTheRestIsPlainRows) {
  const PatternFile pattern(kBigChunks, kKey);
  pattern.Write(At(kBigFile));
  PtySession& session = RunScript(NotedRun(kBigFile + " " + kKey, "echo fin\n"));
  ASSERT_TRUE(GaugeShown()) << session.Describe();
  session.Resize(kRows, 60);
  ASSERT_EQ(ReadFile(At("status")), "") << "the run had ended before the window was narrowed";
  ASSERT_EQ(session.WaitForExit(seconds{120}), 0) << session.Describe();
  EXPECT_EQ(NotedStatus(), 0);
  ExpectBigFile(pattern, PatternFile::State::kTransformed);
  ExpectModesGivenBack();

  const VirtualTerminal& screen = session.Screen();
  const std::vector<std::string> rows = ScrollbackAndScreen(screen);
  const std::vector<std::size_t> gauges = GaugeRows(rows);
  ASSERT_EQ(gauges.size(), 1U) << session.Describe();
  ExpectReportThen(rows, gauges[0], pattern.Size(), "fin");
  if (HasFailure()) ADD_FAILURE() << session.Describe();
  // The final gauge and the report come as plain rows, after the last sequence.
  const std::string output = session.Output();
  const std::size_t lastSequence = output.rfind('\x1b');
  ASSERT_NE(lastSequence, std::string::npos);
  EXPECT_NE(output.find(kGaugeLabel, lastSequence), std::string::npos) << output.substr(lastSequence);
  EXPECT_NE(output.find("Nombre d'octets", lastSequence), std::string::npos) << output.substr(lastSequence);
  EXPECT_TRUE(screen.CursorVisible());
}

}  // namespace
}  // namespace zem::test
