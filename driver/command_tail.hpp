#pragma once

#include "console/text.hpp"

namespace zem {

// The command line as the old system handed it over: the arguments joined by
// single blanks, leading blanks removed, ending at a carriage return, with the
// letters as the user typed them (the program folds them to capitals).
struct CommandTail {
  // A character without a code page 437 form keeps its UTF-8 bytes here, so
  // that no two keys become one.
  Text typed;
  // The same with each such byte replaced by 1, which no file name may hold.
  Text forNames;
};

// From argv[1] onwards, in UTF-8.
CommandTail FormCommandTail(int argc, const char* const* argv);

// Word n of a command tail: a leading "/" dropped, every other "/" a blank,
// every single blank a separator; empty for n above the number of blanks or
// below 0.
Text CommandWord(const Text& tail, int n);

}  // namespace zem
