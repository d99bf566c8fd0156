/*
 * Runs a program either on a pseudo-terminal, as a session that feeds its output to a virtual
 * screen, or on plain pipes, collecting both output streams until it ends. Both ways build the
 * arguments and environment before forking, then share the same child setup and the same owner
 * that kills and reaps the process. A session has no background thread: output is read, terminal
 * replies are sent and the child's end is noticed only while a sending or waiting method pumps it.
 * Bytes to the program go through one queue, shared by typed keys and the terminal's own replies,
 * so they keep their order.
 */
#include "pty_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace zem::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads errno, so it must directly follow the failed call; a call in between could replace the
// error number.
[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

milliseconds Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return std::max(left, milliseconds{0});
}

// A negative timeout would make poll wait forever, and a very long one would not fit an int. Waits
// are capped at 1,000,000 ms; callers loop on their own deadline, so an early return only costs
// another round.
int PollTimeout(milliseconds wait) {
  return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 1000 * 1000));
}

// Adds the flag to those already set, since F_SETFL replaces the whole set. The read and write
// loops here depend on it: they stop at EAGAIN instead of blocking.
void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ThrowErrno("fcntl O_NONBLOCK");
  }
}

// Folds both kinds of ending into one number as the shell does: exit code 61 stays 61, death by
// SIGQUIT (3) becomes 131. A program that itself exits with 131 looks the same. Any other state
// gives -1.
int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return -1;
}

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

// Starts from a short list of inherited names rather than the whole environment, so results depend
// less on the caller's shell. The extra entries come last and win: a value replaces, nullopt
// removes, even for PATH or TERM.
std::map<std::string, std::string> MergedEnvironment(const Environment& extra, bool forTerminal) {
  std::map<std::string, std::string> variables;
  for (const char* name : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      variables[name] = value;
    }
  }
  // Fills in PATH only when it was not inherited; an existing value is kept.
  variables.try_emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
  if (forTerminal) {
    variables["TERM"] = "xterm-256color";
  }
  for (const auto& [name, value] : extra) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  return variables;
}

// Does the PATH search before the fork, because execve does none itself. A name with a slash is
// taken as it is; a name that is not found is returned unchanged, leaving execve to fail and the
// child to report it.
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
    const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return name;
}

// The pointer arrays refer into the string vectors of the same image. Moving the image keeps those
// addresses, but a copy would still point into the source, so hand it on by move or reference
// only.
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
  // Pointers are taken only once the strings are complete: a later push_back could reallocate the
  // vector and leave them dangling.
  for (auto& argument : image.arguments) {
    image.argumentPointers.push_back(argument.data());
  }
  image.argumentPointers.push_back(nullptr);
  for (auto& variable : image.variables) {
    image.variablePointers.push_back(variable.data());
  }
  image.variablePointers.push_back(nullptr);
  image.directory = directory.string();
  image.execError = "zem::test: cannot execute " + image.path + "\n";
  image.directoryError = "zem::test: cannot change to directory " + image.directory + "\n";
  return image;
}

// Continues after partial writes but gives up silently on an error, since the child that calls it
// has nowhere else to report and is about to exit.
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

