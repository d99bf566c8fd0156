// The answer at the file prompt, read as one item, against the rules written
// out once more step by step.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/text.hpp"
#include "driver/main_flow.hpp"
#include "fuzz/fuzz_check.hpp"

namespace zem::fuzz {
namespace {

bool Skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Blanks, tabs and line feeds before the item are skipped; a quoted item runs
// to the next quote or the end, any other to the first comma or the end, less
// its trailing blanks; after it only blanks, tabs and line feeds may follow.
std::optional<Text> Reference(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && Skipped(line[i])) ++i;
  Text item;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) item += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && line[i] != ','; ++i) item += line[i];
    while (!item.empty() && item.back() == ' ') item.pop_back();
  }
  for (; i < line.size(); ++i) {
    if (!Skipped(line[i])) return std::nullopt;
  }
  return item;
}

void TestOneInput(std::string_view input) {
  Text line(input);
  std::optional<Text> answer = ParseAnswer(line);
  ZEM_FUZZ_CHECK(answer == Reference(line));
  if (line.find_first_of("\",") == Text::npos) ZEM_FUZZ_CHECK(answer.has_value());
  if (!answer) return;
  ZEM_FUZZ_CHECK(answer->size() <= line.size());
  // What was read is read again the same from inside quotes, and after more blanks.
  if (answer->find('"') == Text::npos) ZEM_FUZZ_CHECK(ParseAnswer("\"" + *answer + "\"") == answer);
  ZEM_FUZZ_CHECK(ParseAnswer(" \t\n" + line) == answer);
}

}  // namespace
}  // namespace zem::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zem::fuzz::TestOneInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
