/*
 * Checks the harness against programs whose output is known in advance: shell one-liners, common
 * tools and the probe program. A terminal test builds SessionOptions, starts a PtySession, waits
 * for text, a screen state or the exit, and then reads cells, pen, scrollback, terminal modes or
 * raw bytes. Where a program must be caught in mid-run, the script blocks on read or the probe
 * prints "ready", and the test waits for that state before it sends anything. The PipeRun tests
 * instead make one blocking call and inspect the returned streams and status.
 */
#include "pty_harness.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zem::test {
namespace {

// The script is a single argument to sh -c, so the shell does all the quoting. Octal escapes such
// as \033 in the raw strings reach its printf undecoded and become bytes there.
SessionOptions Shell(std::string script) { return SessionOptions{.argv = {"/bin/sh", "-c", std::move(script)}}; }

// Arguments hold only what follows the program name; the probe's path is put in front as argv[0].
SessionOptions Probe(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ZEM_PTY_PROBE);
  return SessionOptions{.argv = std::move(arguments)};
}

TEST(VirtualTerminal, AnswersCursorPositionQueryCountingFromOne) {
  VirtualTerminal terminal;
  // The first sequence moves the cursor to row 3, column 7 and the second asks where it is. The
  // second TakeReplies below must be empty because taking the replies also clears them.
  terminal.Feed("\x1b[3;7H\x1b[6n");
  EXPECT_EQ(terminal.TakeReplies(), "\x1b[3;7R");
  EXPECT_EQ(terminal.TakeReplies(), "");
}

TEST(VirtualTerminal, RejectsCellsOffTheScreen) {
  VirtualTerminal terminal;
  // Row 26 is one past the last, and 0 is below the first because positions count from one. Row
  // makes the same check with column 1.
  EXPECT_THROW(terminal.CellAt(26, 1), std::out_of_range);
  EXPECT_THROW(terminal.CellAt(1, 0), std::out_of_range);
  EXPECT_THROW(terminal.Row(0), std::out_of_range);
}

TEST(PtySession, PrintedTextLandsInCellsWithItsSgrColours) {
  PtySession session(Shell(R"(printf '\033[37mgrey\033[32mgreen\033[44mblue\033[0m plain')"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  // Columns run grey 1-4, green 5-9, blue 10-13, a space at 14, plain from 15. SGR 44 sets only
  // the background, so "blue" keeps the green foreground, index 2, over background 4. The reset
  // comes before the space, so "plain" is wholly default.
  EXPECT_EQ(screen.TrimmedRow(1), "greygreenblue plain");
  // Row keeps trailing blanks. Its size is in bytes and equals 80 only because this row is all
  // ASCII.
  EXPECT_EQ(screen.Row(1).size(), 80U);

  const Cell grey = screen.CellAt(1, 1);
  EXPECT_EQ(grey.character, "g");
  EXPECT_EQ(grey.foreground, Colour::Indexed(7));
  EXPECT_EQ(grey.background, Colour::Default());
  EXPECT_EQ(screen.CellAt(1, 5).foreground, Colour::Indexed(2));
  const Cell blue = screen.CellAt(1, 10);
  EXPECT_EQ(blue.character, "b");
  EXPECT_EQ(blue.foreground, Colour::Indexed(2));
  EXPECT_EQ(blue.background, Colour::Indexed(4));
  const Cell plain = screen.CellAt(1, 15);
  EXPECT_EQ(plain.character, "p");
  EXPECT_TRUE(plain.IsDefault());
}

TEST(PtySession, Utf8CharactersTakeOneCellEach) {
  // The octal bytes are é in two bytes and █ in three. Counted by character they land in columns 4
  // and 6, with the space at 5 and the exclamation mark at 7; counted by byte, the later columns
  // would shift.
  PtySession session(Shell(R"(printf 'caf\303\251 \342\226\210!')"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(1), "café █!");
  EXPECT_EQ(session.Screen().CellAt(1, 4).character, "é");
  EXPECT_EQ(session.Screen().CellAt(1, 6).character, "█");
  EXPECT_EQ(session.Screen().CellAt(1, 7).character, "!");
}

TEST(PtySession, TerminalIsTwentyFiveRowsByEightyColumns) {
  // stty asks the kernel for the window size, so this checks what a program is told, not the
  // reader's own dimensions.
  PtySession session(Shell("stty size"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(1), "25 80");
}

TEST(PtySession, CursorFollowsCursorMoves) {
  PtySession session(Shell(R"(printf '\033[5;10Hxy\033[12;3H')"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().CursorRow(), 12);
  EXPECT_EQ(session.Screen().CursorColumn(), 3);
  EXPECT_EQ(session.Screen().CellAt(5, 10).character, "x");
  EXPECT_EQ(session.Screen().CellAt(5, 11).character, "y");
}

TEST(PtySession, CursorVisibilityFollowsShowAndHide) {
  // Each read holds the script so that the state before it can be observed, and each Enter
  // releases one read. Without the first read, hide and show could arrive together and the hidden
  // state would be missed.
  PtySession session(Shell(R"(printf '\033[?25l'; read a; printf '\033[?25h'; read b)"));
  EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return !screen.CursorVisible(); }))
      << session.Describe();
  ASSERT_TRUE(session.Send(key::kEnter));
  EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return screen.CursorVisible(); }))
      << session.Describe();
  ASSERT_TRUE(session.Send(key::kEnter));
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
}

