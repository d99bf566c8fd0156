// The process around a run: standard descriptors closed by the shell, a pipe
// on standard output closed early, SIGQUIT and the core image, and a file size
// limit set by the shell.

#include <termios.h>

#include <gtest/gtest.h>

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

const std::string kKey = "clef";

// Runs script in /bin/sh, where "$0" is the program.
std::vector<std::string> Shell(const std::string& script) { return {"/bin/sh", "-c", script, ZEM_BINARY}; }

struct Closing {
  const char* redirections;
};

TEST(ProcessTest, ClosedStandardDescriptorsNeverReceiveTheScreen) {
  const Closing kClosings[] = {{">&-"}, {"<&- >&-"}, {"<&- >&- 2>&-"}};
  for (const Closing& closing : kClosings) {
    SCOPED_TRACE(closing.redirections);
    TempDir dir;
    const std::string original = RandomBytes(3300, 13);
    WriteFile(dir.Path() / "F.TXT", original);
    PipeOptions options;
    options.argv = Shell(std::string("exec \"$0\" F.TXT ") + kKey + " " + closing.redirections);
    options.workingDirectory = dir.Path();
    options.environment = {{"COMSPEC", std::nullopt}};
    for (const std::string& expected : {Enciphered(original, kKey), original}) {
      const PipeResult result = PipeRun(options);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(ReadFile(dir.Path() / "F.TXT"), expected);
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"F.TXT"});
    }
  }
}

TEST(ProcessTest, PipeClosedEarlyEndsTheRunBySigpipeWithTheTerminalGivenBack) {
  TempDir dir;
  const std::string original = RandomBytes(3300, 14);
  WriteFile(dir.Path() / "F.TXT", original);
  SessionOptions options;
  // The keys come from the terminal, the screen goes into a pipe that head
  // closes after the first byte.
  options.argv = Shell("{ \"$0\" F.TXT; echo $? > status; } | head -c1");
  options.workingDirectory = dir.Path();
  options.environment = {{"COMSPEC", std::nullopt}};
  PtySession session(options);
  ASSERT_TRUE(session.WaitForText(1, "E")) << session.Describe();
  const fs::path status = dir.Path() / "status";
  // Each key is echoed into the pipe; once head has gone, the echo meets the
  // closed pipe.
  for (int i = 0; i < 100 && !fs::exists(status); ++i) {
    ASSERT_TRUE(session.Type("a"));
    PollUntil(
        session, [&] { return fs::exists(status); }, std::chrono::milliseconds{100});
  }
  ASSERT_TRUE(session.WaitForExit()) << session.Describe();
  EXPECT_EQ(ReadFile(status), std::to_string(128 + SIGPIPE) + "\n");
  const termios modes = session.SlaveTermios();
  EXPECT_NE(modes.c_lflag & ICANON, 0U);
  EXPECT_NE(modes.c_lflag & ECHO, 0U);
  EXPECT_NE(modes.c_lflag & ISIG, 0U);
  EXPECT_EQ(ReadFile(dir.Path() / "F.TXT"), original);
}

TEST(ProcessTest, SigquitWritesNoCoreImageOfTheKey) {
  TempDir dir;
  const std::string original = RandomBytes(3300, 15);
  WriteFile(dir.Path() / "F.TXT", original);
  SessionOptions options;
  // A core image would land in the working directory when the pattern is a
  // plain name; the shell allows one of any size.
  options.argv = Shell("ulimit -c unlimited; exec \"$0\" F.TXT");
  options.workingDirectory = dir.Path();
  options.environment = {{"COMSPEC", std::nullopt}};
  PtySession session(options);
  ASSERT_TRUE(session.WaitForText(1, "Entrez la clef: ")) << session.Describe();
  session.Type("secret");
  ASSERT_TRUE(session.WaitForText(1, "Entrez la clef: ******")) << session.Describe();
  session.Signal(SIGQUIT);
  ASSERT_EQ(session.WaitForExit(), 128 + SIGQUIT) << session.Describe();
  ExpectTerminalGivenBack(session);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"F.TXT"});
  EXPECT_EQ(ReadFile(dir.Path() / "F.TXT"), original);
}

TEST(ProcessTest, FileSizeLimitOfTheShellIsAFailedWrite) {
  TempDir dir;
  const std::string original = RandomBytes(300000, 16);
  WriteFile(dir.Path() / "G.BIN", original);
  SessionOptions options;
  // 100 blocks of 512 bytes: the work file cannot hold the transform.
  options.argv = Shell("ulimit -f 100; exec \"$0\" G.BIN " + kKey);
  options.workingDirectory = dir.Path();
  options.environment = {{"COMSPEC", std::nullopt}};
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 61) << session.Describe();
  EXPECT_NE(session.Screen().Text().find(TrimTrailingBlanks(GenericRow(61))), std::string::npos) << session.Describe();
  ExpectTerminalGivenBack(session);
  EXPECT_EQ(ReadFile(dir.Path() / "G.BIN"), original);
}

}  // namespace
}  // namespace zem::test
