#pragma once

#include <cstdint>
#include <string>

#include "console/files/system_calls.hpp"

namespace zem {

// Copies length bytes of the work file over the user's file in place, through
// the descriptors both were opened with, from their first byte, so that the
// user's file keeps its inode, owner, permissions and hard links; then flushes
// it to disk. On any failure the work file is left as it is.
void CopyBack(SystemCalls& system, int work, int user, std::int64_t length);

// Failure 57 unless the user's file holds exactly the work file's bytes.
void CheckSameBytes(SystemCalls& system, int work, int user);

// Asks the system to put the file on the disk.
void FlushToDisk(SystemCalls& system, int descriptor);

}  // namespace zem
