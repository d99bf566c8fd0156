#include "console/screen/keyboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/screen/run_end.hpp"
#include "support/scripted_console.hpp"

namespace zem {
namespace {

using test::ScriptedTerminal;

std::vector<Text> KeysOf(Keyboard& keyboard, std::size_t count) {
  std::vector<Text> keys;
  for (std::size_t i = 0; i < count; ++i) keys.push_back(keyboard.NextTerminalKey(true));
  return keys;
}

// The terminal's line mode turned each Enter typed before the keys were read
// into a line feed; a line feed typed in raw mode is Ctrl+J.
TEST(KeyboardTest, LineFeedsTypedInLineModeAreEnter) {
  ScriptedTerminal terminal(true);
  Keyboard keyboard(terminal);
  terminal.TypedInLineMode(5);
  terminal.Type("ab\nc\n\n");
  Keyboard::RawScope raw(keyboard);
  EXPECT_EQ(KeysOf(keyboard, 6), (std::vector<Text>{"a", "b", "\r", "c", "\r", "\n"}));
}

TEST(KeyboardTest, TerminalThatGoesAwayEndsTheInputOnceItsKeysAreTaken) {
  ScriptedTerminal terminal(true);
  Keyboard keyboard(terminal);
  terminal.Type("a\x1b");
  terminal.GoAway();
  EXPECT_EQ(keyboard.NextTerminalKey(true), "a");
  EXPECT_EQ(keyboard.NextTerminalKey(true), "\x1b");
  EXPECT_THROW(keyboard.NextTerminalKey(true), InputEnded);
  EXPECT_THROW(keyboard.PollKey(), InputEnded);
}

// Keys typed before the answer are kept for the prompts; what comes after it
// is left for the next program.
TEST(KeyboardTest, QuestionReadsNothingPastTheAnswer) {
  ScriptedTerminal terminal(true);
  Keyboard keyboard(terminal);
  terminal.Type("k\x1b[5;7Rsuite\r");
  Keyboard::TerminalAnswers answers = keyboard.QueryTerminal(terminal, 1000, false);
  EXPECT_EQ(answers.cursor, (std::pair{5, 7}));
  EXPECT_EQ(terminal.Unread(), "suite\r");
  EXPECT_EQ(keyboard.PollKey(), "k");
  // Nothing is owed: the end of the run reads nothing more.
  keyboard.AwaitOwedAnswer();
  EXPECT_EQ(terminal.Unread(), "suite\r");
}

TEST(KeyboardTest, AnswerThatComesLateIsNeverAKey) {
  const std::string answer = "\x1bP1$r2 q\x1b\\\x1b[3;4R";
  struct Case {
    const char* name;
    bool readsKeysFirst;
    // The end comes after the second it waits for the answer: what has come
    // meanwhile is taken, up to the first keystroke.
    bool pastTheWait;
    std::vector<std::string> arrivals;
    std::string unread;
  };
  for (const Case& c : {Case{"taken at the end", false, false, {answer, "x"}, "x"},
                        Case{"taken with the keys", true, false, {answer, "x"}, ""},
                        Case{"taken after the wait", false, true, {answer, "x"}, "x"},
                        Case{"after the wait, not past a key", false, true, {"x", answer}, answer}}) {
    ScriptedTerminal terminal(true);
    Keyboard keyboard(terminal);
    terminal.Pause();
    terminal.Pause();
    Keyboard::TerminalAnswers answers = keyboard.QueryTerminal(terminal, 10, true);
    EXPECT_FALSE(answers.cursor) << c.name;
    for (const std::string& bytes : c.arrivals) terminal.Type(bytes);
    if (c.readsKeysFirst) {
      EXPECT_EQ(keyboard.NextTerminalKey(true), "x") << c.name;
    }
    if (c.pastTheWait) std::this_thread::sleep_for(std::chrono::milliseconds(1010));
    keyboard.AwaitOwedAnswer();
    EXPECT_EQ(terminal.Unread(), c.unread) << c.name;
    EXPECT_EQ(terminal.Written(), "\x1bP$q q\x1b\\\x1b[6n") << c.name;
  }
}

}  // namespace
}  // namespace zem
