#pragma once

#include <string>

#include "console/files/file_channel.hpp"
#include "console/screen/console.hpp"
#include "console/text.hpp"
#include "failure/failure_codes.hpp"

namespace zem {

// The one handler of failures: explains the common file failures in French
// with the user's file name in green, tidies up after exhausted memory, shows
// the failure code and ends the run. Returns the exit status, the code; a
// failure of one of its own steps ends it at once.
int ErrorTrap(int code, const Text& fileName, const std::string& workFile, Console& console, FileChannels& channels);

// The memory failure when not even the console could be made: the trap's
// message as plain text on outputFd, without allocating. Returns the code.
int OutOfMemoryWithoutConsole(int outputFd);

}  // namespace zem
