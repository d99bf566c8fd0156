/*
 * Converts texts between code page 437 and UTF-8, folds the case of ASCII letters and checks text
 * lengths. Both directions share the table kGlyphs: a byte indexes it on the way out, and on the
 * way in UnicodeToCp437 searches its upper half for a character that DecodeUtf8 has read. Control
 * bytes go out in two forms: the single-byte Cp437ToUtf8 gives the glyph, the one for whole texts
 * leaves the byte as it is.
 */
#include "console/text.hpp"

#include <array>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// What each byte looks like on the console: the control bytes and 127 have
// glyphs of their own, and 0 shows as a blank.
// Sixteen a row, as the code page's own table.
// clang-format off
constexpr std::array<std::string_view, 256> kGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};
// clang-format on

long FirstCodePoint(std::string_view utf8) {
  long codePoint = -1;
  DecodeUtf8(utf8, codePoint);
  return codePoint;
}

}  // namespace

void CheckTextLength(std::size_t length) {
  if (length > kMaxTextLength) throw Failure(kIllegalFunctionCall);
}

Text FoldToCapitals(std::string_view text) {
  Text folded(text);
  // Only a to z change; bytes from 0x80 up, accented letters among them, stay as they are.
  for (char& c : folded) c = static_cast<char>(FoldToCapital(static_cast<unsigned char>(c)));
  return folded;
}

Text FoldToSmall(std::string_view text) {
  Text folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return folded;
}

std::string_view Cp437ToUtf8(unsigned char byte) { return kGlyphs[byte]; }

std::string Cp437ToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Inside a name or a command a control byte is itself, not its glyph.
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += kGlyphs[byte];
    }
  }
  return utf8;
}

std::size_t DecodeUtf8(std::string_view bytes, long& codePoint) {
  codePoint = -1;
  if (bytes.empty()) return 0;
  auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  long value = 0;
  long smallest = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // The leads 0xC0 and 0xC1 are left out, as they could only begin an overlong form of a
    // character below 0x80.
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    // A stray continuation byte or an impossible lead takes one byte, so a caller can step over
    // it.
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The bytes end inside a character that is well formed so far; 0 tells this apart from a
    // malformed one.
    if (i >= bytes.size()) return 0;
    auto next = static_cast<unsigned char>(bytes[i]);
    // The byte that breaks the sequence is not counted, so it can begin the next character: 0xE2
    // followed by "A" takes 1 byte, and "A" is read next.
    if ((next & 0xC0) != 0x80) return i;
    // Each continuation byte adds six bits: 0xC3 0xA9 starts with 3 and becomes 3 * 64 + 0x29 =
    // 0xE9, "é".
    value = (value << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the end of Unicode: 0xE0 0x80 0x80 would
  // give 0, below the 0x800 that three bytes must reach.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return length;
  codePoint = value;
  return length;
}

int UnicodeToCp437(long codePoint) {
  // Control codes map to themselves, and the search starts at 0x80, so a glyph from the table's
  // lower half, such as "☺", gives -1.
  if (codePoint >= 0 && codePoint < 0x80) return static_cast<int>(codePoint);
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    if (FirstCodePoint(kGlyphs[byte]) == codePoint) return byte;
  }
  return -1;
}

bool Utf8ToCp437(std::string_view utf8, Text& result) {
  // Cleared first, so utf8 must not view result's own bytes. On failure result keeps the
  // characters converted before the one refused.
  result.clear();
  while (!utf8.empty()) {
    long codePoint = -1;
    std::size_t length = DecodeUtf8(utf8, codePoint);
    int byte = codePoint < 0 ? -1 : UnicodeToCp437(codePoint);
    if (length == 0 || byte < 0) return false;
    result += static_cast<char>(byte);
    utf8.remove_prefix(length);
  }
  return true;
}

}  // namespace zem
