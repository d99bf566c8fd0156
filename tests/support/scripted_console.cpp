/*
 * Serves reads from a queue of scripted arrivals or from piped bytes, and turns a row of the
 * console's model back into text.
 */
#include "support/scripted_console.hpp"

#include <chrono>
#include <thread>

namespace zem::test {

// A negative timeout means waiting for a key without end, so leading pauses are dropped. An
// exhausted script throws, where a real terminal would block.
std::string ScriptedTerminal::ReadBytes(int timeoutMs, std::size_t most) {
  if (ended_) return {};
  while (!arrivals_.empty() && !arrivals_.front() && timeoutMs < 0) arrivals_.pop_front();
  if (arrivals_.empty()) throw ScriptEnded();
  if (arrivals_.front() && *arrivals_.front() == kGone) {
    ended_ = true;
    return {};
  }
  // With most at 4, an arrival of 6 bytes gives 4 now and leaves 2 in front for the next read.
  if (arrivals_.front() && arrivals_.front()->size() > most) {
    std::string first = arrivals_.front()->substr(0, most);
    arrivals_.front()->erase(0, most);
    return first;
  }
  std::optional<std::string> next = std::move(arrivals_.front());
  arrivals_.pop_front();
  if (next) return *next;
  // A pause lasts the whole wait, a little more so that the wait is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs + 5));
  return {};
}

std::optional<unsigned char> ScriptedTerminal::ReadByte() {
  if (pipedRead_ >= piped_.size()) return std::nullopt;
  return static_cast<unsigned char>(piped_[pipedRead_++]);
}

std::string ScriptedConsole::RowText(int row) const {
  std::string text;
  const TextConsole& model = console.Model();
  for (int column = 1; column <= model.PrintedExtent(row); ++column)
    text += static_cast<char>(model.At(row, column).character);
  return text;
}

}  // namespace zem::test
