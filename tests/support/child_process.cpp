#include "support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zem::test {

namespace {

// Follows the shell's convention for signals: a child killed by SIGKILL (9) gives 128 + 9 = 137,
// which a plain exit code of 137 would equal.
int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return -1;
}

std::map<std::string, std::string> MergedEnvironment(const Environment& extra, bool forTerminal) {
  std::map<std::string, std::string> variables;
  for (const char* name : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      variables[name] = value;
    }
  }
  variables.try_emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
  if (forTerminal) {
    variables["TERM"] = "xterm-256color";
  }
  // Applied last, so these entries win over the base, PATH and TERM included; removing PATH leaves
  // ResolveProgram nothing to search.
  for (const auto& [name, value] : extra) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  return variables;
}

// execve does no PATH search, so it happens here, on the child's PATH rather than the parent's. A
// name found nowhere comes back unchanged, which leaves it to execve to report the failure.
std::string ResolveProgram(const std::string& name, const std::map<std::string, std::string>& variables) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const auto path = variables.find("PATH");
  if (path == variables.end()) {
    return name;
  }
  std::stringstream directories(path->second);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    // An empty entry means the current directory: "/bin::/usr/bin" gives "/bin", "" and
    // "/usr/bin", and the second is tried as "./name".
    const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return name;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

namespace launch {

using std::chrono::milliseconds;

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

milliseconds Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return std::max(left, milliseconds{0});
}

// poll takes an int and reads a negative value as no limit, hence the lower bound. A wait of
// 3600000 ms is cut to 1000000, so callers must loop and check their deadline themselves.
int PollTimeout(milliseconds wait) {
  return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 1000 * 1000));
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ThrowErrno("fcntl O_NONBLOCK");
  }
}

ExecImage PrepareExec(const std::vector<std::string>& argv, const Environment& extra, bool forTerminal,
                      const std::filesystem::path& directory) {
  if (argv.empty()) {
    throw std::invalid_argument("no program to run");
  }
  ExecImage image;
  const auto variables = MergedEnvironment(extra, forTerminal);
  image.path = ResolveProgram(argv[0], variables);
  image.arguments = argv;
  for (const auto& [name, value] : variables) {
    image.variables.push_back(name + "=" + value);
  }
  for (auto& argument : image.arguments) {
    image.argumentPointers.push_back(argument.data());
  }
  image.argumentPointers.push_back(nullptr);
  // Pointers are taken only after the last string is in place: a growing vector relocates its
  // strings, and short texts stored inside the string object would move with them.
  for (auto& variable : image.variables) {
    image.variablePointers.push_back(variable.data());
  }
  image.variablePointers.push_back(nullptr);
  image.directory = directory.string();
  image.execError = "zem::test: cannot execute " + image.path + "\n";
  image.directoryError = "zem::test: cannot change to directory " + image.directory + "\n";
  // A move keeps the vectors' storage and so the pointers; a copied image would still point into
  // the strings of its source.
  return image;
}

[[noreturn]] void ExecChild(const ExecImage& image) {
  // The parent may ignore or block signals (SIGPIPE is ignored for PipeRun);
  // ignored dispositions and the mask would survive exec.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  // The call fails for SIGKILL and SIGSTOP, whose action cannot be changed, so its result is
  // ignored.
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    sigaction(signalNumber, &defaultAction, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Closes everything from 3 up, including the copies InstallStandardStreams leaves at 10 and
  // above, so the standard streams must be installed before this.
  close_range(3, ~0U, 0);
  if (!image.directory.empty() && chdir(image.directory.c_str()) != 0) {
    WriteAll(2, image.directoryError);
    _exit(127);
  }
  execve(image.path.c_str(), image.argumentPointers.data(), image.variablePointers.data());
  WriteAll(2, image.execError);
  _exit(127);
}

// Puts the three descriptors on 0, 1 and 2 even when some of them already
// are standard descriptors (the test may run with those closed).
void InstallStandardStreams(const std::array<int, 3>& fds) {
  // The first pass lifts all three to 10 or above, so no dup2 in the second can overwrite a source
  // still needed. With {1, 0, 2}, a direct dup2(1, 0) would destroy descriptor 0 before it reached
  // 1.
  std::array<int, 3> moved{};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    moved[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    if (moved[i] < 0) {
      _exit(127);
    }
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (dup2(moved[i], static_cast<int>(i)) < 0) {
      _exit(127);
    }
  }
}

}  // namespace launch

std::string WhyNotAs(uid_t user, const std::filesystem::path& program) {
  if (::geteuid() != 0) return "needs root to act as another user";
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups and group id go first, because after setuid the process no longer has the right to
    // change them. This runs in a child since the test itself could not become root again.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
    ::_exit(::access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  if (code == 0) return "";
  const std::string who = "user " + std::to_string(user);
  if (code == 1) return who + " may not reach " + program.string() + ": a folder above it is closed to other users";
  return "cannot act as " + who;
}

void AsUser(uid_t user, const std::function<void()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(1);
    action();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's action failed";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exitStatus_(std::exchange(other.exitStatus_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far must end before its pid is overwritten, or nothing would kill or
    // reap it.
    KillAndReap();
    pid_ = std::exchange(other.pid_, -1);
    exitStatus_ = std::exchange(other.exitStatus_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { KillAndReap(); }

// WNOHANG makes waitpid return 0 while the child runs, which leaves the status empty and the
// answer false.
bool ChildProcess::Poll() {
  if (pid_ <= 0 || exitStatus_) {
    return exitStatus_.has_value();
  }
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = waitpid(pid_, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid_) {
    exitStatus_ = DecodeWaitStatus(status);
  }
  return exitStatus_.has_value();
}

void ChildProcess::Signal(int signalNumber) const {
  if (pid_ > 0 && !exitStatus_ && kill(pid_, signalNumber) != 0) {
    launch::ThrowErrno("kill");
  }
}

void ChildProcess::KillAndReap() {
  if (pid_ <= 0 || exitStatus_) {
    return;
  }
  // The child leads its own process group; take its descendants along.
  kill(-pid_, SIGKILL);
  // The child makes its group itself after fork; if it has not got that far, the group kill finds
  // nothing and this one still hits.
  kill(pid_, SIGKILL);
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  exitStatus_ = reaped == pid_ ? DecodeWaitStatus(status) : -1;
}

}  // namespace zem::test
