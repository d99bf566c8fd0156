#pragma once

namespace zem {

// Ends the run in order, as the program's own end does, with an exit status:
// a refused answer, Ctrl+C at the file prompt. No failure: the trap is not
// entered.
struct RunEnd {
  int exitStatus;
};

// Standard input that is no terminal ended while a keystroke was awaited.
struct InputEnded {};

}  // namespace zem
