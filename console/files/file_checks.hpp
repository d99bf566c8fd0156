#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "console/files/system_calls.hpp"

namespace zem {

// What the file channels and the work file both do on opening a file.

// Opens without blocking on a FIFO or a device and without taking a
// controlling terminal; an interrupted opening is tried again.
UniqueDescriptor OpenFile(SystemCalls& system, const std::string& hostPath, int flags, mode_t mode);
// Refuses a path that names a directory or anything but a regular file,
// before anything is opened; a name that names nothing passes.
void RefuseIfNotRegular(SystemCalls& system, const std::string& hostPath, bool followLink);
// The status of an open file, which must be a regular one.
struct stat RegularFileStatus(SystemCalls& system, const UniqueDescriptor& descriptor);
// An flock, or the failure by the errno table.
void LockFile(SystemCalls& system, int descriptor, int operation);
// Whether a look-up found something; a name that names nothing is no
// failure, any other refusal is.
bool Found(int result);

}  // namespace zem
