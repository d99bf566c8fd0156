#include "console/screen/terminal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "console/scrap_file.hpp"
#include "console/screen/deferred_signals.hpp"

namespace zem {
namespace {

// The one keeper's state, for the signal handlers; set while the keeper lives.
TerminalKeeper::State* keeper = nullptr;

// SIGTTIN stops a program that reads keys from the background.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN};

void WriteRaw(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// A terminal whose output is stopped (Ctrl+S) gets what it can take, and the
// run goes on to its end rather than wait for Ctrl+Q.
void WriteWithoutWaiting(int fd, const char* bytes, std::size_t length) {
  int flags = fcntl(fd, F_GETFL);
  bool changed = flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  WriteRaw(fd, bytes, length);
  // The flag belongs to the description the shell shares.
  if (changed) fcntl(fd, F_SETFL, flags);
}

// The terminal's window size, as its driver tells it; none where it cannot.
std::optional<winsize> WindowSize(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return size;
}

bool Foreground(int fd) {
  pid_t group = tcgetpgrp(fd);
  // A terminal that is not the controlling one knows no background.
  return group < 0 || group == getpgrp();
}

void ApplyMode() { tcsetattr(keeper->inputFd, TCSANOW, keeper->rawMode ? &keeper->raw : &keeper->quiet); }

// From the foreground only: the modes found are noted, and echo goes off.
void Take() {
  if (!keeper->inputIsTerminal || keeper->taken || !Foreground(keeper->inputFd)) return;
  termios found{};
  if (tcgetattr(keeper->inputFd, &found) != 0) return;
  keeper->found = found;
  keeper->quiet = found;
  keeper->quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  keeper->raw = found;
  keeper->raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  keeper->raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  keeper->raw.c_cc[VMIN] = 1;
  keeper->raw.c_cc[VTIME] = 0;
  keeper->taken = 1;
  ApplyMode();
}

void GiveTerminalBack() {
  if (keeper->sequences) {
    if (keeper->pastColumnOne) WriteWithoutWaiting(keeper->outputFd, "\r\n", 2);
    WriteWithoutWaiting(keeper->outputFd, keeper->giveBack, static_cast<std::size_t>(keeper->giveBackLength));
  }
  if (keeper->taken) {
    tcsetattr(keeper->inputFd, TCSANOW, &keeper->found);
    keeper->taken = 0;
  }
}

void Reraise(int signalNumber) {
  signal(signalNumber, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signalNumber);
}

void OnEndingSignal(int signalNumber) {
  int savedErrno = errno;
  GiveTerminalBack();
  // A work file cut short is scrap: it goes with the run.
  DeleteScrapFile();
  // Ending by the same signal lets the shell see 128 plus its number.
  Reraise(signalNumber);
  errno = savedErrno;
}

void Continued() {
  Take();
  if (keeper->sequences && keeper->cursorHidden) WriteWithoutWaiting(keeper->outputFd, "\x1b[?25l", 6);
  keeper->continues = keeper->continues + 1;
}

void OnContinue(int) {
  int savedErrno = errno;
  Continued();
  errno = savedErrno;
}

void OnStop(int signalNumber);

void OnResize(int) { keeper->resizes = keeper->resizes + 1; }

void InstallHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  // A read stopped from the background returns when the program runs again,
  // so that the console is drawn before the next key is waited for.
  action.sa_flags = signalNumber == SIGTTIN ? 0 : SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

void OnStop(int signalNumber) {
  int savedErrno = errno;
  // A stop the system will not carry out changes nothing, as if ignored.
  if (keeper->stopsDiscarded) return;
  sig_atomic_t continuesBefore = keeper->continues;
  GiveTerminalBack();
  Reraise(signalNumber);
  // Running again: the terminal is taken back as it was left. A stop that
  // was discarded after all has no continue: the terminal is taken back at
  // once, and the console drawn again over what the give-back wrote.
  InstallHandler(signalNumber, OnStop);
  if (!keeper->handled[SIGCONT] || keeper->continues == continuesBefore) Continued();
  errno = savedErrno;
}

// The fields of /proc/PID/stat after the command's name: state, parent,
// process group, session.
struct ProcessStat {
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
};

bool ReadProcessStat(int processes, const char* pid, ProcessStat& stat) {
  int folder = openat(processes, pid, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  int file = openat(folder, "stat", O_RDONLY | O_CLOEXEC);
  close(folder);
  if (file < 0) return false;
  char buffer[512];
  ssize_t length = read(file, buffer, sizeof buffer - 1);
  close(file);
  if (length <= 0) return false;
  buffer[length] = '\0';
  const char* afterName = std::strrchr(buffer, ')');
  long parent = 0;
  long group = 0;
  if (afterName == nullptr || std::sscanf(afterName + 1, " %c %ld %ld", &stat.state, &parent, &group) != 3)
    return false;
  stat.parent = static_cast<pid_t>(parent);
  stat.group = static_cast<pid_t>(group);
  return true;
}

// A parent in another process group of the same session: a shell that may
// resume the group after a stop.
bool ParentMayResume(pid_t parent, pid_t group, pid_t session) {
  return parent > 0 && getpgid(parent) != group && getsid(parent) == session;
}

// The program's process group is orphaned when no member of it has such a
// parent: started as a session leader (exec in a login shell, a terminal's
// own program) or in a script that is one. The system then discards a stop.
bool ProcessGroupOrphaned() {
  pid_t group = getpgrp();
  pid_t session = getsid(0);
  if (ParentMayResume(getppid(), group, session)) return false;
  DIR* processes = opendir("/proc");
  // Without /proc, the stop is tried; a discarded one is noticed afterwards.
  if (processes == nullptr) return false;
  const int folder = dirfd(processes);
  if (folder < 0) {
    closedir(processes);
    return false;
  }
  bool orphaned = true;
  while (dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    ProcessStat stat;
    if (!ReadProcessStat(folder, entry->d_name, stat) || stat.group != group || stat.state == 'Z') {
      continue;
    }
    if (ParentMayResume(stat.parent, group, session)) {
      orphaned = false;
      break;
    }
  }
  closedir(processes);
  return orphaned;
}

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  for (int s : kStopSignals) sigaddset(&set, s);
  sigaddset(&set, SIGCONT);
  return set;
}

// The handlers change the same state: none of them runs while the program does.
class HandlersHeld {
 public:
  HandlersHeld() {
    sigset_t set = HandledSet();
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~HandlersHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HandlersHeld(const HandlersHeld&) = delete;
  HandlersHeld& operator=(const HandlersHeld&) = delete;

 private:
  sigset_t before_;
};

void InstallUnlessIgnored(int signalNumber, void (*handler)(int)) {
  struct sigaction found {};
  sigaction(signalNumber, nullptr, &found);
  keeper->handled[signalNumber] = found.sa_handler != SIG_IGN;
  if (keeper->handled[signalNumber]) InstallHandler(signalNumber, handler);
}

}  // namespace

TerminalFacts InspectTerminal(int inputFd, int outputFd) {
  TerminalFacts facts;
  facts.inputIsTerminal = isatty(inputFd) == 1;
  facts.outputIsTerminal = isatty(outputFd) == 1;
  facts.foreground =
      (!facts.inputIsTerminal || Foreground(inputFd)) && (!facts.outputIsTerminal || Foreground(outputFd));
  if (std::optional<winsize> size = facts.outputIsTerminal ? WindowSize(outputFd) : std::nullopt;
      size && size->ws_col > 0) {
    facts.columns = size->ws_col;
    facts.rows = size->ws_row > 0 ? size->ws_row : 25;
  }
  const char* term = std::getenv("TERM");
  bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  facts.sequences = facts.outputIsTerminal && !dumb && facts.columns >= 80;
  const char* noColour = std::getenv("NO_COLOR");
  facts.colours = noColour == nullptr || noColour[0] == '\0';
  return facts;
}

int TerminalRows(int outputFd) {
  std::optional<winsize> size = WindowSize(outputFd);
  return size && size->ws_row > 0 ? size->ws_row : 25;
}

int TerminalColumns(int outputFd) {
  std::optional<winsize> size = WindowSize(outputFd);
  return size && size->ws_col > 0 ? size->ws_col : 80;
}

bool InForeground(int fd) { return Foreground(fd); }

void WriteAllOrGiveUp(int fd, std::string_view bytes) { WriteRaw(fd, bytes.data(), bytes.size()); }

TerminalKeeper::TerminalKeeper(int inputFd, int outputFd, bool sequences) {
  keeper = &state_;
  state_.inputFd = inputFd;
  state_.outputFd = outputFd;
  state_.sequences = sequences;
  state_.inputIsTerminal = isatty(inputFd) == 1;
  for (int s : kEndingSignals) InstallUnlessIgnored(s, OnEndingSignal);
  for (int s : kStopSignals) InstallUnlessIgnored(s, OnStop);
  InstallUnlessIgnored(SIGCONT, OnContinue);
  if (sequences) InstallUnlessIgnored(SIGWINCH, OnResize);
  HandlersHeld held;
  if (state_.inputIsTerminal && state_.handled[SIGTSTP]) state_.stopsDiscarded = ProcessGroupOrphaned() ? 1 : 0;
  Take();
}

bool TerminalKeeper::StopsDiscarded() {
  HandlersHeld held;
  state_.stopsDiscarded = ProcessGroupOrphaned() ? 1 : 0;
  return state_.stopsDiscarded != 0;
}

TerminalKeeper::~TerminalKeeper() {
  RestoreMode();
  for (int s : kEndingSignals) {
    if (state_.handled[s]) signal(s, SIG_DFL);
  }
  for (int s : kStopSignals) {
    if (state_.handled[s]) signal(s, SIG_DFL);
  }
  if (state_.handled[SIGCONT]) signal(SIGCONT, SIG_DFL);
  if (state_.handled[SIGWINCH]) signal(SIGWINCH, SIG_DFL);
  keeper = nullptr;
}

std::size_t TerminalKeeper::EnterRawMode() {
  HandlersHeld held;
  if (state_.rawMode) return 0;
  state_.rawMode = 1;
  if (!state_.taken) {
    Take();
    return 0;
  }
  if ((state_.quiet.c_iflag & ICRNL) == 0) {
    ApplyMode();
    return 0;
  }
  // The typed-ahead Enter rule (KeySource::EnterRawMode): with the turning of
  // Enter off but line mode still on, the terminal counts only whole lines,
  // each ended by an Enter it turned before.
  termios counting = state_.quiet;
  counting.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  tcsetattr(state_.inputFd, TCSANOW, &counting);
  int waiting = 0;
  if (ioctl(state_.inputFd, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
  ApplyMode();
  return static_cast<std::size_t>(waiting);
}

void TerminalKeeper::LeaveRawMode() {
  HandlersHeld held;
  if (!state_.rawMode) return;
  state_.rawMode = 0;
  if (state_.taken) {
    ApplyMode();
  } else {
    Take();
  }
}

bool TerminalKeeper::InRawMode() const { return state_.rawMode != 0; }

unsigned long TerminalKeeper::Continues() const { return static_cast<unsigned long>(state_.continues); }

unsigned long TerminalKeeper::Resizes() const { return static_cast<unsigned long>(state_.resizes); }

void TerminalKeeper::SetGiveBack(std::string_view sequence, bool pastColumnOne, bool cursorHidden) {
  std::size_t length = std::min(sequence.size(), sizeof state_.giveBack);
  state_.giveBackLength = 0;
  std::memcpy(state_.giveBack, sequence.data(), length);
  state_.giveBackLength = static_cast<sig_atomic_t>(length);
  state_.pastColumnOne = pastColumnOne ? 1 : 0;
  state_.cursorHidden = cursorHidden ? 1 : 0;
}

void TerminalKeeper::GiveBack() {
  HandlersHeld held;
  GiveTerminalBack();
}

void TerminalKeeper::RestoreMode() {
  HandlersHeld held;
  state_.rawMode = 0;
  if (state_.taken) {
    tcsetattr(state_.inputFd, TCSANOW, &state_.found);
    state_.taken = 0;
  }
}

void TerminalKeeper::TakeMode() {
  HandlersHeld held;
  Take();
}

bool TerminalKeeper::Handles(int signalNumber) const {
  return signalNumber > 0 && signalNumber < NSIG && state_.handled[signalNumber];
}

}  // namespace zem
