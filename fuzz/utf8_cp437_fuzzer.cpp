// UTF-8 to code page 437 and back, and the decoding of one UTF-8 character,
// against the table of well-formed UTF-8 byte sequences.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/text.hpp"
#include "fuzz/fuzz_check.hpp"

namespace zem::fuzz {
namespace {

bool Within(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// The length of the well-formed character at the start of bytes, or 0 when
// there is none (Unicode's table of well-formed UTF-8 byte sequences).
std::size_t WellFormedLength(std::string_view bytes) {
  auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
  unsigned char lead = at(0);
  if (bytes.empty()) return 0;
  if (lead < 0x80) return 1;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (Within(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (Within(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (Within(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (!Within(at(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!Within(at(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

std::string Encode(long codePoint) {
  std::string bytes;
  auto put = [&](long value) { bytes += static_cast<char>(value); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
  return bytes;
}

void CheckDecode(std::string_view bytes) {
  long codePoint = -2;
  std::size_t length = DecodeUtf8(bytes, codePoint);
  ZEM_FUZZ_CHECK(length <= bytes.size());
  if (bytes.empty()) ZEM_FUZZ_CHECK(length == 0 && codePoint == -1);
  std::size_t wellFormed = WellFormedLength(bytes);
  if (wellFormed > 0) {
    ZEM_FUZZ_CHECK(length == wellFormed);
    ZEM_FUZZ_CHECK(codePoint >= 0 && Encode(codePoint) == bytes.substr(0, length));
    return;
  }
  ZEM_FUZZ_CHECK(codePoint == -1);
  if (length == 0) {
    // Only the beginning of a character: a lead byte, then continuation bytes up to the end.
    ZEM_FUZZ_CHECK(bytes.empty() || Within(static_cast<unsigned char>(bytes[0]), 0xC2, 0xF4));
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      ZEM_FUZZ_CHECK(Within(static_cast<unsigned char>(bytes[i]), 0x80, 0xBF));
    }
  } else {
    // A malformed character never swallows the start of the next one.
    for (std::size_t i = 1; i < length; ++i) {
      ZEM_FUZZ_CHECK(Within(static_cast<unsigned char>(bytes[i]), 0x80, 0xBF));
    }
  }
}

void TestOneInput(std::string_view input) {
  // Any text goes out to UTF-8 and comes back unchanged.
  Text text(input);
  std::string utf8 = Cp437ToUtf8(text);
  Text back;
  ZEM_FUZZ_CHECK(Utf8ToCp437(utf8, back));
  ZEM_FUZZ_CHECK(back == text);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) continue;
    std::string_view glyph = Cp437ToUtf8(byte);
    long codePoint = -1;
    ZEM_FUZZ_CHECK(DecodeUtf8(glyph, codePoint) == glyph.size());
    ZEM_FUZZ_CHECK(UnicodeToCp437(codePoint) == byte);
  }

  // Any bytes as UTF-8: what converts is exactly the UTF-8 of what it became.
  Text converted;
  bool converts = Utf8ToCp437(input, converted);
  if (converts) ZEM_FUZZ_CHECK(Cp437ToUtf8(converted) == input);
  bool everyCharacterHasAForm = true;
  for (std::string_view rest = input; !rest.empty();) {
    CheckDecode(rest);
    long codePoint = -1;
    std::size_t length = DecodeUtf8(rest, codePoint);
    if (length == 0 || codePoint < 0 || UnicodeToCp437(codePoint) < 0) everyCharacterHasAForm = false;
    rest.remove_prefix(length == 0 ? rest.size() : length);
  }
  ZEM_FUZZ_CHECK(converts == everyCharacterHasAForm);

  // A character spelled from the input's first bytes decodes to itself,
  // whatever follows it.
  if (input.size() >= 3) {
    long codePoint =
        (static_cast<long>(static_cast<unsigned char>(input[0])) << 16 |
         static_cast<long>(static_cast<unsigned char>(input[1])) << 8 | static_cast<unsigned char>(input[2])) %
        0x110000;
    if (codePoint < 0xD800 || codePoint > 0xDFFF) {
      std::string encoded = Encode(codePoint) + std::string(input.substr(3));
      long decoded = -1;
      ZEM_FUZZ_CHECK(DecodeUtf8(encoded, decoded) == Encode(codePoint).size());
      ZEM_FUZZ_CHECK(decoded == codePoint);
    }
  }
}

}  // namespace
}  // namespace zem::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zem::fuzz::TestOneInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
