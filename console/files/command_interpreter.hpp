#pragma once

#include <string>
#include <string_view>

#include "console/files/system_calls.hpp"
#include "console/text.hpp"

namespace zem {

// Starts the command interpreter as "interpreter /C command" in directory,
// waits for it, and returns its exit status (128 plus the signal that ended
// it). Failure 5 when it cannot be started, 7 when there is no memory to
// start it. The pipe, the fork and the wait go through the system calls.
int RunCommandInterpreter(SystemCalls& system, const std::string& interpreter, const Text& command,
                          const std::string& directory);

// The name as one argument of the interpreter's command line: in double
// quotes when it holds a blank or a character the interpreter reads as an
// operator.
Text InterpreterArgument(const Text& name);
// Whether the name can be one argument there: the interpreter's quoted form
// cannot hold a double quote, which would end it and let the rest of the name
// be read as commands.
bool FitsInterpreterArgument(const Text& name);

// The name by which the interpreter, started in currentDirectory, finds the
// file at hostPath (both absolute, UTF-8), spelled as the host spells it:
// relative when the file lies under the current directory, absolute otherwise.
Text InterpreterFileName(const std::string& hostPath, std::string_view currentDirectory);

}  // namespace zem
