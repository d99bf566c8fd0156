#pragma once

// A console on a scripted terminal: the keys come from a script, terminal
// keys or piped characters, and the bytes written are recorded. Unit tests
// drive the dialogues with it and read the model.

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "console/screen/console.hpp"
#include "console/screen/keyboard.hpp"
#include "console/screen/terminal_link.hpp"
#include "support/keys.hpp"

namespace zem::test {

// The script ran out while the code under test still waited for a key.
struct ScriptEnded : std::runtime_error {
  ScriptEnded() : std::runtime_error("the script has no more keys") {}
};

class ScriptedTerminal : public ByteSink, public KeySource {
 public:
  explicit ScriptedTerminal(bool terminalKeys) : terminalKeys_(terminalKeys) {}

  // Terminal keys: the bytes arrive as one read.
  void Type(std::string_view bytes) { arrivals_.emplace_back(bytes); }
  // Nothing arrives for as long as the reader waits: a lone Escape is Escape.
  void Pause() { arrivals_.emplace_back(std::nullopt); }
  // Piped input: the bytes that standard input holds.
  void Pipe(std::string_view bytes) { piped_ += bytes; }
  // The terminal goes away once the bytes before are read.
  void GoAway() { arrivals_.emplace_back(kGone); }
  // The next entry into raw mode finds this many bytes typed in line mode.
  void TypedInLineMode(std::size_t bytes) { lineModeBytes_ = bytes; }

  const std::string& Written() const { return written_; }
  const std::string& Diagnostics() const { return diagnostics_; }
  // The terminal's bytes that no read has taken yet.
  std::string Unread() const {
    std::string bytes;
    for (const auto& arrival : arrivals_) bytes += arrival.value_or("");
    return bytes;
  }
  int Breaks() const { return breaks_; }
  int Stops() const { return stops_; }
  bool RawMode() const { return raw_; }

  void Write(std::string_view bytes) override { written_ += bytes; }
  void WriteDiagnostic(std::string_view bytes) override { diagnostics_ += bytes; }
  int Rows() override { return 25; }
  int Columns() override { return 80; }
  void SetGiveBack(std::string_view, bool, bool) override {}
  void GiveBack() override {}

  bool IsTerminal() const override { return terminalKeys_; }
  std::string ReadBytes(int timeoutMs, std::size_t most) override;
  bool Ended() const override { return ended_; }
  std::optional<unsigned char> ReadByte() override;
  std::size_t EnterRawMode() override {
    raw_ = true;
    return std::exchange(lineModeBytes_, 0);
  }
  void LeaveRawMode() override { raw_ = false; }
  bool InRawMode() const override { return raw_; }
  void RestoreMode() override { raw_ = false; }
  void TakeMode() override {}
  unsigned long Continues() const override { return 0; }
  void Break() override { ++breaks_; }
  void StopJob() override { ++stops_; }

 private:
  static constexpr const char* kGone = "\x01gone";

  bool terminalKeys_;
  std::deque<std::optional<std::string>> arrivals_;
  bool ended_ = false;
  std::size_t lineModeBytes_ = 0;
  std::string piped_;
  std::size_t pipedRead_ = 0;
  std::string written_;
  std::string diagnostics_;
  int breaks_ = 0;
  int stops_ = 0;
  bool raw_ = false;
};

// Plain output, so that the model is the whole truth; the console starts in
// row 1, column 1.
class ScriptedConsole {
 public:
  explicit ScriptedConsole(bool terminalKeys = true) : terminal(terminalKeys) {}

  // The row's characters up to the last one printed on it, blanks included.
  std::string RowText(int row) const;

  ScriptedTerminal terminal;
  Keyboard keyboard{terminal};
  Console console{PlainFacts(terminal.IsTerminal()), terminal, keyboard};

 private:
  static TerminalFacts PlainFacts(bool terminalKeys) {
    TerminalFacts facts;
    facts.inputIsTerminal = terminalKeys;
    return facts;
  }
};

}  // namespace zem::test
