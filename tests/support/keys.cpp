/*
 * Builds the byte sequences a terminal sends for function keys, Ctrl and Alt, throwing for a
 * function key or Ctrl letter it has no code for.
 */
#include "support/keys.hpp"

#include <array>
#include <cctype>
#include <stdexcept>

namespace zem::test {

namespace key {

std::string Function(int number) {
  static constexpr std::array<std::string_view, 12> kSequences = {
      "\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~", "\x1b[17~",
      "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~",
  };
  if (number < 1 || number > 12) {
    throw std::out_of_range("no function key F" + std::to_string(number));
  }
  return std::string(kSequences[static_cast<std::size_t>(number - 1)]);
}

std::string Ctrl(char letter) {
  if (std::isalpha(static_cast<unsigned char>(letter)) == 0) {
    throw std::invalid_argument(std::string("Ctrl needs a letter, got ") + letter);
  }
  // Ctrl keeps the low five bits of the capital: 'c' becomes 'C' (0x43), and 0x43 & 0x1F is 0x03.
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)) & 0x1F));
}

std::string Alt(char character) { return std::string("\x1b") + character; }

}  // namespace key

}  // namespace zem::test
