#include "console/files/system_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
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

class Real : public SystemCalls {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override { return ::open(path.c_str(), flags, mode); }
  int Close(int descriptor) override { return ::close(descriptor); }
  ssize_t Read(int descriptor, void* buffer, std::size_t count) override { return ::read(descriptor, buffer, count); }
  ssize_t ReadIfCached(int descriptor, void* buffer, std::size_t count, off_t offset) override {
    iovec vector{buffer, count};
    return ::preadv2(descriptor, &vector, 1, offset, RWF_NOWAIT);
  }
  ssize_t Write(int descriptor, const void* bytes, std::size_t count) override {
    return ::write(descriptor, bytes, count);
  }
  off_t Lseek(int descriptor, off_t offset, int whence) override { return ::lseek(descriptor, offset, whence); }
  int Fstat(int descriptor, struct stat& status) override { return ::fstat(descriptor, &status); }
  int Stat(const std::string& path, struct stat& status) override { return ::stat(path.c_str(), &status); }
  int Lstat(const std::string& path, struct stat& status) override { return ::lstat(path.c_str(), &status); }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
  int Fsync(int descriptor) override { return ::fsync(descriptor); }
  int Fdatasync(int descriptor) override { return ::fdatasync(descriptor); }
  int StartWriteback(int descriptor, off_t offset, off_t length) override {
    return ::sync_file_range(descriptor, offset, length, SYNC_FILE_RANGE_WRITE);
  }
  int AwaitWriteback(int descriptor, off_t offset, off_t length) override {
    return ::sync_file_range(descriptor, offset, length,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  int DropCachedPages(int descriptor, off_t offset, off_t length) override {
    // posix_fadvise gives its error back instead of setting errno.
    int error = ::posix_fadvise(descriptor, offset, length, POSIX_FADV_DONTNEED);
    if (error == 0) return 0;
    errno = error;
    return -1;
  }
  int Flock(int descriptor, int operation) override { return ::flock(descriptor, operation); }
  int LockWholeFile(int descriptor, short type) override {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(descriptor, F_OFD_SETLK, &lock);
  }
  int Ftruncate(int descriptor, off_t length) override { return ::ftruncate(descriptor, length); }
  int Fallocate(int descriptor, int mode, off_t offset, off_t length) override {
    return ::fallocate(descriptor, mode, offset, length);
  }
  int Fstatvfs(int descriptor, struct statvfs& status) override { return ::fstatvfs(descriptor, &status); }
  int Fchmod(int descriptor, mode_t mode) override { return ::fchmod(descriptor, mode); }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  }
  ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length,
                        unsigned flags) override {
    return ::copy_file_range(in, inOffset, out, outOffset, length, flags);
  }

  int ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) return -1;
    int error = 0;
    for (;;) {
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

  int ReserveMemory(std::size_t) override { return 0; }
};

}  // namespace

SystemCalls& RealSystemCalls() {
  static Real real;
  return real;
}

bool ReserveBlocks(SystemCalls& system, int descriptor, int mode, off_t length) {
  if (length <= 0) return true;
  if (Uninterrupted([&] { return system.Fallocate(descriptor, mode, 0, length); }) == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return false;
  ThrowFailure(Operation::kWrite, errno);
}

void WriteAll(SystemCalls& system, int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = Uninterrupted([&] { return system.Write(descriptor, bytes, count); });
    if (put < 0) ThrowFailure(Operation::kWrite, errno);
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
  int result = system_->Close(std::exchange(descriptor_, -1));
  // Linux releases the descriptor even when close reports EINTR.
  if (result < 0 && errno == EINTR) result = 0;
  return result;
}

}  // namespace zem
