// The command tail from arbitrary arguments, and its words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/text.hpp"
#include "driver/command_tail.hpp"
#include "fuzz/fuzz_check.hpp"

namespace zem::fuzz {
namespace {

// Beyond this many blanks only the first and the last words are checked, so
// that one input stays fast.
constexpr int kWordsCheckedInFull = 200;

// The text CommandWord splits: the leading "/" dropped, every other "/" a blank.
Text SplitForm(const Text& tail) {
  Text text = tail;
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
  std::replace(text.begin(), text.end(), '/', ' ');
  return text;
}

void CheckWords(const Text& tail) {
  Text split = SplitForm(tail);
  int blanks = static_cast<int>(std::count(split.begin(), split.end(), ' '));
  ZEM_FUZZ_CHECK(CommandWord(tail, -1).empty());
  ZEM_FUZZ_CHECK(CommandWord(tail, blanks + 1).empty());
  Text joined;
  for (int n = 0; n <= blanks; ++n) {
    if (blanks > kWordsCheckedInFull && n > 2 && n < blanks) continue;
    Text word = CommandWord(tail, n);
    ZEM_FUZZ_CHECK(word.find_first_of(" /") == Text::npos);
    if (n > 0) joined += ' ';
    joined += word;
  }
  // The words and their separators are the whole tail again.
  if (blanks <= kWordsCheckedInFull) ZEM_FUZZ_CHECK(joined == split);
}

// The tail as the old system formed it, for arguments that are all code page 437.
Text ExpectedTail(const Text& converted) {
  Text tail = converted.substr(0, converted.find('\r'));
  tail.erase(0, std::min(tail.find_first_not_of(' '), tail.size()));
  return tail;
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
  ZEM_FUZZ_CHECK(tail.typed.size() == tail.forNames.size());
  ZEM_FUZZ_CHECK(tail.typed.find('\r') == Text::npos);
  ZEM_FUZZ_CHECK(tail.typed.empty() || tail.typed[0] != ' ');
  for (std::size_t i = 0; i < tail.typed.size(); ++i) {
    // Only the bytes of a character without a code page 437 form differ, and
    // they are never a separator.
    if (tail.typed[i] != tail.forNames[i]) {
      ZEM_FUZZ_CHECK(tail.forNames[i] == '\x01');
      ZEM_FUZZ_CHECK(static_cast<unsigned char>(tail.typed[i]) >= 0x80);
    }
  }

  std::string joined;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) joined += ' ';
    joined += arguments[i];
  }
  Text converted;
  if (Utf8ToCp437(joined, converted)) {
    Text expected = ExpectedTail(converted);
    ZEM_FUZZ_CHECK(tail.typed == expected);
    ZEM_FUZZ_CHECK(tail.forNames == expected);
  }

  CheckWords(tail.typed);
  CheckWords(Text(input));
  // Both forms split alike, so word n of one names word n of the other.
  for (int n = 0; n < 4; ++n) {
    ZEM_FUZZ_CHECK(CommandWord(tail.typed, n).size() == CommandWord(tail.forNames, n).size());
  }
}

}  // namespace
}  // namespace zem::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zem::fuzz::TestOneInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
