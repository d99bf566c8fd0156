#pragma once

#include <string>
#include <string_view>

namespace zem::test {

// Keys as a terminal in its default modes sends them.
namespace key {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kInsert = "\x1b[2~";
inline constexpr std::string_view kDelete = "\x1b[3~";
inline constexpr std::string_view kPageUp = "\x1b[5~";
inline constexpr std::string_view kPageDown = "\x1b[6~";
// F1 to F12.
std::string Function(int number);
// Ctrl with a letter (either case).
std::string Ctrl(char letter);
// Alt with a character: ESC then the character.
std::string Alt(char character);
}  // namespace key

}  // namespace zem::test
