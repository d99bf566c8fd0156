#include "console/screen/terminal.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console/scrap_file.hpp"

namespace zem {
namespace {

// What the signal handlers need lives here, in plain storage they may read.
struct KeeperState {
  int inputFd = -1;
  int outputFd = -1;
  bool sequences = false;
  bool haveTermios = false;
  termios found{};
  termios raw{};
  volatile sig_atomic_t rawMode = 0;
  volatile sig_atomic_t pastColumnOne = 0;
  volatile sig_atomic_t cursorHidden = 0;
  char giveBack[64] = {};
  volatile sig_atomic_t giveBackLength = 0;
  volatile sig_atomic_t continues = 0;  // how often the program ran again after a stop
};

KeeperState keeper;

// SIGPIPE comes from a pipe on standard output closed early.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void WriteRaw(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void GiveTerminalBack() {
  if (keeper.haveTermios) tcsetattr(keeper.inputFd, TCSANOW, &keeper.found);
  if (keeper.sequences) {
    if (keeper.pastColumnOne) WriteRaw(keeper.outputFd, "\r\n", 2);
    WriteRaw(keeper.outputFd, keeper.giveBack, static_cast<std::size_t>(keeper.giveBackLength));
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

void InstallHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, SIGTSTP);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

void OnStop(int signalNumber) {
  int savedErrno = errno;
  GiveTerminalBack();
  Reraise(signalNumber);
  // Running again: take the terminal back as it was left.
  InstallHandler(SIGTSTP, OnStop);
  if (keeper.rawMode && keeper.haveTermios) tcsetattr(keeper.inputFd, TCSANOW, &keeper.raw);
  if (keeper.sequences && keeper.cursorHidden) WriteRaw(keeper.outputFd, "\x1b[?25l", 6);
  keeper.continues = keeper.continues + 1;
  errno = savedErrno;
}

}  // namespace

TerminalFacts InspectTerminal(int inputFd, int outputFd) {
  TerminalFacts facts;
  facts.inputIsTerminal = isatty(inputFd) == 1;
  facts.outputIsTerminal = isatty(outputFd) == 1;
  winsize size{};
  if (facts.outputIsTerminal && ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    facts.columns = size.ws_col;
    facts.rows = size.ws_row > 0 ? size.ws_row : 25;
  }
  const char* term = std::getenv("TERM");
  bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  facts.sequences = facts.outputIsTerminal && !dumb && facts.columns >= 80;
  const char* noColour = std::getenv("NO_COLOR");
  facts.colours = noColour == nullptr || noColour[0] == '\0';
  return facts;
}

int TerminalRows(int outputFd) {
  winsize size{};
  if (ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return 25;
}

void WriteAll(int fd, std::string_view bytes) { WriteRaw(fd, bytes.data(), bytes.size()); }

TerminalKeeper::TerminalKeeper(int inputFd, int outputFd, bool sequences) {
  keeper.inputFd = inputFd;
  keeper.outputFd = outputFd;
  keeper.sequences = sequences;
  if (isatty(inputFd) == 1 && tcgetattr(inputFd, &keeper.found) == 0) {
    keeper.haveTermios = true;
    keeper.raw = keeper.found;
    keeper.raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    keeper.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    keeper.raw.c_cc[VMIN] = 1;
    keeper.raw.c_cc[VTIME] = 0;
  }
  for (int s : kEndingSignals) InstallHandler(s, OnEndingSignal);
  InstallHandler(SIGTSTP, OnStop);
}

TerminalKeeper::~TerminalKeeper() {
  RestoreMode();
  for (int s : kEndingSignals) signal(s, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
}

void TerminalKeeper::EnterRawMode() {
  if (!keeper.haveTermios || keeper.rawMode) return;
  keeper.rawMode = 1;
  tcsetattr(keeper.inputFd, TCSANOW, &keeper.raw);
}

void TerminalKeeper::LeaveRawMode() {
  if (!keeper.rawMode) return;
  keeper.rawMode = 0;
  tcsetattr(keeper.inputFd, TCSANOW, &keeper.found);
}

bool TerminalKeeper::InRawMode() const { return keeper.rawMode != 0; }

unsigned long TerminalKeeper::Continues() const { return static_cast<unsigned long>(keeper.continues); }

void TerminalKeeper::SetGiveBack(std::string_view sequence, bool pastColumnOne, bool cursorHidden) {
  std::size_t length = std::min(sequence.size(), sizeof keeper.giveBack);
  keeper.giveBackLength = 0;
  std::memcpy(keeper.giveBack, sequence.data(), length);
  keeper.giveBackLength = static_cast<sig_atomic_t>(length);
  keeper.pastColumnOne = pastColumnOne ? 1 : 0;
  keeper.cursorHidden = cursorHidden ? 1 : 0;
}

void TerminalKeeper::GiveBack() { GiveTerminalBack(); }

void TerminalKeeper::RestoreMode() {
  keeper.rawMode = 0;
  if (keeper.haveTermios) tcsetattr(keeper.inputFd, TCSANOW, &keeper.found);
}

namespace {
sigset_t DeferredSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  return set;
}
}  // namespace

DeferredSignals::DeferredSignals() {
  sigset_t set = DeferredSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

DeferredSignals::~DeferredSignals() {
  sigset_t set = DeferredSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zem