TEST(PtySession, CursorShapeFollowsDecscusr) {
  // Parameter 4 is a steady underline and 5 a blinking bar. Shape and blinking reach the reader as
  // separate properties, so the predicates wait for both to hold at once.
  PtySession session(Shell(R"(printf '\033[4 q'; read a; printf '\033[5 q'; read b)"));
  EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) {
    return screen.Shape() == CursorShape::Underline && !screen.CursorBlinking();
  })) << session.Describe();
  ASSERT_TRUE(session.Send(key::kEnter));
  EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) {
    return screen.Shape() == CursorShape::Bar && screen.CursorBlinking();
  })) << session.Describe();
  ASSERT_TRUE(session.Send(key::kEnter));
  EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
}

TEST(PtySession, BellsAreCounted) {
  // A bell takes no cell, so a and b stay adjacent while the count reaches 1 + 2 = 3.
  PtySession session(Shell(R"(printf 'a\007b\007\007')"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().BellCount(), 3);
  EXPECT_EQ(session.Screen().TrimmedRow(1), "ab");
}

TEST(PtySession, TypedCharactersReachRawModeProgramByteForByte) {
  PtySession session(Probe({"keys", "3"}));
  // The probe prints "ready" only after entering raw mode. Typing earlier would let the terminal
  // echo the bytes or hold them until a line end.
  ASSERT_TRUE(session.WaitForText(1, "ready")) << session.Describe();
  ASSERT_TRUE(session.Type("aé"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(2), "keys: 61 c3 a9");
}

TEST(PtySession, NamedKeysSendTerminalSequences) {
  // The probe must be told the length in bytes, not keys: 3 + 4 + 5 + 3 + 1 + 2 + 1 + 1 = 20. With
  // too large a count it would wait for ever, and with too small a one it would leave keys unread.
  const std::string keys = std::string(key::kUp) + std::string(key::kDelete) + key::Function(5) + key::Function(1) +
                           key::Ctrl('c') + key::Alt('x') + std::string(key::kBackspace) + std::string(key::kEnter);
  PtySession session(Probe({"keys", std::to_string(keys.size())}));
  ASSERT_TRUE(session.WaitForText(1, "ready")) << session.Describe();
  ASSERT_TRUE(session.Send(keys));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  // Raw mode is what lets 03 arrive as a byte instead of raising SIGINT, and 0d arrive without
  // being turned into a newline. The line is 5 + 20 * 3 = 65 columns, so it fits on one row.
  EXPECT_EQ(session.Screen().TrimmedRow(2), "keys: 1b 5b 41 1b 5b 33 7e 1b 5b 31 35 7e 1b 4f 50 03 1b 78 7f 0d");
}

TEST(PtySession, CursorPositionQueryGetsTheCursorRowFromTheTerminal) {
  SessionOptions options = Probe({"cpr"});
  options.cursorRow = 24;
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  // The probe prints the escape byte as ^[ because 0x1b + 0x40 is '['. Its line end then moves the
  // cursor to row 25 without scrolling, so the reply is still on row 24.
  EXPECT_EQ(session.Screen().TrimmedRow(24), "reply: ^[[24;1R") << session.Describe();
  EXPECT_EQ(session.Screen().CursorRow(), 25);
}

TEST(PtySession, EarlierScreenTextStaysAboveTheProgramsOutput) {
  SessionOptions options = Shell("printf now");
  // Two complete lines leave the cursor at row 3, column 1, where the program's output starts.
  options.screenBefore = "earlier\r\noutput\r\n";
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(1), "earlier");
  EXPECT_EQ(session.Screen().TrimmedRow(2), "output");
  EXPECT_EQ(session.Screen().TrimmedRow(3), "now");
}

TEST(PtySession, LinesScrolledOffTheTopGoToScrollback) {
  PtySession session(Shell(R"(i=1; while [ $i -le 27 ]; do echo "line $i"; i=$((i+1)); done)"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().Scrollback(), (std::vector<std::string>{"line 1", "line 2", "line 3"}));
  EXPECT_EQ(session.Screen().TrimmedRow(1), "line 4");
  EXPECT_EQ(session.Screen().TrimmedRow(24), "line 27");
  EXPECT_EQ(session.Screen().CursorRow(), 25);
}

TEST(PtySession, OutputKeepsEveryByteTheProgramWrote) {
  PtySession session(Shell(R"(printf '\033[?1049hx\033[?1049l')"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  // Output holds the raw bytes, including sequences that leave no trace on the final screen. The
  // script prints no newline, which the terminal would expand to two bytes.
  EXPECT_EQ(session.Output(), "\x1b[?1049hx\x1b[?1049l");
  EXPECT_FALSE(session.Screen().AltScreenActive());
}

TEST(PtySession, AltScreenSwitchIsSeen) {
  // The read keeps the program on the alternate screen. It is never answered; the session's
  // destructor ends the program.
  PtySession session(Shell(R"(printf '\033[?1049h'; read a)"));
  EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return screen.AltScreenActive(); }))
      << session.Describe();
}

TEST(PtySession, PenLeftColouredShowsAfterExit) {
  PtySession session(Shell(R"(printf '\033[1;32mx')"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  // The pen is the set of attributes the next character would get. No cell shows it, so colours
  // left on at exit have to be read here.
  const Attributes pen = session.Screen().CurrentPen();
  EXPECT_EQ(pen.foreground, Colour::Indexed(2));
  EXPECT_TRUE(pen.bold);
  EXPECT_FALSE(pen.IsDefault());
}

TEST(PtySession, PenResetBySgrZeroIsDefault) {
  PtySession session(Shell(R"(printf '\033[1;7;32;44mx\033[0m')"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_TRUE(session.Screen().CurrentPen().IsDefault());
}

TEST(PtySession, ExitCodeIsReported) {
  PtySession session(Shell("exit 3"));
  EXPECT_EQ(session.WaitForExit(), 3);
  EXPECT_EQ(session.ExitStatus(), 3);
}

class PtySessionSignal : public ::testing::TestWithParam<int> {};

TEST_P(PtySessionSignal, DeathBySignalIsReportedAs128PlusSignal) {
  PtySession session(Probe({"pause"}));
  // Waiting for "ready" makes sure the signal hits the probe once it is running. The expected
  // status follows the shell convention, for example 128 + 2 = 130 for SIGINT.
  ASSERT_TRUE(session.WaitForText(1, "ready")) << session.Describe();
  session.Signal(GetParam());
  EXPECT_EQ(session.WaitForExit(), 128 + GetParam()) << session.Describe();
}

INSTANTIATE_TEST_SUITE_P(Signals, PtySessionSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& paramInfo) {
                           // gtest needs unique names of letters, digits and underscores;
                           // sigabbrev_np, a glibc extension, gives INT, TERM and so on.
                           return std::string(sigabbrev_np(paramInfo.param));
                         });

TEST(PtySession, DestructionKillsAndReapsTheProgram) {
  pid_t pid = -1;
  {
    PtySession session(Probe({"pause"}));
    ASSERT_TRUE(session.WaitForText(1, "ready")) << session.Describe();
    pid = session.Pid();
  }
  // Signal 0 only tests whether the process exists. A killed but unreaped child still exists, so
  // ESRCH proves both steps were done. Clearing errno keeps an older value from passing the check.
  errno = 0;
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(PtySession, TermiosLeftRawByTheProgramShowsAfterExit) {
  PtySession session(Probe({"raw"}));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  // Modes belong to the terminal, not to the process that set them, so they can still be read
  // after the exit. The probe clears both flags and leaves them so.
  const termios modes = session.SlaveTermios();
  EXPECT_EQ(modes.c_lflag & ICANON, 0U);
  EXPECT_EQ(modes.c_lflag & ECHO, 0U);
}

TEST(PtySession, TermiosRestoredByTheProgramIsCanonicalWithEcho) {
  PtySession session(Probe({"raw-restore"}));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(1), "restored");
  const termios modes = session.SlaveTermios();
  EXPECT_NE(modes.c_lflag & ICANON, 0U);
  EXPECT_NE(modes.c_lflag & ECHO, 0U);
}

TEST(PtySession, EnvironmentAndWorkingDirectoryReachTheProgram) {
  TempDir dir;
  // The sh delimiter is needed because the script itself contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  SessionOptions options = Shell(R"sh(printf '%s|%s|%s' "$TERM" "$ZEM_TEST_VALUE" "$(pwd -P)")sh");
  options.environment = {{"ZEM_TEST_VALUE", "42"}};
  options.workingDirectory = dir.Path();
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  // Both pwd -P and canonical resolve symbolic links, so a temporary folder reached through one
  // still matches. Raw output is compared because a long path could wrap on the screen.
  EXPECT_EQ(session.Output(), "xterm-256color|42|" + std::filesystem::canonical(dir.Path()).string());
}

TEST(PtySession, EnvironmentVariableCanBeRemoved) {
  // Without a colon, ${TERM-unset} substitutes only when the variable is absent; an empty TERM
  // would print nothing and fail the test.
  SessionOptions options = Shell(R"(printf '%s' "${TERM-unset}")");
  options.environment = {{"TERM", std::nullopt}};
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Output(), "unset");
}

TEST(PtySession, WaitForQuietSeesOutputAcrossShortPauses) {
  // The 50 ms pause is shorter than the 500 ms of quiet asked for, so the wait must run on past it
  // and see b. The final sleep keeps the program alive, and exec makes it the session's own
  // process.
  PtySession session(Shell("printf a; sleep 0.05; printf b; exec sleep 10"));
  EXPECT_TRUE(session.WaitForQuiet(std::chrono::milliseconds{500}));
  EXPECT_EQ(session.Screen().TrimmedRow(1), "ab") << session.Describe();
}

TEST(PtySession, WaitForQuietFailsWhileOutputGoesOn) {
  // A dot about every 20 ms never leaves 500 ms of silence, so the 1000 ms limit must end the
  // wait.
  PtySession session(Shell("while :; do printf .; sleep 0.02; done"));
  EXPECT_FALSE(session.WaitForQuiet(std::chrono::milliseconds{500}, std::chrono::milliseconds{1000}));
}

TEST(PtySession, WaitForTextFailsWhenTextNeverAppears) {
  PtySession session(Shell("printf other; exec sleep 10"));
  // Seeing "other" first proves that output is arriving, so the failures below are due to the
  // missing text and not to a slow start.
  EXPECT_TRUE(session.WaitForText(1, "other"));
  EXPECT_FALSE(session.WaitForText(1, "absent", std::chrono::milliseconds{200}));
  EXPECT_FALSE(session.WaitForScreenText("absent", std::chrono::milliseconds{200}));
}

TEST(PtySession, SendFailsOnceTheProgramIsGone) {
  PtySession session(Shell("exit 0"));
  ASSERT_EQ(session.WaitForExit(), 0);
  EXPECT_FALSE(session.Send("x"));
}

TEST(PipeRun, CapturesStdoutStderrAndExitCode) {
  const PipeResult result = PipeRun({.argv = {"/bin/sh", "-c", "printf out; printf err >&2; exit 4"}});
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
  EXPECT_EQ(result.status, 4);
  EXPECT_FALSE(result.timedOut);
}

TEST(PipeRun, GivenInputReachesStdin) {
  // cat ends only at end of input, so a normal exit also shows that the pipe was closed after the
  // text.
  const PipeResult result = PipeRun({.argv = {"cat"}, .input = "hello\nworld"});
  EXPECT_EQ(result.out, "hello\nworld");
  EXPECT_EQ(result.status, 0);
}

TEST(PipeRun, LargeInputAndOutputFlowTogether) {
  std::string input;
  // One MiB is more than a pipe holds. If all input were written before any output was read, cat
  // would block on its full output pipe and both sides would hang. Numbered lines make lost or
  // reordered pieces show.
  for (int i = 0; input.size() < 1024 * 1024; ++i) {
    input += std::to_string(i) + '\n';
  }
  const PipeResult result = PipeRun({.argv = {"cat"}, .input = input});
  EXPECT_EQ(result.out.size(), input.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both megabyte strings.
  EXPECT_TRUE(result.out == input);
  EXPECT_EQ(result.status, 0);
}

TEST(PipeRun, WithoutInputStdinIsEmpty) {
  const PipeResult result = PipeRun({.argv = {"/bin/sh", "-c", "cat; echo done"}});
  EXPECT_EQ(result.out, "done\n");
  EXPECT_EQ(result.status, 0);
}

TEST(PipeRun, ProgramHasNoControllingTerminal) {
  // Opening /dev/tty fails when there is no controlling terminal. The parentheses matter: a failed
  // redirection on the special builtin ":" may end the shell itself, so it runs in a subshell.
  const PipeResult result =
      PipeRun({.argv = {"/bin/sh", "-c", "if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi"}});
  EXPECT_EQ(result.out, "none\n");
}

TEST(PipeRun, RunsInTheGivenDirectoryWithTheGivenEnvironment) {
  TempDir dir;
  const PipeResult result =
      PipeRun({.argv = {"/bin/sh", "-c", R"sh(printf '%s|%s|%s' "$ZEM_TEST_VALUE" "${TERM-unset}" "$(pwd -P)")sh"},
               .environment = {{"ZEM_TEST_VALUE", "7"}},
               .workingDirectory = dir.Path()});
  // TERM must be absent for a piped program even if the tests themselves run with one, unlike in a
  // terminal session.
  EXPECT_EQ(result.out, "7|unset|" + std::filesystem::canonical(dir.Path()).string());
}

TEST(PipeRun, ProgramStillRunningAtTheTimeoutIsKilled) {
  const PipeResult result = PipeRun({.argv = {"sleep", "30"}, .timeout = std::chrono::milliseconds{200}});
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.status, 128 + SIGKILL);
}

TEST(PipeRun, DeathBySignalIsReportedAs128PlusSignal) {
  const PipeResult result = PipeRun({.argv = {"/bin/sh", "-c", "kill -TERM $$"}});
  EXPECT_EQ(result.status, 128 + SIGTERM);
}

TEST(PipeRun, MissingProgramExitsWith127) {
  // 127 is the shell's status for a command not found; the reason has to arrive on the captured
  // standard error.
  const PipeResult result = PipeRun({.argv = {"/nonexistent/zem-test-program"}});
  EXPECT_EQ(result.status, 127);
  EXPECT_NE(result.err.find("cannot execute"), std::string::npos) << result.err;
}

TEST(TempDir, IsRemovedWithItsContents) {
  std::filesystem::path path;
  {
    TempDir dir;
    path = dir.Path();
    EXPECT_TRUE(dir.Entries().empty());
    // The subdirectory makes the folder non-empty, so removing it has to be recursive. The path
    // was copied out because the TempDir is gone by the last check.
    std::filesystem::create_directory(path / "sub");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"sub"});
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zem::test
