#pragma once

namespace zem {

// Ends the run in order, as the program's own end does, with an exit status:
// a refused answer, Ctrl+C at the file prompt. No failure: the trap is not
// entered.
struct RunEnd {
  int exitStatus;
};

// The keys' input ended while a keystroke was awaited: standard input that is
// no terminal at its end, or a terminal that went away.
struct InputEnded {};

}  // namespace zem
