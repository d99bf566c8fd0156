// The keys of terminals in the modes other programs leave them in: mouse and
// focus reports, the application keypad, the kitty and modifyOtherKeys forms,
// sequences that come a byte at a time over a slow link, and a stop that no
// shell can resume. The program is the terminal's own (a session leader), its
// modes noted before it starts and compared once it has ended.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

using std::chrono::milliseconds;

const std::string kDataName = "DONNEES.TXT";
const std::string kDataContent = SampleContent(5000);

class TerminalKeysTest : public ::testing::Test {
 protected:
  // The program as the terminal's own, the terminal's modes noted first.
  PtySession& Start(const std::vector<std::string>& arguments) {
    WriteFile(dir_.Path() / kDataName, kDataContent);
    SessionOptions options;
    options.argv = {"sh", "-c", "stty -g > before; exec \"$0\" \"$@\"", ZEM_BINARY};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.workingDirectory = dir_.Path();
    options.environment["COMSPEC"] = std::nullopt;
    session_.emplace(options);
    return *session_;
  }

  // The key field on row 1, the file on the command line.
  PtySession& StartAtTheKeyField() {
    PtySession& session = Start({kDataName});
    EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) {
      return screen.Row(1).rfind(kKeyPrompt, 0) == 0 && CursorAt(screen, 1, kKeyColumn);
    })) << session.Describe();
    EXPECT_TRUE(WaitForRawMode(session)) << session.Describe();
    return session;
  }

  bool MasksShown(int count) {
    return session_->WaitUntil([&](const VirtualTerminal& screen) {
      return screen.TrimmedRow(1) == kKeyPrompt + std::string(static_cast<std::size_t>(count), '*') &&
             CursorAt(screen, 1, kKeyColumn + count);
    });
  }

  // The run ended well, the file enciphered with the key, by its digest, and
  // the terminal given back as found.
  void ExpectEndedWithKey(const std::string& key) {
    ASSERT_EQ(session_->WaitForExit(), 0) << session_->Describe();
    EXPECT_EQ(FileDigest(dir_.Path() / kDataName), Digest(Enciphered(kDataContent, key)));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{kDataName, "before"}));
    const std::string before = ReadFile(dir_.Path() / "before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(session_->SttySettings(), before);
    EXPECT_TRUE(session_->Screen().CursorVisible());
  }

  TempDir dir_;
  std::optional<PtySession> session_;
};

// What a terminal sends, in the key field: the key it names, or nothing.
struct FormCase {
  const char* name;
  std::string bytes;
  std::string kept;  // empty: no key
};

void PrintTo(const FormCase& value, std::ostream* out) { *out << value.name; }

class KeyFormTest : public TerminalKeysTest, public ::testing::WithParamInterface<FormCase> {};

// The form between two letters: the field shows a mask for each key, and the
// file is enciphered with exactly the keys named.
TEST_P(KeyFormTest, GivesTheKeyItNamesOrNothing) {
  const FormCase& form = GetParam();
  PtySession& session = StartAtTheKeyField();
  ASSERT_TRUE(session.Send("a"));
  ASSERT_TRUE(MasksShown(1)) << session.Describe();
  ASSERT_TRUE(session.Send(form.bytes));
  ASSERT_TRUE(session.Send("z"));
  const std::string key = "A" + form.kept + "Z";
  ASSERT_TRUE(MasksShown(static_cast<int>(key.size()))) << session.Describe();
  ASSERT_TRUE(session.Send("\r"));
  ExpectEndedWithKey(key);
  EXPECT_EQ(session.Screen().TrimmedRow(1), kKeyPrompt + std::string(key.size(), '*')) << session.Describe();
  EXPECT_EQ(session.Screen().Row(2).rfind(kGaugeLabel, 0), 0U) << session.Describe();
}

const FormCase kFormCases[] = {
    // A click and its release, in each encoding; focus going and coming back.
    {"X10MouseClick", "\x1b[M !!\x1b[M#!!", ""},
    {"X10MouseClickFarRight", "\x1b[M \xF0\x21\x1b[M#\xF0\x21", ""},
    {"SgrMouseClick", "\x1b[<0;40;1M\x1b[<0;40;1m", ""},
    {"UrxvtMouseClick", "\x1b[32;40;1M\x1b[35;40;1M", ""},
    {"FocusOutAndIn", "\x1b[O\x1b[I", ""},
    // The application keypad.
    {"KeypadDigits", "\x1bOq\x1bOr\x1bOs\x1bOp", "1230"},
    {"KeypadSigns", "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOn", "+-*/."},
    // The kitty form and the modifyOtherKeys form.
    {"KittyLetters", "\x1b[98u\x1b[99;2u", "BC"},
    {"KittyEscape", "\x1b[27u", "\x1b"},
    {"KittyCtrlLetter", "\x1b[110;5u", "\x0e"},
    {"KittyRelease", "\x1b[98;1:3u", ""},
    {"ModifyOtherKeysLetter", "\x1b[27;2;66~", "B"},
    {"ModifyOtherKeysCtrlLetter", "\x1b[27;5;110~", "\x0e"},
};

