#include "console/screen/host_terminal.hpp"

#include <poll.h>
#include <unistd.h>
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

void HostTerminal::Write(std::string_view bytes) { WriteAll(outputFd_, bytes); }

void HostTerminal::WriteDiagnostic(std::string_view bytes) {
  WriteAll(facts_.outputIsTerminal ? outputFd_ : STDERR_FILENO, bytes);
}

int HostTerminal::Rows() { return TerminalRows(outputFd_); }

void HostTerminal::SetGiveBack(std::string_view sequence, bool pastColumnOne, bool cursorHidden) {
  keeper_.SetGiveBack(sequence, pastColumnOne, cursorHidden);
}

std::string HostTerminal::ReadBytes(int timeoutMs) {
  if (!Readable(inputFd_, timeoutMs)) return {};
  char buffer[512];
  ssize_t count = read(inputFd_, buffer, sizeof buffer);
  if (count <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(count));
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

void HostTerminal::StopJob() { kill(0, SIGTSTP); }

}  // namespace zem
