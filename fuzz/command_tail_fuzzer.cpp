// The command tail from arbitrary arguments, and its words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/text.hpp"
#include "driver/command_tail.hpp"
#include "fuzz/fuzz_check.hpp"

namespace zem::fuzz {
namespace {

// The bytes below 128: the ones that no conversion may add, drop or move.
std::string AsciiBytes(std::string_view text) {
  std::string ascii;
  std::copy_if(text.begin(), text.end(), std::back_inserter(ascii),
               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii;
}

std::string WithoutMarks(std::string_view text) {
  std::string kept;
  std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return c != '\x01'; });
  return kept;
}

// The input is the arguments after the program's name, separated by NUL bytes
// as the kernel hands them over.
void TestOneInput(std::string_view input) {
  std::vector<std::string> arguments{"zem"};
  std::string_view rest = input;
  while (!rest.empty()) {
    std::size_t end = std::min(rest.find('\0'), rest.size());
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  CommandTail tail = FormCommandTail(static_cast<int>(arguments.size()), argv.data());
  const std::size_t count = arguments.size() - 1;
  ZEM_FUZZ_CHECK(tail.typed.size() == count);
  ZEM_FUZZ_CHECK(tail.forNames.size() == count);
  for (std::size_t i = 0; i < count; ++i) {
    const Text& typed = tail.typed[i];
    const Text& forNames = tail.forNames[i];
    const std::string& argument = arguments[i + 1];
    // One argument, one whole word: its blanks, slashes and every other
    // character below 128 are there, in their order.
    ZEM_FUZZ_CHECK(AsciiBytes(typed) == AsciiBytes(argument));
    ZEM_FUZZ_CHECK(typed.size() <= forNames.size());
    ZEM_FUZZ_CHECK(forNames.size() <= argument.size());
    // A character without a code page 437 form is left out of the key and
    // marked by bytes 1 in the name: the two differ by those marks alone.
    ZEM_FUZZ_CHECK(WithoutMarks(typed) == WithoutMarks(forNames));
    Text converted;
    if (Utf8ToCp437(argument, converted)) {
      ZEM_FUZZ_CHECK(typed == converted);
      ZEM_FUZZ_CHECK(forNames == converted);
    }
    ZEM_FUZZ_CHECK(CommandWord(tail.typed, static_cast<int>(i)) == typed);
    ZEM_FUZZ_CHECK(CommandWord(tail.forNames, static_cast<int>(i)) == forNames);
  }
  ZEM_FUZZ_CHECK(CommandWord(tail.typed, static_cast<int>(count)).empty());
  ZEM_FUZZ_CHECK(CommandWord(tail.typed, -1).empty());
}

}  // namespace
}  // namespace zem::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zem::fuzz::TestOneInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
