#include "driver/command_tail.hpp"

#include <algorithm>

namespace zem {

CommandTail FormCommandTail(int argc, const char* const* argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  Text typed;
  Text forNames;
  std::string_view rest = joined;
  while (!rest.empty()) {
    long codePoint = -1;
    std::size_t length = DecodeUtf8(rest, codePoint);
    if (length == 0) length = rest.size();
    int byte = codePoint < 0 ? -1 : UnicodeToCp437(codePoint);
    if (byte >= 0) {
      typed += static_cast<char>(byte);
      forNames += static_cast<char>(byte);
    } else {
      typed += rest.substr(0, length);
      forNames.append(length, '\x01');
    }
    rest.remove_prefix(length);
  }
  std::size_t end = typed.find('\r');
  std::size_t start = std::min(typed.find_first_not_of(' '), typed.size());
  if (end != Text::npos && end < start) start = end;
  auto cut = [&](const Text& text) { return text.substr(start, end == Text::npos ? Text::npos : end - start); };
  return CommandTail{cut(typed), cut(forNames)};
}

Text CommandWord(const Text& tail, int n) {
  Text text = tail;
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
  std::replace(text.begin(), text.end(), '/', ' ');
  auto blanks = static_cast<int>(std::count(text.begin(), text.end(), ' '));
  if (n < 0 || n > blanks) return {};
  std::size_t start = 0;
  for (int k = 0; k < n; ++k) start = text.find(' ', start) + 1;
  std::size_t end = text.find(' ', start);
  return text.substr(start, end == Text::npos ? Text::npos : end - start);
}

}  // namespace zem