INSTANTIATE_TEST_SUITE_P(Forms, KeyFormTest, ::testing::ValuesIn(kFormCases),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

// The keypad's Enter and Enter in the kitty form end the field; Ctrl+C in the
// kitty form breaks the run as Ctrl+C does.
TEST_F(TerminalKeysTest, KeypadAndKittyEnterEndTheFieldAndKittyCtrlCBreaks) {
  for (const std::string enter : {"\x1bOM", "\x1b[13u", "\x1b[27;5;13~"}) {
    PtySession& session = StartAtTheKeyField();
    ASSERT_TRUE(session.Send("ab" + enter));
    ExpectEndedWithKey("AB");
    WriteFile(dir_.Path() / kDataName, kDataContent);
  }

  PtySession& broken = StartAtTheKeyField();
  ASSERT_TRUE(broken.Send("ab\x1b[99;5u"));
  ASSERT_EQ(broken.WaitForExit(), 128 + SIGINT) << broken.Describe();
  EXPECT_EQ(ReadFile(dir_.Path() / kDataName), kDataContent);
  EXPECT_EQ(broken.SttySettings(), ReadFile(dir_.Path() / "before"));
}

// A click at the file prompt while the name is typed is no part of the name.
TEST_F(TerminalKeysTest, MouseClickAtTheFilePromptIsNoPartOfTheName) {
  PtySession& session = Start({});
  ASSERT_TRUE(session.WaitForText(kFilePromptRow, TrimTrailingBlanks(kFilePrompt))) << session.Describe();
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Type("DONN"));
  ASSERT_TRUE(session.Send("\x1b[M +/\x1b[M#+/\x1b[<0;40;14M\x1b[<0;40;14m"));
  ASSERT_TRUE(session.Type("EES.TXT\r"));
  ASSERT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) {
    return screen.Row(kFilePromptRow + 1).rfind(kKeyPrompt, 0) == 0 && CursorAt(screen, kFilePromptRow + 1, kKeyColumn);
  })) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(kFilePromptRow), kFilePrompt + kDataName) << session.Describe();
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Type("1234\r"));
  ExpectEndedWithKey("1234");
}

// Over a slow link a function key comes a byte at a time: once its sequence
// has begun (ESC and [ come within the Escape's wait), it is still one key,
// which the field ignores; a lone Escape is still Escape.
struct SlowLinkCase {
  const char* name;
  int gapMs;
  std::size_t firstBytes;  // sent together, the rest one at a time
};

void PrintTo(const SlowLinkCase& value, std::ostream* out) { *out << value.name; }

class SlowLinkTest : public TerminalKeysTest, public ::testing::WithParamInterface<SlowLinkCase> {};

TEST_P(SlowLinkTest, FunctionKeyByteByByteIsOneKey) {
  const SlowLinkCase& link = GetParam();
  const milliseconds gap{link.gapMs};
  PtySession& session = StartAtTheKeyField();
  ASSERT_TRUE(session.Send("a"));
  ASSERT_TRUE(MasksShown(1)) << session.Describe();
  const std::string f5 = key::Function(5);
  ASSERT_EQ(f5, "\x1b[15~");
  ASSERT_TRUE(session.Send(f5.substr(0, link.firstBytes)));
  for (char byte : f5.substr(link.firstBytes)) {
    session.WaitForQuiet(gap, gap * 2);
    ASSERT_TRUE(session.Send(std::string(1, byte)));
  }
  ASSERT_TRUE(session.Send(key::kEscape));
  ASSERT_TRUE(MasksShown(2)) << session.Describe();
  ASSERT_TRUE(session.Send("z\r"));
  ExpectEndedWithKey("A\x1bZ");
}

const SlowLinkCase kSlowLinkCases[] = {
    {"EveryTwentyMs", 20, 1},
    {"EveryHundredMsAfterTheBracket", 100, 2},
    {"EveryHalfSecondAfterTheBracket", 500, 2},
};

INSTANTIATE_TEST_SUITE_P(Gaps, SlowLinkTest, ::testing::ValuesIn(kSlowLinkCases),
                         [](const ::testing::TestParamInfo<SlowLinkCase>& info) { return info.param.name; });

// The program is the terminal's own: no shell can resume it after a stop, and
// the system discards the stop. Ctrl+Z at the file prompt changes nothing:
// typing goes on where it was, in the program's modes.
TEST_F(TerminalKeysTest, CtrlZThatNoShellCanResumeChangesNothing) {
  PtySession& session = Start({});
  ASSERT_TRUE(session.WaitForText(kFilePromptRow, TrimTrailingBlanks(kFilePrompt))) << session.Describe();
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Type("DONN"));
  ASSERT_TRUE(session.Send(key::Ctrl('z')));
  ASSERT_TRUE(session.Type("EES.TXT\r"));
  ASSERT_TRUE(session.WaitUntil(
      [](const VirtualTerminal& screen) {
        return screen.Row(kFilePromptRow + 1).rfind(kKeyPrompt, 0) == 0 &&
               CursorAt(screen, kFilePromptRow + 1, kKeyColumn);
      },
      std::chrono::seconds{5}))
      << session.Describe();
  ExpectRowCells(session.Screen(), kFilePromptRow, kFilePrompt + kDataName);
  for (int row = 1; row <= static_cast<int>(kTitleRows.size()); ++row) {
    ExpectRowCells(session.Screen(), row, kTitleRows[static_cast<std::size_t>(row - 1)]);
  }
  EXPECT_TRUE(session.Screen().Scrollback().empty()) << session.Describe();
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Type("1234\r"));
  ExpectEndedWithKey("1234");
  EXPECT_EQ(session.Screen().Text().find("DONNEES.TXT", session.Screen().Text().find("DONNEES.TXT") + 1),
            std::string::npos)
      << session.Describe();
}

}  // namespace
}  // namespace zem::test