// Runs in the forked child and does not return. Descriptors 0, 1 and 2 must already be in place,
// because everything above them is closed here.
[[noreturn]] void ExecChild(const ExecImage& image) {
  // The parent may ignore or block signals (SIGPIPE is ignored for PipeRun);
  // ignored dispositions and the mask would survive exec.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  // SIGKILL and SIGSTOP cannot be changed; sigaction fails for them and the result is deliberately
  // not checked.
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    sigaction(signalNumber, &defaultAction, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Closes whatever the test process had open, including the high-numbered copies made by
  // InstallStandardStreams. A leaked pipe end would keep the parent from seeing end of file.
  close_range(3, ~0U, 0);
  if (!image.directory.empty() && chdir(image.directory.c_str()) != 0) {
    WriteAll(2, image.directoryError);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice. 127 is the shell's status for a command that could not be
    // run.
    _exit(127);
  }
  execve(image.path.c_str(), image.argumentPointers.data(), image.variablePointers.data());
  WriteAll(2, image.execError);
  _exit(127);
}

// Puts the three descriptors on 0, 1 and 2 even when some of them already
// are standard descriptors (the test may run with those closed).
void InstallStandardStreams(const std::array<int, 3>& fds) {
  std::array<int, 3> moved{};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // Copying to 10 or above first keeps the sources clear of the targets. With sources {1, 0, 2},
    // a direct dup2(1, 0) would overwrite descriptor 0 before it was copied to 1.
    moved[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    if (moved[i] < 0) {
      _exit(127);
    }
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // dup2 does not pass on the close-on-exec flag, so the copies on 0, 1 and 2 survive execve
    // although their sources do not.
    if (dup2(moved[i], static_cast<int>(i)) < 0) {
      _exit(127);
    }
  }
}

// Returns the read end first, then the write end. Both are close-on-exec from creation, so no
// other exec can inherit them in between.
std::pair<UniqueFd, UniqueFd> MakePipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    ThrowErrno("pipe2");
  }
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Reads what is there without blocking; closes fd at end of file.
void Drain(UniqueFd& fd, std::string& sink) {
  // The descriptor must be non-blocking, or the loop would hang once the data runs out. Errors
  // other than EINTR and EAGAIN close it just like end of file, so an open descriptor means that
  // more may come.
  std::array<char, 65536> buffer{};
  while (fd.IsOpen()) {
    const ssize_t n = read(fd.Get(), buffer.data(), buffer.size());
    if (n > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      fd.Reset();
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The source is left at -1, so its destructor closes nothing; Reset closes the descriptor held
// here before taking the new one.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset(std::exchange(other.fd_, -1));
  }
  return *this;
}

UniqueFd::~UniqueFd() { Reset(); }

// Takes ownership of fd after closing the current one. Do not pass the descriptor already held: it
// would be closed and its dead number kept.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) {
    close(fd_);
  }
  fd_ = fd;
}

// ---------------------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exitStatus_(std::exchange(other.exitStatus_, std::nullopt)) {}

// The old child is killed and reaped before its pid is overwritten; otherwise it would run on with
// nobody to wait for it.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    KillAndReap();
    pid_ = std::exchange(other.pid_, -1);
    exitStatus_ = std::exchange(other.exitStatus_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { KillAndReap(); }

// Checks without blocking and remembers the status, because a process can be reaped only once and
// its pid may be reused afterwards. An empty object returns false.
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

// Goes to the child alone, not to its group. Once the child is reaped this does nothing, as the
// pid may belong to another process.
void ChildProcess::Signal(int signalNumber) const {
  if (pid_ > 0 && !exitStatus_ && kill(pid_, signalNumber) != 0) {
    ThrowErrno("kill");
  }
}

void ChildProcess::KillAndReap() {
  if (pid_ <= 0 || exitStatus_) {
    return;
  }
  // The child leads its own process group; take its descendants along.
  kill(-pid_, SIGKILL);
  // Just after the fork the child may not yet have made its own group, so the group kill can miss
  // it; this one reaches it by pid.
  kill(pid_, SIGKILL);
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  exitStatus_ = reaped == pid_ ? DecodeWaitStatus(status) : -1;
}

// ---------------------------------------------------------------------------

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
  // afterwards holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "zem-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ThrowErrno("mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

PtySession::PtySession(const SessionOptions& options) {
  terminal_.Feed(options.screenBefore);
  if (options.cursorRow) {
    terminal_.Feed("\x1b[" + std::to_string(*options.cursorRow) + ";1H");
  }
  terminal_.TakeReplies();  // answers to the locally fed bytes go nowhere

  // Built before forkpty, so the child allocates no memory between fork and exec.
  const ExecImage image = PrepareExec(options.argv, options.environment, true, options.workingDirectory);
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    ThrowErrno("forkpty");
  }
  if (pid == 0) {
    // Like a terminal emulator in a UTF-8 locale.
    termios modes{};
    if (tcgetattr(0, &modes) == 0) {
      modes.c_iflag |= IUTF8;
      tcsetattr(0, TCSANOW, &modes);
    }
    ExecChild(image);
  }
  // Ownership is taken before the next call that can throw. If the constructor then fails, the
  // member destructors still kill the child and close the master.
  child_ = ChildProcess(pid);
  master_.Reset(master);
  if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0) {
    ThrowErrno("fcntl FD_CLOEXEC");
  }
  SetNonBlocking(master);
}

