#pragma once

// A program run in a pseudo-terminal of 25 rows by 80 columns whose output
// drives the screen reader.

#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/files/system_calls.hpp"
#include "screen_reader.hpp"
#include "support/child_process.hpp"

namespace zem::test {

struct SessionOptions {
  std::vector<std::string> argv{};  // argv[0] is the program, looked up in PATH without a '/'
  Environment environment{};
  std::filesystem::path workingDirectory{};  // empty: the caller's
  // Fed to the terminal before the program starts, e.g. earlier output.
  std::string screenBefore{};
  // Row (from 1) to put the cursor on, in column 1, before the program starts.
  std::optional<int> cursorRow{};
  // The terminal's answers to the program's questions wait for ReleaseReplies,
  // as over a slow link.
  bool holdReplies = false;
  // The program has the terminal on its standard streams but not as its
  // controlling terminal: closing it sends no hang-up, only EIO.
  bool controllingTerminal = true;
};

// A program running in a pseudo-terminal whose output drives a VirtualTerminal.
// The terminal's replies go back to the program as a real terminal's would.
// Output is read only while a member function runs; there is no thread.
class PtySession {
 public:
  using Predicate = std::function<bool(const VirtualTerminal&)>;

  explicit PtySession(const SessionOptions& options);
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();

  // Writes bytes as they are; false if the program's side is gone.
  bool Send(std::string_view bytes);
  // Types text one character (UTF-8 sequence) at a time with a short pause
  // between characters, reading output during the pause.
  bool Type(std::string_view text, std::chrono::milliseconds pause = std::chrono::milliseconds{3});

  bool WaitUntil(const Predicate& predicate, std::chrono::milliseconds timeout = kDefaultTimeout);
  // Row (from 1) contains text.
  bool WaitForText(int row, std::string_view text, std::chrono::milliseconds timeout = kDefaultTimeout);
  bool WaitForScreenText(std::string_view text, std::chrono::milliseconds timeout = kDefaultTimeout);
  // True once nothing has been written for `quiet`; false if output goes on past the timeout.
  bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = kDefaultTimeout);
  // Exit code, or 128 + signal for a death by signal; empty on timeout.
  // On return all the output the program wrote has been read.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);

  void Signal(int signalNumber) const;
  // Sends the answers held back so far, and the bytes typed right after them
  // in the same write, as a slow link delivers them.
  void ReleaseReplies(std::string_view typedAfter = {});
  // The terminal goes away: its side is closed and nothing more is read.
  void HangUp();
  // The window is made smaller; the program gets SIGWINCH.
  void Resize(int rows, int columns);
  pid_t Pid() const { return child_.Pid(); }
  std::optional<int> ExitStatus() const { return child_.ExitStatus(); }

  const VirtualTerminal& Screen() const { return terminal_; }
  // Every byte read from the terminal, unfiltered: the program's output and
  // whatever the line discipline echoed.
  const std::string& Output() const { return output_; }
  // The line discipline settings of the terminal, also after the program ended.
  termios SlaveTermios() const;
  // The terminal's modes as `stty -g` prints them, also after the program ended.
  std::string SttySettings() const;

  // Screen dump plus exit state, for failure messages.
  std::string Describe() const;

 private:
  bool Pump(std::chrono::milliseconds wait);
  bool ReadAvailable();
  void WritePending();

  VirtualTerminal terminal_;
  UniqueDescriptor master_;
  ChildProcess child_;
  std::string output_;
  std::string pending_;  // keystrokes and terminal replies not yet written
  std::string heldReplies_;
  bool holdReplies_ = false;
  bool slaveClosed_ = false;
};

}  // namespace zem::test
