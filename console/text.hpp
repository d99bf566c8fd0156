#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zem {

// A text is a byte string in code page 437. std::string compares byte by byte
// by unsigned value (char_traits<char> compares like memcmp), as texts must.
using Text = std::string;

inline constexpr std::size_t kMaxTextLength = 32767;

// Throws failure 5 when a text would be longer than a text may be.
void CheckTextLength(std::size_t length);

Text FoldToCapitals(std::string_view text);
Text FoldToSmall(std::string_view text);
constexpr unsigned char FoldToCapital(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 32) : byte;
}

// Code page 437 on the inside, UTF-8 at the terminal and on the host's names.
std::string_view Cp437ToUtf8(unsigned char byte);
std::string Cp437ToUtf8(std::string_view text);

// Decodes one UTF-8 character at the start of bytes. Returns the number of bytes
// it takes (0 when bytes hold only the beginning of a character), and sets
// codePoint, or -1 for a malformed sequence (which then takes its lead byte and
// the continuation bytes that follow it).
std::size_t DecodeUtf8(std::string_view bytes, long& codePoint);

// The code page 437 byte of a character, or -1 when it has none.
int UnicodeToCp437(long codePoint);

// Whole-string conversion; false when a character has no code page 437 form or
// the bytes are not UTF-8.
bool Utf8ToCp437(std::string_view utf8, Text& result);

}  // namespace zem