PtySession::~PtySession() = default;

// Reads at most 64 chunks of 4096 bytes, 256 KiB, per call. Each chunk goes both to the raw log
// and to the screen, and the screen's replies are queued for WritePending.
bool PtySession::ReadAvailable() {
  std::array<char, 4096> buffer{};
  bool gotOutput = false;
  // Bounded so that a program that never stops writing cannot hold us here.
  for (int chunk = 0; chunk < 64 && !slaveClosed_; ++chunk) {
    const ssize_t n = read(master_.Get(), buffer.data(), buffer.size());
    if (n > 0) {
      const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
      output_ += bytes;
      terminal_.Feed(bytes);
      pending_ += terminal_.TakeReplies();
      gotOutput = true;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      // EIO: no process has the slave open any more, and all it wrote was read.
      slaveClosed_ = true;
    }
  }
  return gotOutput;
}

// Sends as much as the terminal accepts now. Only the accepted bytes leave the queue, so a partial
// write resumes at the right place on the next call.
void PtySession::WritePending() {
  while (!pending_.empty() && !slaveClosed_) {
    const ssize_t n = write(master_.Get(), pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      return;  // the slave is gone; the bytes stay unsent
    }
  }
}

// One round of work: wait for the terminal, read, write what is queued, check the child. Returns
// true only if output arrived, so false can mean a timeout, a signal or a closed terminal.
bool PtySession::Pump(milliseconds wait) {
  if (slaveClosed_) {
    // Nothing more can come; only the child's end is left to notice.
    if (!child_.Poll() && wait.count() > 0) {
      // With the slave closed, poll would return at once each time; the short sleep keeps callers
      // from spinning until the child ends.
      std::this_thread::sleep_for(std::min(wait, milliseconds{5}));
    }
    child_.Poll();
    return false;
  }
  pollfd descriptor{};
  descriptor.fd = master_.Get();
  // Asks for writability only when something is queued. The master is usually writable, so asking
  // always would end the wait at once.
  descriptor.events = static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT));
  if (poll(&descriptor, 1, PollTimeout(wait)) < 0 && errno != EINTR) {
    ThrowErrno("poll");
  }
  bool gotOutput = false;
  if ((descriptor.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    gotOutput = ReadAvailable();
  }
  WritePending();
  child_.Poll();
  return gotOutput;
}

// True means the terminal took the bytes, not that the program has read them. After a timeout the
// rest stays queued and goes out in later rounds; when the slave is closed the queue is dropped.
bool PtySession::Send(std::string_view bytes) {
  pending_ += bytes;
  const auto deadline = Clock::now() + kDefaultTimeout;
  while (!pending_.empty() && !slaveClosed_ && Clock::now() < deadline) {
    WritePending();
    if (!pending_.empty()) {
      Pump(std::min(Remaining(deadline), milliseconds{20}));
    }
  }
  if (slaveClosed_) {
    pending_.clear();
    return false;
  }
  return pending_.empty();
}

// Sends one UTF-8 character at a time, keeping continuation bytes with their lead byte: in C3 A9,
// A9 & C0 is 80, so both go together. The session is pumped during each pause so that echoes are
// read.
bool PtySession::Type(std::string_view text, milliseconds pause) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      ++end;
    }
    if (!Send(text.substr(start, end - start))) {
      return false;
    }
    const auto resume = Clock::now() + pause;
    while (Clock::now() < resume) {
      Pump(Remaining(resume));
    }
    start = end;
  }
  return true;
}

