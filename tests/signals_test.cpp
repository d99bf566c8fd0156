// Ctrl+C, Ctrl+\, SIGTERM, SIGHUP and SIGPIPE at several moments of a run on a
// large file: the terminal is given back, the user's file is untouched or, once
// the copy back has begun, fully transformed, no work file is left, and the
// run ends by the same signal.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/held_interpreter.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

// Four characters: a divisor of the pattern's chunk.
const std::string kKey = "clef";
// In capitals on disk, so that a stand-in interpreter given the command line's
// capitals writes to the same file.
const std::string kUserFile = "GROS.BIN";
constexpr std::size_t kLargeChunks = 200;  // 200 MiB: the transform lasts long enough to be caught

enum class Moment {
  kKeyPrompt,        // keys are being read in raw mode
  kTransform,        // the gauge is up
  kCopyBack,         // the user's file has begun to change under the program's own copy
  kInterpreterCopy,  // the command interpreter named by COMSPEC is copying
};

struct SignalCase {
  const char* name;
  int signalNumber;
  bool typed;  // Ctrl+C or Ctrl+\ at the terminal rather than kill(2)
  Moment moment;
};

void PrintTo(const SignalCase& value, std::ostream* out) { *out << value.name; }

const SignalCase kSignalCases[] = {
    // In raw mode Ctrl+C reaches the program as a key, which it takes as the break.
    {"CtrlCAtTheKeyPrompt", SIGINT, true, Moment::kKeyPrompt},
    {"SigtermAtTheKeyPrompt", SIGTERM, false, Moment::kKeyPrompt},
    {"SighupAtTheKeyPrompt", SIGHUP, false, Moment::kKeyPrompt},
    {"CtrlCDuringTheTransform", SIGINT, true, Moment::kTransform},
    {"SigtermDuringTheTransform", SIGTERM, false, Moment::kTransform},
    {"SighupDuringTheTransform", SIGHUP, false, Moment::kTransform},
    {"CtrlBackslashDuringTheTransform", SIGQUIT, true, Moment::kTransform},
    {"SigpipeDuringTheTransform", SIGPIPE, false, Moment::kTransform},
    {"CtrlCDuringTheCopyBack", SIGINT, true, Moment::kCopyBack},
    {"SigtermDuringTheCopyBack", SIGTERM, false, Moment::kCopyBack},
    {"SighupDuringTheCopyBack", SIGHUP, false, Moment::kCopyBack},
    {"CtrlBackslashDuringTheCopyBack", SIGQUIT, true, Moment::kCopyBack},
    {"SigpipeDuringTheCopyBack", SIGPIPE, false, Moment::kCopyBack},
    {"SigtermDuringTheInterpreterCopy", SIGTERM, false, Moment::kInterpreterCopy},
    {"SighupDuringTheInterpreterCopy", SIGHUP, false, Moment::kInterpreterCopy},
    // Typed, it reaches the interpreter as well, which must not stop copying.
    {"CtrlCDuringTheInterpreterCopy", SIGINT, true, Moment::kInterpreterCopy},
    {"CtrlBackslashDuringTheInterpreterCopy", SIGQUIT, true, Moment::kInterpreterCopy},
};

class SignalTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  fs::path UserPath() const { return dir_.Path() / kUserFile; }
  fs::path WorkPath() const { return dir_.Path() / kWorkFile; }

  TempDir dir_;
};

