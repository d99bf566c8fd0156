#pragma once

// End-to-end harness: runs a program in a pseudo-terminal of 25 rows by 80
// columns whose output drives the screen reader, or with its standard streams
// on pipes.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "screen_reader.hpp"

namespace zem::test {

inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};

// Variables given to the child over its base environment; std::nullopt removes one.
// The base is deliberately small so that the caller's shell does not leak in:
// PATH, HOME, TMPDIR and the sanitizers' *SAN_OPTIONS when set, and for a
// pseudo-terminal TERM=xterm-256color.
using Environment = std::map<std::string, std::optional<std::string>>;

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A child process that is killed (with its process group) and reaped when
// this object goes away before it ended.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return pid_; }
  // Reaps the child if it has ended; true once it has.
  bool Poll();
  // Exit code, or 128 + signal number for a death by signal; empty while running.
  std::optional<int> ExitStatus() const { return exitStatus_; }
  void Signal(int signalNumber) const;
  void KillAndReap();

 private:
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

// A temporary directory removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& Path() const { return path_; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

struct SessionOptions {
  std::vector<std::string> argv{};  // argv[0] is the program, looked up in PATH without a '/'
  Environment environment{};
  std::filesystem::path workingDirectory{};  // empty: the caller's
  // Fed to the terminal before the program starts, e.g. earlier output.
  std::string screenBefore{};
  // Row (from 1) to put the cursor on, in column 1, before the program starts.
  std::optional<int> cursorRow{};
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
  pid_t Pid() const { return child_.Pid(); }
  std::optional<int> ExitStatus() const { return child_.ExitStatus(); }

  const VirtualTerminal& Screen() const { return terminal_; }
  // Every byte read from the terminal, unfiltered: the program's output and
  // whatever the line discipline echoed.
  const std::string& Output() const { return output_; }
  // The line discipline settings of the terminal, also after the program ended.
  termios SlaveTermios() const;

  // Screen dump plus exit state, for failure messages.
  std::string Describe() const;

 private:
  bool Pump(std::chrono::milliseconds wait);
  bool ReadAvailable();
  void WritePending();

  VirtualTerminal terminal_;
  UniqueFd master_;
  ChildProcess child_;
  std::string output_;
  std::string pending_;  // keystrokes and terminal replies not yet written
  bool slaveClosed_ = false;
};

struct PipeOptions {
  std::vector<std::string> argv{};
  Environment environment{};
  std::filesystem::path workingDirectory{};  // empty: the caller's
  std::optional<std::string> input{};        // empty: stdin is /dev/null
  std::chrono::milliseconds timeout = kDefaultTimeout;
};

struct PipeResult {
  std::string out{};
  std::string err{};
  int status = -1;  // exit code, or 128 + signal
  bool timedOut = false;
};

// Runs a program in a new session (no controlling terminal) with stdout and
// stderr captured; a program still running at the timeout is killed.
// The first call makes this process ignore SIGPIPE; the child gets it back.
PipeResult PipeRun(const PipeOptions& options);

// Keys as a terminal in its default modes sends them.
namespace key {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kInsert = "\x1b[2~";
inline constexpr std::string_view kDelete = "\x1b[3~";
inline constexpr std::string_view kPageUp = "\x1b[5~";
inline constexpr std::string_view kPageDown = "\x1b[6~";
// F1 to F12.
std::string Function(int number);
// Ctrl with a letter (either case).
std::string Ctrl(char letter);
// Alt with a character: ESC then the character.
std::string Alt(char character);
}  // namespace key

}  // namespace zem::test
