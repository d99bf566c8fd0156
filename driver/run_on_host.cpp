#include "driver/run_on_host.hpp"

#include <fcntl.h>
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
  // Held by the process until it ends; where it cannot be opened, the
  // working folder, which the system holds as well.
  int startFolder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Without PATH, where the system's own programs are, as execvp looks.
  const char* searchPath = std::getenv("PATH");
  Host host{terminal.Facts(),
            terminal,
            terminal,
            system,
            SystemClock(),
            comspec != nullptr ? comspec : "",
            directory ? directory.get() : "",
            startFolder >= 0 ? startFolder : AT_FDCWD,
            WriteBehind::kChunkBytes,
            searchPath != nullptr ? searchPath : "/bin:/usr/bin"};
  return RunProgram(argc, argv, host);
}

}  // namespace zem
