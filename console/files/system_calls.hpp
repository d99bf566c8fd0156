#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// Every system call of the file channels, the name look-up and the copy back
// goes through here, so that a test build can make any of them fail. Each call
// returns as POSIX does: -1 (or a null result) with errno set.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  virtual int Close(int descriptor) = 0;
  virtual ssize_t Read(int descriptor, void* buffer, std::size_t count) = 0;
  // Reads at offset only what the page cache holds (preadv2, RWF_NOWAIT):
  // -1 with EAGAIN when the bytes would have to come from the disk.
  virtual ssize_t ReadIfCached(int descriptor, void* buffer, std::size_t count, off_t offset) = 0;
  virtual ssize_t Write(int descriptor, const void* bytes, std::size_t count) = 0;
  virtual off_t Lseek(int descriptor, off_t offset, int whence) = 0;
  virtual int Fstat(int descriptor, struct stat& status) = 0;
  virtual int Stat(const std::string& path, struct stat& status) = 0;
  virtual int Lstat(const std::string& path, struct stat& status) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Fsync(int descriptor) = 0;
  virtual int Fdatasync(int descriptor) = 0;
  // Starts writing a file's dirty pages over a range to the disk without
  // waiting for it (sync_file_range); a length of 0 runs to the file's end.
  virtual int StartWriteback(int descriptor, off_t offset, off_t length) = 0;
  // Waits until the writes of a range that were started have reached the
  // disk, and starts and waits for any still dirty (sync_file_range). The
  // file's flush would miss an error reported here: it is a write's failure.
  virtual int AwaitWriteback(int descriptor, off_t offset, off_t length) = 0;
  // Drops a file's cached pages over a range where they are clean, so that
  // the last close has fewer to tear down; the file and its blocks stay as
  // they are, and a dirty page is only started on its way to the disk.
  virtual int DropCachedPages(int descriptor, off_t offset, off_t length) = 0;
  virtual int Flock(int descriptor, int operation) = 0;
  // fcntl(2) F_OFD_SETLK over the whole file, type F_WRLCK, F_RDLCK or
  // F_UNLCK: a POSIX lock of the open file, which other programs' lockf and
  // fcntl locks meet; it does not wait.
  virtual int LockWholeFile(int descriptor, short type) = 0;
  virtual int Ftruncate(int descriptor, off_t length) = 0;
  // fallocate(2): reserves a file's blocks, with FALLOC_FL_KEEP_SIZE without
  // changing its length; mode 0 may extend it.
  virtual int Fallocate(int descriptor, int mode, off_t offset, off_t length) = 0;
  // Renames, but never over an existing name (EEXIST instead).
  virtual int Fstatvfs(int descriptor, struct statvfs& status) = 0;
  virtual int Fchmod(int descriptor, mode_t mode) = 0;
  virtual int RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // With null offsets, as the copy back uses it, both descriptors' offsets move.
  virtual ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length,
                                unsigned flags) = 0;
  // The names of a directory's entries other than "." and "..".
  virtual int ListDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  // Called before building a large text; fails only when a fault says so.
  virtual int ReserveMemory(std::size_t bytes) = 0;
};

// The process-wide implementation that calls the system.
SystemCalls& RealSystemCalls();

// Makes a call again for as long as a signal interrupts it (-1 with EINTR),
// as every caller of a system call here wants but close, which Linux
// completes anyway. The result and errno are the last call's.
template <typename Call>
auto Uninterrupted(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// Reserves a file's first length bytes of disk blocks through fallocate with
// mode: the errno table's code for a write when the disk refuses (61 when it
// is too full); false, with nothing done, on a file system that has no
// reservations.
bool ReserveBlocks(SystemCalls& system, int descriptor, int mode, off_t length);

// Writes all count bytes at the descriptor's offset, again after EINTR and
// short writes: the errno table's code for a write when it fails, 61 when the
// system places nothing.
void WriteAll(SystemCalls& system, int descriptor, const char* bytes, std::size_t count);

// Closes its descriptor through the system calls it was opened with.
class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  UniqueDescriptor(SystemCalls& system, int descriptor) : system_(&system), descriptor_(descriptor) {}
  UniqueDescriptor(UniqueDescriptor&& other) noexcept;
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept;
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
  ~UniqueDescriptor() { Reset(); }

  int get() const { return descriptor_; }
  bool IsOpen() const { return descriptor_ >= 0; }
  // Closes now and returns close's result (0 when nothing was open).
  int Reset();

 private:
  SystemCalls* system_ = nullptr;
  int descriptor_ = -1;
};

}  // namespace zem
