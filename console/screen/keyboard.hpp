#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "console/screen/key_decoder.hpp"
#include "console/screen/terminal_link.hpp"
#include "console/text.hpp"

namespace zem {

// Keystrokes from a terminal in raw mode, or bytes from standard input when it
// is a pipe or a file, decoded from what the key source gives.
class Keyboard {
 public:
  explicit Keyboard(KeySource& source);

  bool IsTerminal() const { return inputIsTerminal_; }
  KeySource& Source() { return source_; }

  // At once: nothing, one character, or 0 and a scan code. From a pipe, the
  // next character; at the end of the input, InputEnded.
  Text PollKey();
  // Waits for a keystroke: one character, 0 for an extended key. From a pipe,
  // the next character; at the end of the input, InputEnded.
  unsigned char ReadKeystroke();
  // Blocks until a keystroke may be there, at most timeoutMs.
  void AwaitKey(int timeoutMs);

  // A terminal's keystroke, waiting for one when wait is set; Ctrl+C is 3.
  Text NextTerminalKey(bool wait);
  // The next character of standard input when it is no terminal, a line end
  // as Enter (13); none at its end. Bytes are read one at a time, so that
  // nothing past the answers is taken from the input.
  std::optional<unsigned char> NextInputCharacter();
  // Whether NextInputCharacter dropped anything since this was last asked.
  bool TakeDroppedInput() { return pipedDecoder_.TakeDropped(); }

  // Asks the terminal where its cursor is and, when askStyle, which cursor
  // style it has; keys typed meanwhile are kept, and nothing after the answer
  // is read. A terminal answers in order, so the style's answer, if any, has
  // come before the position's.
  struct TerminalAnswers {
    std::optional<std::pair<int, int>> cursor;
    std::optional<int> cursorStyle;
  };
  TerminalAnswers QueryTerminal(ByteSink& output, int timeoutMs, bool askStyle);
  // An answer that did not come in time is still owed: at the end of the run
  // it is waited for a moment after the question, and taken, so that the next
  // program does not read it.
  void AwaitOwedAnswer();

  // Called when the program runs again after a stop, before more keys are
  // waited for.
  void OnContinued(std::function<void()> action) { onContinued_ = std::move(action); }

  // Raw mode for as long as it lives, so that no keystroke typed between two
  // polls is echoed by the terminal.
  class RawScope {
   public:
    explicit RawScope(Keyboard& keyboard);
    ~RawScope();
    RawScope(const RawScope&) = delete;
    RawScope& operator=(const RawScope&) = delete;

   private:
    Keyboard& keyboard_;
    bool entered_;
  };

 private:
  // Reads what the terminal has sent, at most `most` bytes, waiting at most
  // timeoutMs (-1: forever), and decodes every keystroke that is complete.
  // The end of the terminal's input is InputEnded once its keys are taken.
  // Tells whether bytes came.
  bool Pump(int timeoutMs, std::size_t most = kReadBytes);
  void WaitForAnswer(std::chrono::steady_clock::time_point deadline);
  static constexpr std::size_t kReadBytes = 512;
  // The wait for the rest of what is pending, from its last byte.
  int WaitLeftMs() const;
  bool WaitOver() const;

  KeySource& source_;
  bool inputIsTerminal_;
  KeyDecoder decoder_;
  PipedInputDecoder pipedDecoder_;
  std::deque<Text> keys_;
  std::chrono::steady_clock::time_point lastByteAt_{};
  std::optional<std::pair<int, int>> cursorReport_;
  std::optional<int> cursorStyleReport_;
  // Bytes still to come that line mode turned: a line feed among them was
  // Enter (the typed-ahead Enter rule, at KeySource::EnterRawMode).
  std::size_t lineModeBytes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> answerOwedSince_;
  std::function<void()> onContinued_;
  unsigned long continuesSeen_ = 0;
};

}  // namespace zem
