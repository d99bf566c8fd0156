// The key decoder fed arbitrary bytes in arbitrary chunks, the wait for the
// rest of a sequence over after some of them; and the same bytes piped.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/screen/key_decoder.hpp"
#include "console/text.hpp"
#include "fuzz/fuzz_check.hpp"

namespace zem::fuzz {
namespace {

bool IsScanCode(unsigned char code) {
  bool alt = (code >= 16 && code <= 25) || (code >= 30 && code <= 38) || (code >= 44 && code <= 50) ||
             (code >= 120 && code <= 129);
  bool function = code >= scan::kF1 && code <= scan::kF1 + 9;
  bool editing = code == scan::kHome || code == scan::kUp || code == scan::kPageUp || code == scan::kLeft ||
                 code == scan::kRight || code == scan::kEnd || code == scan::kDown || code == scan::kPageDown ||
                 code == scan::kInsert || code == scan::kDelete;
  return alt || function || editing || code == scan::kShiftTab || code == scan::kF11 || code == scan::kF12;
}

void CheckInput(const DecodedInput& input) {
  if (input.cursorReport) {
    ZEM_FUZZ_CHECK(input.key.empty());
    ZEM_FUZZ_CHECK(input.cursorReport->first >= 1);
  } else if (input.cursorStyleReport) {
    ZEM_FUZZ_CHECK(input.key.empty());
    ZEM_FUZZ_CHECK(*input.cursorStyleReport >= 0 && *input.cursorStyleReport <= 99);
  } else if (input.key.size() == 1) {
    // Backspace arrives as 127 or 8 and is always 8.
    ZEM_FUZZ_CHECK(input.key[0] != '\x7f');
  } else {
    ZEM_FUZZ_CHECK(input.key.size() == 2 && input.key[0] == '\0');
    ZEM_FUZZ_CHECK(IsScanCode(static_cast<unsigned char>(input.key[1])));
  }
}

// Everything the decoder gives until it has nothing more for now. Every input
// takes at least one byte, so there are never more inputs than bytes.
void Drain(KeyDecoder& decoder, bool waitOver, std::size_t bytesFed, std::vector<DecodedInput>& inputs) {
  while (std::optional<DecodedInput> input = decoder.Next(waitOver)) {
    CheckInput(*input);
    inputs.push_back(std::move(*input));
    ZEM_FUZZ_CHECK(inputs.size() <= bytesFed);
  }
  // Once the wait is over nothing is left pending.
  if (waitOver) ZEM_FUZZ_CHECK(decoder.Empty());
}

bool SameInputs(const std::vector<DecodedInput>& a, const std::vector<DecodedInput>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].cursorReport != b[i].cursorReport ||
        a[i].cursorStyleReport != b[i].cursorStyleReport) {
      return false;
    }
  }
  return true;
}

// The same bytes as standard input that is no terminal: never a line feed,
// never more characters than bytes, and for text that is all code page 437
// exactly its characters with each line end as one Enter.
void CheckPiped(const std::uint8_t* data, std::size_t size) {
  PipedInputDecoder decoder;
  Text characters;
  for (std::size_t i = 0; i < size; ++i) {
    if (auto character = decoder.Feed(data[i])) {
      ZEM_FUZZ_CHECK(*character != '\n');
      characters += static_cast<char>(*character);
    }
  }
  ZEM_FUZZ_CHECK(characters.size() <= size);
  Text converted;
  if (Utf8ToCp437(std::string_view(reinterpret_cast<const char*>(data), size), converted)) {
    Text expected;
    for (std::size_t i = 0; i < converted.size(); ++i) {
      if (converted[i] == '\n' && i > 0 && converted[i - 1] == '\r') continue;
      expected += converted[i] == '\n' ? '\r' : converted[i];
    }
    ZEM_FUZZ_CHECK(characters == expected);
  }
}

// The input is a series of chunks: a length byte (its low 4 bits the length,
// bit 7 set when the wait is over after the chunk), then that many bytes.
void TestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  KeyDecoder chunked;
  std::vector<DecodedInput> inputs;
  std::size_t bytesFed = 0;
  // The bytes between two ends of the wait: decoded whole, they give the same inputs.
  std::string segment;
  std::vector<DecodedInput> expected;
  while (provider.remaining_bytes() > 0) {
    auto header = provider.ConsumeIntegral<std::uint8_t>();
    std::string chunk = provider.ConsumeBytesAsString(header & 0x0F);
    bool waitOver = (header & 0x80) != 0 || provider.remaining_bytes() == 0;
    chunked.Feed(chunk);
    bytesFed += chunk.size();
    segment += chunk;
    Drain(chunked, waitOver, bytesFed, inputs);
    if (waitOver) {
      KeyDecoder whole;
      whole.Feed(segment);
      Drain(whole, true, bytesFed, expected);
      segment.clear();
    }
  }
  Drain(chunked, true, bytesFed, inputs);
  ZEM_FUZZ_CHECK(SameInputs(inputs, expected));
  CheckPiped(data, size);
}

}  // namespace
}  // namespace zem::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zem::fuzz::TestOneInput(data, size);
  return 0;
}
