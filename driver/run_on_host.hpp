#pragma once

#include "console/files/system_calls.hpp"

namespace zem {

// The program on the host: standard input and output as the terminal, the
// system's clock, COMSPEC from the environment and the process's working
// directory, with the system calls given (the real ones, or those of the
// fault build). Returns the exit status.
int RunOnHost(int argc, char** argv, SystemCalls& system);

}  // namespace zem
