#include "console/screen/host_terminal.hpp"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

namespace zem {
namespace {

// The Linux console takes no question about its cursor style and would show it.
bool AsksCursorStyle() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term).substr(0, 5) != "linux";
}

// A signal ends the wait early, so that a stop and continue is noticed.
bool Readable(int fd, int timeoutMs) {
  pollfd descriptor{fd, POLLIN, 0};
  return poll(&descriptor, 1, timeoutMs) > 0;
}

}  // namespace

HostTerminal::HostTerminal(int inputFd, int outputFd)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      facts_(InspectTerminal(inputFd, outputFd)),
      keeper_(inputFd, outputFd, facts_.sequences) {
  facts_.asksCursorStyle = AsksCursorStyle();
}

void HostTerminal::Write(std::string_view bytes) { WriteAllOrGiveUp(outputFd_, bytes); }

void HostTerminal::WriteDiagnostic(std::string_view bytes) {
  WriteAllOrGiveUp(facts_.outputIsTerminal ? outputFd_ : STDERR_FILENO, bytes);
}

int HostTerminal::Rows() { return TerminalRows(outputFd_); }

int HostTerminal::Columns() { return TerminalColumns(outputFd_); }

void HostTerminal::SetGiveBack(std::string_view sequence, bool pastColumnOne, bool cursorHidden) {
  keeper_.SetGiveBack(sequence, pastColumnOne, cursorHidden);
}

std::string HostTerminal::ReadBytes(int timeoutMs, std::size_t most) {
  if (ended_) return {};
  // From the background the read itself is waited on: the system stops the
  // program there until it is brought to the foreground.
  if (InForeground(inputFd_) && !Readable(inputFd_, timeoutMs)) return {};
  char buffer[512];
  ssize_t count = read(inputFd_, buffer, std::min(most, sizeof buffer));
  if (count > 0) return std::string(buffer, static_cast<std::size_t>(count));
  // End of file, or EIO from a terminal that went away: no key comes again.
  if (count == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
  return {};
}

std::optional<unsigned char> HostTerminal::ReadByte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t count = read(inputFd_, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    return byte;
  }
}

void HostTerminal::Break() { raise(SIGINT); }

// Whoever ignored the stop for this program ignores it for its keys too.
void HostTerminal::StopJob() {
  if (keeper_.Handles(SIGTSTP)) kill(0, SIGTSTP);
}

}  // namespace zem
