#pragma once

// A whole run of the program in this process: on the user's file, named on
// the command line with the key, in a folder of the test's, on a scripted
// terminal in plain mode, at noon.

#include <string>
#include <string_view>

#include "console/clock.hpp"
#include "console/files/system_calls.hpp"
#include "driver/main_flow.hpp"
#include "support/scripted_console.hpp"

namespace zem {

struct WholeRun {
  int status = -1;
  std::string output;
  // The failure rows, which go to standard error in plain mode.
  std::string diagnostics;
};

inline WholeRun RunInProcess(SystemCalls& system, const std::string& directory, const std::string& fileName,
                             std::string_view comspec = {}) {
  class NoonClock : public Clock {
   public:
    TimeOfDay Now() override { return {12, 0, 0, 0}; }
  };
  std::string program = "zem";
  std::string file = fileName;
  std::string key = "clef";
  char* argv[] = {program.data(), file.data(), key.data(), nullptr};
  test::ScriptedTerminal terminal(false);
  NoonClock clock;
  Host host{TerminalFacts{}, terminal, terminal, system, clock, comspec, directory, "/usr/bin:/bin"};
  WholeRun run;
  run.status = RunProgram(3, argv, host);
  run.output = terminal.Written();
  run.diagnostics = terminal.Diagnostics();
  return run;
}

}  // namespace zem
