#pragma once

#include "console/files/file_channel.hpp"
#include "console/screen/console.hpp"
#include "console/screen/terminal_link.hpp"
#include "console/text.hpp"
#include "failure/failure_codes.hpp"

namespace zem {

// How far the run has come, which decides what the trap deletes and says.
enum class RunPhase {
  kBeforeWork,    // no work file yet, or one being made
  kTransforming,  // the work file is being filled: scrap
  kWorkComplete,  // the work file holds the whole result on disk, the user's file is untouched
  kCopyingBack,   // the user's file may be half overwritten: the work file holds the whole result
  kDone,          // the result in place, the work file deleted
};

// The one handler of failures: explains the common file failures in French
// with the user's file name in green, tidies up after exhausted memory, shows
// the failure code, deletes a work file that is scrap, and once the copy back
// has begun says that the work file holds the whole result. Returns the exit
// status, the code; a failure of one of its own steps ends it at once.
int ErrorTrap(int code, const Text& fileName, RunPhase phase, Console& console, FileChannels& channels);

// The memory failure when not even the console could be made: the trap's
// message as plain text, without allocating. Returns the code.
int OutOfMemoryWithoutConsole(ByteSink& output);

}  // namespace zem
