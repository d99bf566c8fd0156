#pragma once

#include <string>
#include <string_view>

#include "console/files/system_calls.hpp"

namespace zem {

// The command interpreter that COMSPEC names, as an absolute host path
// (UTF-8), found once before any work is done. A value that holds "/" is a
// host path, from currentDirectory when it is relative; a DOS form (a drive,
// or "\" between folders) is made one by the name rules, C: being the host's
// root; a bare name is looked up in the absolute folders of searchPath (as
// PATH spells it) and never in the current folder, where another user may
// have put a program of that name. Failure 5 when the value names nothing
// that may be run.
std::string FindCommandInterpreter(std::string_view comspec, std::string_view searchPath,
                                   std::string_view currentDirectory, SystemCalls& system);

}  // namespace zem
