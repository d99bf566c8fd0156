/*
 * Turns input bytes into keystrokes for two kinds of input. On a terminal, NextTerminalKey,
 * AwaitKey and QueryTerminal each hold a RawScope and let Pump do the reading; Pump queues keys in
 * keys_ and puts cursor reports in their own fields, so keys typed while a report is awaited are
 * kept for later calls. Other input is read byte by byte through a separate decoder and skips raw
 * mode and the queue.
 */
#include "console/keyboard.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "console/failure.hpp"

namespace zem {
namespace {

// An Escape with nothing after it within this time is the key Escape.
constexpr int kEscapeWaitMs = 50;
constexpr char kCtrlC = 3;

// A signal ends the wait early, so that a stop and continue is noticed.
bool Readable(int fd, int timeoutMs) {
  pollfd descriptor{fd, POLLIN, 0};
  return poll(&descriptor, 1, timeoutMs) > 0;
}

}  // namespace

Keyboard::Keyboard(int inputFd, TerminalKeeper& keeper, bool inputIsTerminal)
    : inputFd_(inputFd), keeper_(keeper), inputIsTerminal_(inputIsTerminal) {}

// Only the scope that switched the mode switches it back. A nested scope finds raw mode on, keeps
// entered_ false, and so cannot end it under the outer one.
Keyboard::RawScope::RawScope(Keyboard& keyboard) : keyboard_(keyboard), entered_(false) {
  if (keyboard_.inputIsTerminal_ && !keyboard_.keeper_.InRawMode()) {
    keyboard_.keeper_.EnterRawMode();
    entered_ = true;
  }
}

Keyboard::RawScope::~RawScope() {
  if (entered_) keyboard_.keeper_.LeaveRawMode();
}

void Keyboard::Pump(int timeoutMs) {
  // Several continues between two calls lead to a single callback, because only the latest count
  // is compared and stored.
  if (keeper_.Continues() != continuesSeen_) {
    continuesSeen_ = keeper_.Continues();
    if (onContinued_) onContinued_();
  }
  if (Readable(inputFd_, timeoutMs)) {
    char buffer[512];
    ssize_t count = read(inputFd_, buffer, sizeof buffer);
    if (count > 0) {
      // Bytes that add to a pending sequence do not restart the clock; it runs from the moment the
      // decoder stopped being empty.
      if (decoder_.Empty()) pendingSince_ = std::chrono::steady_clock::now();
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(count)));
    }
  }
  // This runs even when nothing was read: after a poll of 50 ms without input, WaitOver is true
  // and the decoder may settle a lone Escape.
  while (auto input = decoder_.Next(WaitOver())) {
    if (input->cursorReport) {
      cursorReport_ = input->cursorReport;
    } else if (input->cursorStyleReport) {
      cursorStyleReport_ = input->cursorStyleReport;
    } else if (!input->key.empty()) {
      keys_.push_back(input->key);
    }
  }
}

bool Keyboard::WaitOver() const {
  return std::chrono::steady_clock::now() - pendingSince_ >= std::chrono::milliseconds(kEscapeWaitMs);
}

Text Keyboard::NextTerminalKey(bool wait) {
  RawScope raw(*this);
  if (keys_.empty()) Pump(0);
  // Part of a sequence waits for its rest only so long.
  while (wait && keys_.empty()) Pump(decoder_.Empty() ? -1 : kEscapeWaitMs);
  if (keys_.empty()) return {};
  Text key = keys_.front();
  keys_.pop_front();
  return key;
}

std::optional<unsigned char> Keyboard::NextInputCharacter() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t count = read(inputFd_, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    if (auto character = pipedDecoder_.Feed(byte)) return character;
  }
}

Text Keyboard::PollKey() {
  if (!inputIsTerminal_) {
    auto character = NextInputCharacter();
    // An empty Text means "no key yet" on a terminal, so the end of other input has to be an
    // exception.
    if (!character) throw InputEnded{};
    return Text(1, static_cast<char>(*character));
  }
  Text key = NextTerminalKey(false);
  // Ctrl+C is the break key here, never a keystroke.
  if (key.size() == 1 && key[0] == kCtrlC) {
    raise(SIGINT);
    return {};
  }
  return key;
}

unsigned char Keyboard::ReadKeystroke() {
  // PollKey returns exactly one character on this path or throws, so index 0 exists.
  if (!inputIsTerminal_) return static_cast<unsigned char>(PollKey()[0]);
  for (;;) {
    Text key = NextTerminalKey(true);
    if (key.size() == 1 && key[0] == kCtrlC) {
      raise(SIGINT);
      continue;
    }
    // A key of several bytes has no single character code and is reported as 0.
    return key.size() == 1 ? static_cast<unsigned char>(key[0]) : 0;
  }
}

void Keyboard::AwaitKey(int timeoutMs) {
  if (!inputIsTerminal_ || !keys_.empty()) return;
  RawScope raw(*this);
  Pump(decoder_.Empty() ? timeoutMs : std::min(timeoutMs, kEscapeWaitMs));
}

Keyboard::TerminalAnswers Keyboard::QueryTerminal(int outputFd, int timeoutMs, bool askStyle) {
  if (!inputIsTerminal_) return {};
  RawScope raw(*this);
  cursorReport_.reset();
  cursorStyleReport_.reset();
  // The position is asked last, so a terminal that answers in order has sent its style by the time
  // the loop below ends.
  WriteAll(outputFd, askStyle ? "\x1bP$q q\x1b\\\x1b[6n" : "\x1b[6n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cursorReport_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // Pump can return early on a keystroke or a signal, hence the time left is worked out anew
    // each round.
    Pump(static_cast<int>(left));
  }
  TerminalAnswers answers{cursorReport_, cursorReport_ ? cursorStyleReport_ : std::nullopt};
  cursorReport_.reset();
  cursorStyleReport_.reset();
  return answers;
}

}  // namespace zem
