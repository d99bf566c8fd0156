/*
 * Makes the calls to Linux and adds a few careful ways of using them. Real turns each row of the
 * table into a method whose body is the row's own expression, and the helpers before it return -1
 * with errno set, as those methods must. ReserveBlocks, WriteAllOrFail and UniqueDescriptor reach
 * the system through the SystemCalls they are given, so an injected failure passes through their
 * handling too.
 */
#include "console/files/system_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

static_assert(sizeof(off_t) == 8, "file lengths and positions must be 64-bit");
static_assert(EWOULDBLOCK == EAGAIN, "a lock conflict is reported as EAGAIN");

int DropPages(int descriptor, off_t offset, off_t length) {
  // posix_fadvise gives its error back instead of setting errno.
  int error = ::posix_fadvise(descriptor, offset, length, POSIX_FADV_DONTNEED);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

int LockWhole(int descriptor, short type) {
  // Zero start and length cover the file from its first byte to its end, however far it grows;
  // l_pid must be zero for this kind of lock.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(descriptor, F_OFD_SETLK, &lock);
}

int ReadDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return -1;
  int error = 0;
  for (;;) {
    // A null from readdir means the end or an error, and errno alone tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(directory);
  if (error != 0) {
    names.clear();
    errno = error;
    return -1;
  }
  return 0;
}

class Real : public SystemCalls {
 public:
#define ZEM_SYSTEM_CALL(result, Method, parameters, arguments, name, paths, errors, real, faults) \
  result Method parameters override { return real; }
#include "console/files/system_call_rows.def"
};

}  // namespace

SystemCalls& RealSystemCalls() {
  static Real real;
  return real;
}

bool ReserveBlocks(SystemCalls& system, int descriptor, int mode, off_t length) {
  // fallocate refuses a length of zero with EINVAL, which would be taken below for a missing
  // feature.
  if (length <= 0) return true;
  if (Uninterrupted([&] { return system.Fallocate(descriptor, mode, 0, length); }) == 0) return true;
  if (IsNotSupported(errno)) return false;
  ThrowFailure(Operation::kWrite, errno);
}

void WriteAllOrFail(SystemCalls& system, int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = Uninterrupted([&] { return system.Write(descriptor, bytes, count); });
    if (put < 0) ThrowFailure(Operation::kWrite, errno);
    // Without this, a write that keeps placing nothing would repeat for ever.
    if (put == 0) throw Failure(kDiskFull);
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

UniqueDescriptor::UniqueDescriptor(UniqueDescriptor&& other) noexcept
    : system_(other.system_), descriptor_(std::exchange(other.descriptor_, -1)) {}

UniqueDescriptor& UniqueDescriptor::operator=(UniqueDescriptor&& other) noexcept {
  if (this != &other) {
    Reset();
    system_ = other.system_;
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

int UniqueDescriptor::Reset() {
  if (descriptor_ < 0) return 0;
  // The member is -1 before the close, so a second Reset, or the destructor, cannot close a number
  // the system has since given to another file.
  int result = system_->Close(std::exchange(descriptor_, -1));
  // Linux releases the descriptor even when close reports EINTR.
  if (result < 0 && errno == EINTR) result = 0;
  return result;
}

}  // namespace zem
