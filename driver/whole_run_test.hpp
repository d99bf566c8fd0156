#pragma once

// A whole run of the program in this process: on the user's file, named on
// the command line with the key, in a folder of the test's, on a scripted
// terminal in plain mode, at noon.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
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

// writeBehindBytes paces the writes by chunks that small files meet.
inline WholeRun RunInProcess(SystemCalls& system, const std::string& directory, const std::string& fileName,
                             std::string_view comspec = {}, std::int64_t writeBehindBytes = 16384) {
  class NoonClock : public Clock {
   public:
    std::int64_t Hundredths() override { return std::int64_t{12} * 3600 * 100; }
  };
  std::string program = "zem";
  std::string file = fileName;
  std::string key = "clef";
  char* argv[] = {program.data(), file.data(), key.data(), nullptr};
  test::ScriptedTerminal terminal(false);
  NoonClock clock;
  const int folder = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  Host host{TerminalFacts{}, terminal,  terminal, system,           clock,
            comspec,         directory, folder,   writeBehindBytes, "/usr/bin:/bin"};
  WholeRun run;
  run.status = RunProgram(3, argv, host);
  if (folder >= 0) ::close(folder);
  run.output = terminal.Written();
  run.diagnostics = terminal.Diagnostics();
  return run;
}

}  // namespace zem
