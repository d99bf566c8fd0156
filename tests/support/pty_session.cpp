/*
 * Forks a program onto a new pseudo-terminal and plays the terminal's part from the master end.
 * Bytes read from the master go into the output_ log and the screen model; the model's replies
 * join typed bytes in pending_, the queue that WritePending drains towards the program. The
 * waiting methods loop over Pump, one round of poll, read, write and child check. slaveClosed_
 * stops reading and writing for good once a read fails or HangUp closes the master.
 */
#include "support/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

#include "support/files.hpp"

namespace zem::test {

using namespace launch;
using std::chrono::milliseconds;

PtySession::PtySession(const SessionOptions& options) : holdReplies_(options.holdReplies) {
  // The earlier output goes in first, so that an explicit cursor row wins over wherever that
  // output left the cursor: row 5 becomes ESC[5;1H.
  terminal_.Feed(options.screenBefore);
  if (options.cursorRow) {
    terminal_.Feed("\x1b[" + std::to_string(*options.cursorRow) + ";1H");
  }
  terminal_.TakeReplies();  // answers to the locally fed bytes go nowhere

  // Prepared before the fork, so that the child has little left to do between fork and exec.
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
      // With IUTF8 an erase in line mode removes a whole multi-byte character rather than its last
      // byte.
      modes.c_iflag |= IUTF8;
      tcsetattr(0, TCSANOW, &modes);
    }
    if (!options.controllingTerminal) {
      // Letting go of it hangs up the foreground group, this process itself.
      signal(SIGHUP, SIG_IGN);
      ioctl(0, TIOCNOTTY);
    }
    ExecChild(image);
  }
  child_ = ChildProcess(pid);
  master_ = Owned(master);
  // A program started later would otherwise inherit the master, and its copy would keep the
  // terminal open after HangUp.
  if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0) {
    ThrowErrno("fcntl FD_CLOEXEC");
  }
  // ReadAvailable and WritePending rely on EAGAIN to stop; on a blocking master they would hang in
  // read or write.
  SetNonBlocking(master);
}

PtySession::~PtySession() = default;

// Takes at most 64 reads of 4096 bytes, 262144 in all, and tells whether any bytes came. Leftover
// output waits for the next call.
bool PtySession::ReadAvailable() {
  std::array<char, 4096> buffer{};
  bool gotOutput = false;
  // Bounded so that a program that never stops writing cannot hold us here.
  for (int chunk = 0; chunk < 64 && !slaveClosed_; ++chunk) {
    const ssize_t n = read(master_.get(), buffer.data(), buffer.size());
    if (n > 0) {
      const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
      output_ += bytes;
      terminal_.Feed(bytes);
      (holdReplies_ ? heldReplies_ : pending_) += terminal_.TakeReplies();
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

void PtySession::WritePending() {
  while (!pending_.empty() && !slaveClosed_) {
    const ssize_t n = write(master_.get(), pending_.data(), pending_.size());
    if (n > 0) {
      // A write may take only part of the queue; the rest keeps its place at the front.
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

bool PtySession::Pump(milliseconds wait) {
  if (slaveClosed_) {
    // Nothing more can come; only the child's end is left to notice.
    if (!child_.Poll() && wait.count() > 0) {
      std::this_thread::sleep_for(std::min(wait, milliseconds{5}));
    }
    child_.Poll();
    return false;
  }
  pollfd descriptor{};
  descriptor.fd = master_.get();
  // POLLOUT is asked for only with bytes queued: a terminal ready for input would otherwise end
  // each poll at once.
  descriptor.events = static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT));
  if (poll(&descriptor, 1, PollTimeout(wait)) < 0 && errno != EINTR) {
    ThrowErrno("poll");
  }
  bool gotOutput = false;
  // A hang-up or error also leads to a read, because it is the failing read that sets
  // slaveClosed_.
  if ((descriptor.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    gotOutput = ReadAvailable();
  }
  WritePending();
  child_.Poll();
  return gotOutput;
}

// New bytes queue behind unsent replies, which keeps their order. Pumping between attempts also
// reads output, so a program blocked on writing can get back to reading. True means the terminal
// took the bytes, not that the program has read them; after a timeout the rest stays queued.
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

bool PtySession::Type(std::string_view text, milliseconds pause) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start + 1;
    // Continuation bytes have the form 10xxxxxx: for C3 A9, A9 & C0 is 80, so both bytes go out
    // together.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      ++end;
    }
    if (!Send(text.substr(start, end - start))) {
      return false;
    }
    const auto resume = Clock::now() + pause;
    // Pump returns early when output comes, so it is repeated until the full pause is over.
    while (Clock::now() < resume) {
      Pump(Remaining(resume));
    }
    start = end;
  }
  return true;
}

bool PtySession::WaitUntil(const Predicate& predicate, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so a zero timeout still gets one look and the last Pump's output
    // counts.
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
    // The cast rounds down, so 0.4 ms left would become a wait of 0; the added millisecond carries
    // the wait past the end of the quiet span.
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
    // If the child has ended but the slave is open and output came 150 ms ago, the wait goes on
    // for another 50 ms.
    if (child_.Poll() && (slaveClosed_ || Clock::now() - lastOutput >= kDescendantQuiet)) {
      return child_.ExitStatus();
    }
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

void PtySession::ReleaseReplies(std::string_view typedAfter) {
  // The exchange empties the held replies, so a second release does not repeat them. Holding stays
  // on for later ones.
  pending_ += std::exchange(heldReplies_, std::string{});
  pending_ += typedAfter;
  WritePending();
}

void PtySession::HangUp() {
  // Output already waiting is collected before the close, which would discard it.
  ReadAvailable();
  master_.Reset();
  slaveClosed_ = true;
  pending_.clear();
}

void PtySession::Resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(master_.get(), TIOCSWINSZ, &size) != 0) {
    ThrowErrno("TIOCSWINSZ");
  }
  // Follows the ioctl, so that a failed resize leaves the model at its old size.
  terminal_.Resize(rows, columns);
}

termios PtySession::SlaveTermios() const {
  // On Linux the master reports the slave's settings, even once no process has the slave open.
  termios modes{};
  if (tcgetattr(master_.get(), &modes) != 0) {
    ThrowErrno("tcgetattr on the pty master");
  }
  return modes;
}

std::string PtySession::SttySettings() const {
  const char* slave = ptsname(master_.get());
  if (slave == nullptr) {
    ThrowErrno("ptsname");
  }
  const std::string command = std::string("stty -g -F ") + slave;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ThrowErrno("popen stty");
  }
  std::string settings;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) settings += buffer.data();
  pclose(pipe);
  return settings;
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

}  // namespace zem::test
