#pragma once

#include <cstdint>
#include <string>

#include "console/system_calls.hpp"

namespace zem {

// Copies the work file over the user's file in place, so that the user's file
// keeps its inode, owner, permissions and hard links, and flushes it to disk.
// Failure 57 and nothing written when the user's file is no longer
// expectedLength bytes long. On any failure the work file is left as it is.
void CopyBack(SystemCalls& system, const std::string& workPath, const std::string& userPath,
              std::int64_t expectedLength);

// Asks the system to put a file that another program wrote on the disk.
void FlushToDisk(SystemCalls& system, const std::string& path);

}  // namespace zem
