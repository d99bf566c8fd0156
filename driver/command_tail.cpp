/*
 * Decodes each argument on its own into two parallel word lists, and looks words up by index.
 */
#include "driver/command_tail.hpp"

#include <string_view>
#include <utility>

namespace zem {

CommandTail FormCommandTail(int argc, const char* const* argv) {
  CommandTail tail;
  for (int i = 1; i < argc; ++i) {
    Text typed;
    Text forNames;
    std::string_view rest = argv[i];
    while (!rest.empty()) {
      long codePoint = -1;
      std::size_t length = DecodeUtf8(rest, codePoint);
      // A character cut short takes all the bytes left; with 0 the loop would never end.
      if (length == 0) length = rest.size();
      int byte = codePoint < 0 ? -1 : UnicodeToCp437(codePoint);
      if (byte >= 0) {
        typed += static_cast<char>(byte);
        forNames += static_cast<char>(byte);
      } else {
        // One for each byte: the euro sign gives three.
        forNames.append(length, '\x01');
      }
      rest.remove_prefix(length);
    }
    tail.typed.push_back(std::move(typed));
    tail.forNames.push_back(std::move(forNames));
  }
  return tail;
}

Text CommandWord(const std::vector<Text>& words, int n) {
  // Counts from 0; an empty argument also reads as empty.
  if (n < 0 || static_cast<std::size_t>(n) >= words.size()) return {};
  return words[static_cast<std::size_t>(n)];
}

}  // namespace zem
