#include "driver/run_on_host.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "console/clock.hpp"
#include "console/screen/host_terminal.hpp"
#include "driver/main_flow.hpp"

namespace zem {

int RunOnHost(int argc, char** argv, SystemCalls& system) {
  // Nothing here may throw: the run sets memory aside for the trap before
  // anything else, so that even a lack of memory at the start is reported.
  HostTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  // A directory that cannot be told (deleted, or no memory for its name)
  // leaves every relative name unfound.
  // NOLINTNEXTLINE(clang-analyzer-unix.StdCLibraryFunctions): glibc takes a null buffer with size 0
  std::unique_ptr<char, void (*)(void*)> directory(::getcwd(nullptr, 0), std::free);
  const char* comspec = std::getenv("COMSPEC");
  Host host{terminal.Facts(),
            terminal,
            terminal,
            system,
            SystemClock(),
            comspec != nullptr ? comspec : "",
            directory ? directory.get() : ""};
  return RunProgram(argc, argv, host);
}

}  // namespace zem