TEST_P(SignalTest, GivesTheTerminalBackKeepsTheFileWholeAndEndsByTheSignal) {
  const SignalCase& signalCase = GetParam();
  const bool large = signalCase.moment != Moment::kKeyPrompt;
  const PatternFile pattern(large ? kLargeChunks : 1, kKey);
  pattern.Write(UserPath());

  SessionOptions options;
  options.workingDirectory = dir_.Path();
  options.argv = {ZEM_BINARY, kUserFile};
  if (signalCase.moment != Moment::kKeyPrompt) options.argv.push_back(kKey);
  options.environment = {{"COMSPEC", std::nullopt}};
  if (signalCase.moment == Moment::kInterpreterCopy) {
    WriteFile(dir_.Path() / "interpreter.sh", kHeldInterpreterScript);
    fs::permissions(dir_.Path() / "interpreter.sh", fs::perms::owner_all);
    options.environment["COMSPEC"] = (dir_.Path() / "interpreter.sh").string();
  }
  PtySession session(options);

  switch (signalCase.moment) {
    case Moment::kKeyPrompt:
      ASSERT_TRUE(session.WaitForText(1, "Entrez la clef: ")) << session.Describe();
      session.Type("ab");
      ASSERT_TRUE(session.WaitForText(1, "Entrez la clef: **")) << session.Describe();
      ASSERT_EQ(session.SlaveTermios().c_lflag & ICANON, 0U) << "the key is not read in raw mode";
      break;
    case Moment::kTransform: ASSERT_TRUE(session.WaitForText(1, "%")) << session.Describe(); break;
    case Moment::kCopyBack: {
      ASSERT_TRUE(session.WaitForScreenText("Nombre d'octets", std::chrono::seconds{60})) << session.Describe();
      const std::string head = pattern.Head();
      ASSERT_TRUE(PollUntil(
          session, [&] { return ReadHead(UserPath(), head.size()) != head; }, std::chrono::seconds{60}))
          << "the copy back never began\n"
          << session.Describe();
      break;
    }
    case Moment::kInterpreterCopy:
      ASSERT_TRUE(PollUntil(
          session, [&] { return fs::exists(dir_.Path() / "started"); }, std::chrono::seconds{60}))
          << session.Describe();
      break;
  }

  if (signalCase.typed) {
    ASSERT_TRUE(session.Send(signalCase.signalNumber == SIGQUIT ? "\x1c" : "\x03"));
  } else {
    session.Signal(signalCase.signalNumber);
  }
  if (signalCase.moment == Moment::kInterpreterCopy) {
    // The signal waits for the copy, so the program waits for the interpreter.
    EXPECT_FALSE(session.WaitForExit(std::chrono::milliseconds{300})) << session.Describe();
    WriteFile(dir_.Path() / "go", "");
  }
  ASSERT_EQ(session.WaitForExit(std::chrono::seconds{60}), 128 + signalCase.signalNumber) << session.Describe();
  ExpectTerminalGivenBack(session);

  const VirtualTerminal& screen = session.Screen();
  switch (signalCase.moment) {
    case Moment::kKeyPrompt:
      EXPECT_EQ(pattern.Classify(UserPath()), PatternFile::State::kOriginal);
      EXPECT_FALSE(fs::exists(WorkPath()));
      break;
    case Moment::kTransform:
      EXPECT_EQ(screen.Row(1).find("100 %"), std::string::npos) << "the signal came too late\n" << screen.Dump();
      EXPECT_EQ(screen.Text().find("Nombre d'octets"), std::string::npos) << screen.Dump();
      EXPECT_EQ(pattern.Classify(UserPath()), PatternFile::State::kOriginal);
      // The work file held only the blocks written when the signal came: scrap, deleted.
      EXPECT_FALSE(fs::exists(WorkPath())) << "the work file is " << StateName(pattern.Classify(WorkPath()));
      EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kUserFile});
      break;
    case Moment::kCopyBack:
    case Moment::kInterpreterCopy: {
      EXPECT_EQ(pattern.Classify(UserPath()), PatternFile::State::kTransformed)
          << "the user's file is " << StateName(pattern.Classify(UserPath()));
      // The signal waits for the deletion too: no copy of the result is left.
      EXPECT_FALSE(fs::exists(WorkPath())) << "the work file is " << StateName(pattern.Classify(WorkPath()));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zem::test