// The predicate is tested before the deadline, so a zero timeout still checks the current screen
// once, and output from the last round still counts.
bool PtySession::WaitUntil(const Predicate& predicate, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (predicate(terminal_)) {
      return true;
    }
    if (slaveClosed_ || Clock::now() >= deadline) {
      return false;  // once the slave is closed the screen cannot change
    }
    Pump(Remaining(deadline));
  }
}

bool PtySession::WaitForText(int row, std::string_view text, milliseconds timeout) {
  return WaitUntil([&](const VirtualTerminal& screen) { return screen.Row(row).find(text) != std::string::npos; },
                   timeout);
}

bool PtySession::WaitForScreenText(std::string_view text, milliseconds timeout) {
  return WaitUntil([&](const VirtualTerminal& screen) { return screen.Text().find(text) != std::string::npos; },
                   timeout);
}

// The quiet time starts with the call, and any output restarts it. A closed slave counts as quiet,
// since nothing more can arrive.
bool PtySession::WaitForQuiet(milliseconds quiet, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto quietSince = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    if (now - quietSince >= quiet || slaveClosed_) {
      return true;
    }
    if (now >= deadline) {
      return false;
    }
    // The extra millisecond makes up for the truncating cast: with 0.4 ms left the wait would be 0
    // and the loop would spin.
    const auto untilQuiet = std::chrono::duration_cast<milliseconds>(quietSince + quiet - now) + milliseconds{1};
    if (Pump(std::min(untilQuiet, Remaining(deadline)))) {
      quietSince = Clock::now();
    }
  }
}

std::optional<int> PtySession::WaitForExit(milliseconds timeout) {
  // A descendant may keep the slave open after the child ended; then the
  // output counts as complete once it pauses this long.
  constexpr milliseconds kDescendantQuiet{200};
  const auto deadline = Clock::now() + timeout;
  auto lastOutput = Clock::now();
  for (;;) {
    if (child_.Poll() && (slaveClosed_ || Clock::now() - lastOutput >= kDescendantQuiet)) {
      return child_.ExitStatus();
    }
    // At the deadline this returns the status if the child has ended, even while a descendant
    // still holds the terminal, and nullopt if the child is still running.
    if (Clock::now() >= deadline) {
      return child_.ExitStatus();
    }
    // The child's end has no descriptor to wait on, so look again now and then.
    if (Pump(std::min(Remaining(deadline), milliseconds{20}))) {
      lastOutput = Clock::now();
    }
  }
}

void PtySession::Signal(int signalNumber) const { child_.Signal(signalNumber); }

termios PtySession::SlaveTermios() const {
  // On Linux the master reports the slave's settings, even once no process has the slave open.
  termios modes{};
  if (tcgetattr(master_.Get(), &modes) != 0) {
    ThrowErrno("tcgetattr on the pty master");
  }
  return modes;
}

std::string PtySession::Describe() const {
  std::ostringstream out;
  out << terminal_.Dump();
  if (const auto status = child_.ExitStatus()) {
    out << "exit status " << *status;
  } else {
    out << "still running";
  }
  out << (slaveClosed_ ? ", terminal closed" : "") << ", " << output_.size() << " bytes written\n";
  return out.str();
}

// ---------------------------------------------------------------------------

