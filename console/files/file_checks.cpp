#include "console/files/file_checks.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// O_NONBLOCK keeps a FIFO or a device from blocking the opening; on a regular
// file it changes nothing, so it stays set.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

UniqueDescriptor OpenFile(SystemCalls& system, const std::string& hostPath, int flags, mode_t mode) {
  return UniqueDescriptor(system, Uninterrupted([&] { return system.Open(hostPath, flags | kOpenFlags, mode); }));
}

void RefuseIfNotRegular(SystemCalls& system, const std::string& hostPath, bool followLink) {
  struct stat status {};
  int result = followLink ? system.Stat(hostPath, status) : system.Lstat(hostPath, status);
  if (result != 0) {
    if (errno == ENOENT) return;
    ThrowFailure(Operation::kOpen, errno);
  }
  if (!S_ISREG(status.st_mode)) throw Failure(kPathFileAccessError);
}

struct stat RegularFileStatus(SystemCalls& system, const UniqueDescriptor& descriptor) {
  struct stat status {};
  if (system.Fstat(descriptor.get(), status) != 0) ThrowFailure(Operation::kLookUp, errno);
  // Checked again on what was opened, in case the name changed in between.
  if (!S_ISREG(status.st_mode)) throw Failure(kPathFileAccessError);
  return status;
}

void LockFile(SystemCalls& system, int descriptor, int operation) {
  if (Uninterrupted([&] { return system.Flock(descriptor, operation); }) != 0) ThrowFailure(Operation::kLock, errno);
}

bool Found(int result) {
  if (result == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  ThrowFailure(Operation::kLookUp, errno);
}

}  // namespace zem
