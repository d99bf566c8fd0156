#include "console/screen/keyboard.hpp"

#include <algorithm>

#include "console/screen/control_keys.hpp"
#include "console/screen/run_end.hpp"

namespace zem {
namespace {

using control::kCtrlC;
using control::kEnter;
using control::kLineFeed;
// An answer owed is waited for until this long after the question.
constexpr int kOwedAnswerMs = 1000;

}  // namespace

Keyboard::Keyboard(KeySource& source) : source_(source), inputIsTerminal_(source.IsTerminal()) {}

Keyboard::RawScope::RawScope(Keyboard& keyboard) : keyboard_(keyboard), entered_(false) {
  if (keyboard_.inputIsTerminal_ && !keyboard_.source_.InRawMode()) {
    keyboard_.lineModeBytes_ = keyboard_.source_.EnterRawMode();
    entered_ = true;
  }
}

Keyboard::RawScope::~RawScope() {
  if (entered_) keyboard_.source_.LeaveRawMode();
}

bool Keyboard::Pump(int timeoutMs, std::size_t most) {
  if (source_.Continues() != continuesSeen_) {
    continuesSeen_ = source_.Continues();
    if (onContinued_) onContinued_();
  }
  if (source_.Ended() && decoder_.Empty()) throw InputEnded{};
  std::string bytes = source_.ReadBytes(source_.Ended() ? 0 : timeoutMs, most);
  for (std::size_t i = 0; i < bytes.size() && lineModeBytes_ > 0; ++i, --lineModeBytes_) {
    if (bytes[i] == kLineFeed) bytes[i] = kEnter;
  }
  if (!bytes.empty()) {
    lastByteAt_ = std::chrono::steady_clock::now();
    decoder_.Feed(bytes);
  }
  // What is left of a sequence when the input has ended will not grow.
  while (auto input = decoder_.Next(WaitOver() || source_.Ended())) {
    if (input->cursorReport) {
      // An answer that came late is dropped here.
      cursorReport_ = input->cursorReport;
      answerOwedSince_.reset();
    } else if (input->cursorStyleReport) {
      cursorStyleReport_ = input->cursorStyleReport;
    } else if (!input->key.empty()) {
      keys_.push_back(input->key);
    }
  }
  return !bytes.empty();
}

int Keyboard::WaitLeftMs() const {
  auto waited = std::chrono::steady_clock::now() - lastByteAt_;
  auto left = std::chrono::milliseconds(decoder_.WaitMs()) - waited;
  // Rounded up, so that the next look finds the wait over.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::max<decltype(ms)>(ms, 0));
}

bool Keyboard::WaitOver() const { return WaitLeftMs() == 0; }

Text Keyboard::NextTerminalKey(bool wait) {
  RawScope raw(*this);
  if (keys_.empty()) Pump(0);
  // Part of a sequence waits for its rest only so long.
  while (wait && keys_.empty()) Pump(decoder_.Empty() ? -1 : WaitLeftMs());
  if (keys_.empty()) return {};
  Text key = keys_.front();
  keys_.pop_front();
  return key;
}

std::optional<unsigned char> Keyboard::NextInputCharacter() {
  for (;;) {
    std::optional<unsigned char> byte = source_.ReadByte();
    if (!byte) return std::nullopt;
    if (auto character = pipedDecoder_.Feed(*byte)) return character;
  }
}

Text Keyboard::PollKey() {
  if (!inputIsTerminal_) {
    auto character = NextInputCharacter();
    if (!character) throw InputEnded{};
    return Text(1, static_cast<char>(*character));
  }
  Text key = NextTerminalKey(false);
  // Ctrl+C is the break key here, never a keystroke.
  if (key.size() == 1 && key[0] == kCtrlC) {
    source_.Break();
    return {};
  }
  return key;
}

unsigned char Keyboard::ReadKeystroke() {
  if (!inputIsTerminal_) return static_cast<unsigned char>(PollKey()[0]);
  for (;;) {
    Text key = NextTerminalKey(true);
    if (key.size() == 1 && key[0] == kCtrlC) {
      source_.Break();
      continue;
    }
    return key.size() == 1 ? static_cast<unsigned char>(key[0]) : 0;
  }
}

void Keyboard::AwaitKey(int timeoutMs) {
  if (!inputIsTerminal_ || !keys_.empty()) return;
  RawScope raw(*this);
  Pump(decoder_.Empty() ? timeoutMs : std::min(timeoutMs, WaitLeftMs()));
}

// A byte at a time, so that what is typed after the answer stays for the
// next program. Past the deadline an answer that has come meanwhile is still
// taken, up to the first keystroke: a terminal that never answers leaves
// keys only.
void Keyboard::WaitForAnswer(std::chrono::steady_clock::time_point deadline) {
  try {
    std::size_t keys = keys_.size();
    while (!cursorReport_) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      bool read = Pump(static_cast<int>(std::max<decltype(left)>(left, 0)), 1);
      if (left <= 0 && (!read || keys_.size() != keys)) break;
    }
  } catch (const InputEnded&) {
    // No answer comes from a terminal that went away.
  }
}

Keyboard::TerminalAnswers Keyboard::QueryTerminal(ByteSink& output, int timeoutMs, bool askStyle) {
  if (!inputIsTerminal_) return {};
  RawScope raw(*this);
  cursorReport_.reset();
  cursorStyleReport_.reset();
  output.Write(askStyle ? "\x1bP$q q\x1b\\\x1b[6n" : "\x1b[6n");
  auto asked = std::chrono::steady_clock::now();
  WaitForAnswer(asked + std::chrono::milliseconds(timeoutMs));
  TerminalAnswers answers{cursorReport_, cursorReport_ ? cursorStyleReport_ : std::nullopt};
  if (!cursorReport_ && !source_.Ended()) answerOwedSince_ = asked;
  cursorReport_.reset();
  cursorStyleReport_.reset();
  return answers;
}

void Keyboard::AwaitOwedAnswer() {
  if (!answerOwedSince_) return;
  RawScope raw(*this);
  WaitForAnswer(*answerOwedSince_ + std::chrono::milliseconds(kOwedAnswerMs));
  answerOwedSince_.reset();
}

}  // namespace zem
