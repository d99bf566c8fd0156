#pragma once

#include <vector>

#include "console/text.hpp"

namespace zem {

// The command line as a list of words: one for each argument, whole, its
// blanks and "/" inside it, in code page 437.
struct CommandTail {
  // A character without a code page 437 form, or a byte that is not UTF-8,
  // is dropped here, as from a key typed or piped, so that a key enciphers
  // alike by every route.
  std::vector<Text> typed;
  // The same with each such byte replaced by 1, which no file name may hold.
  std::vector<Text> forNames;
};

// From argv[1] onwards, in UTF-8.
CommandTail FormCommandTail(int argc, const char* const* argv);

// Word n of the command line; empty when there is none.
Text CommandWord(const std::vector<Text>& words, int n);

}  // namespace zem
