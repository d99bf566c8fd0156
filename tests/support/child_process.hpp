#pragma once

// Programs started for a test: their environment, their start, and their end.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zem::test {

inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};

// Variables given to the child over its base environment; std::nullopt removes one.
// The base is deliberately small so that the caller's shell does not leak in:
// PATH, HOME, TMPDIR and the sanitizers' *SAN_OPTIONS when set, and for a
// pseudo-terminal TERM=xterm-256color.
using Environment = std::map<std::string, std::optional<std::string>>;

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

// Why a test cannot run program as user, or empty when it can: only root may
// act as another user, and that user must be let into every folder above the
// program (a tree under /root is closed to him).
std::string WhyNotAs(uid_t user, const std::filesystem::path& program);

// Runs action as user, in a child of the test, outside the program; the test
// fails when the action does not end well.
void AsUser(uid_t user, const std::function<void()>& action);

// What the pseudo-terminal sessions and the pipe runs share to start a child.
namespace launch {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const std::string& what);
std::chrono::milliseconds Remaining(Clock::time_point deadline);
int PollTimeout(std::chrono::milliseconds wait);
void SetNonBlocking(int fd);

// Everything a child needs after fork, built beforehand so that the child
// only makes async-signal-safe calls.
struct ExecImage {
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> variables;
  std::vector<char*> argumentPointers;
  std::vector<char*> variablePointers;
  std::string directory;
  std::string execError;
  std::string directoryError;
};

ExecImage PrepareExec(const std::vector<std::string>& argv, const Environment& extra, bool forTerminal,
                      const std::filesystem::path& directory);
// In the child after fork: default signals, no other descriptor, then exec.
[[noreturn]] void ExecChild(const ExecImage& image);
// Puts the three descriptors on 0, 1 and 2 even when some of them already
// are standard descriptors (the test may run with those closed).
void InstallStandardStreams(const std::array<int, 3>& fds);

}  // namespace launch

}  // namespace zem::test