PipeResult PipeRun(const PipeOptions& options) {
  // A child that exits without reading all its input must not kill the test.
  static const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  static_cast<void>(kSigpipeIgnored);

  const ExecImage image = PrepareExec(options.argv, options.environment, false, options.workingDirectory);
  UniqueFd inputRead;
  UniqueFd inputWrite;
  // Without an input value the child reads /dev/null; an empty string gives it a pipe that is
  // closed right after the fork. Both mean immediate end of file, but on different kinds of
  // descriptor.
  if (options.input) {
    std::tie(inputRead, inputWrite) = MakePipe();
  } else {
    inputRead.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!inputRead.IsOpen()) {
      ThrowErrno("open /dev/null");
    }
  }
  auto [outRead, outWrite] = MakePipe();
  auto [errRead, errWrite] = MakePipe();

  const pid_t pid = fork();
  if (pid < 0) {
    ThrowErrno("fork");
  }
  if (pid == 0) {
    // A new session gives the child its own process group, which KillAndReap needs, and detaches
    // it from the controlling terminal of the test.
    setsid();
    InstallStandardStreams({inputRead.Get(), outWrite.Get(), errWrite.Get()});
    ExecChild(image);
  }
  ChildProcess child(pid);
  // The parent must drop its copies of the child's ends. While it held a write end, the matching
  // read end would never reach end of file.
  inputRead.Reset();
  outWrite.Reset();
  errWrite.Reset();
  SetNonBlocking(outRead.Get());
  SetNonBlocking(errRead.Get());

  const std::string_view input = options.input ? std::string_view(*options.input) : std::string_view{};
  std::size_t written = 0;
  if (inputWrite.IsOpen()) {
    SetNonBlocking(inputWrite.Get());
    if (input.empty()) {
      inputWrite.Reset();
    }
  }

  PipeResult result;
  const auto deadline = Clock::now() + options.timeout;
  // Goes on until both streams have ended and the child is reaped. A descendant that keeps an
  // output pipe open therefore holds the run until the deadline.
  while (outRead.IsOpen() || errRead.IsOpen() || !child.Poll()) {
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      // Killing comes before the last drain, so that what was written up to then is still
      // collected. The status is then normally 137, 128 + SIGKILL.
      child.KillAndReap();
      Drain(outRead, result.out);
      Drain(errRead, result.err);
      break;
    }
    std::vector<pollfd> descriptors;
    for (const UniqueFd* fd : {&outRead, &errRead}) {
      if (fd->IsOpen()) {
        descriptors.push_back(pollfd{fd->Get(), POLLIN, 0});
      }
    }
    if (inputWrite.IsOpen()) {
      descriptors.push_back(pollfd{inputWrite.Get(), POLLOUT, 0});
    }
    auto wait = Remaining(deadline);
    if (!outRead.IsOpen() && !errRead.IsOpen()) {
      wait = std::min(wait, milliseconds{5});  // only the child's end is left to notice
    }
    if (poll(descriptors.data(), descriptors.size(), PollTimeout(wait)) < 0 && errno != EINTR) {
      ThrowErrno("poll");
    }
    for (const pollfd& descriptor : descriptors) {
      if (descriptor.revents == 0) {
        continue;
      }
      if (descriptor.fd == outRead.Get()) {
        Drain(outRead, result.out);
      } else if (descriptor.fd == errRead.Get()) {
        Drain(errRead, result.err);
      } else if (descriptor.fd == inputWrite.Get()) {
        // Input is fed in pieces between reads, so neither side blocks on a full pipe. For 100000
        // bytes the first write offers 65536 and, if taken whole, the next offers 34464; closing
        // after the last byte gives the child its end of file.
        const std::size_t chunk = std::min<std::size_t>(input.size() - written, 65536);
        const ssize_t n = write(inputWrite.Get(), input.data() + written, chunk);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        }
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          inputWrite.Reset();  // done, or the child closed its input
        }
      }
    }
  }
  result.status = child.ExitStatus().value_or(-1);
  return result;
}

// ---------------------------------------------------------------------------

namespace key {

// The sequences are those of xterm. The numbers skip 16 and 22, so a table is used instead of a
// formula. Numbers outside 1 to 12 throw.
std::string Function(int number) {
  static constexpr std::array<std::string_view, 12> kSequences = {
      "\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~", "\x1b[17~",
      "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~",
  };
  if (number < 1 || number > 12) {
    throw std::out_of_range("no function key F" + std::to_string(number));
  }
  return std::string(kSequences[static_cast<std::size_t>(number - 1)]);
}

// A control character is the letter's low five bits: 'c' becomes 'C', 0x43, and 0x43 & 0x1F is
// 0x03.
std::string Ctrl(char letter) {
  if (std::isalpha(static_cast<unsigned char>(letter)) == 0) {
    throw std::invalid_argument(std::string("Ctrl needs a letter, got ") + letter);
  }
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)) & 0x1F));
}

// Terminals commonly send Alt as an escape byte before the character.
std::string Alt(char character) { return std::string("\x1b") + character; }

}  // namespace key

}  // namespace zem::test
