#pragma once

// Only the tests and the test build of the program link this: the shipped
// program has no way to make its system calls fail.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/files/system_calls.hpp"

namespace zem {

// Wraps other system calls and makes chosen ones fail, by comma-separated rules
// "operation@N[+][:part]=outcome": the Nth call (with "+", every call from the Nth
// on) of operation on a path containing part (a descriptor's path is the one it
// was opened with) gets outcome: an errno name, "short" (read or write moves half
// the bytes) or "fail" (memory). Operations: open close read cachedread write lseek fstat stat
// lstat unlink fsync fdatasync writeback awaitwriteback fadvise flock ofdlock ftruncate fallocate
// fstatvfs fchmod rename copy_file_range listdir memory, and "any", which counts the
// calls of every operation and fails only those that can give its errno (CanGive).
class FaultySystemCalls : public SystemCalls {
 public:
  // Throws std::invalid_argument when rules do not parse.
  FaultySystemCalls(SystemCalls& inner, std::string_view rules);

  // Whether a call of operation can fail with error on Linux, among the
  // errors a disk, a full disk, a signal and a lack of memory give: EIO,
  // ENOSPC, EINTR and ENOMEM. An open that may create a file is "create".
  static bool CanGive(std::string_view operation, int error);
  // The operation of every call made so far, in order, "create" for an open
  // that may create.
  const std::vector<std::string_view>& Calls() const { return calls_; }

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int descriptor) override;
  ssize_t Read(int descriptor, void* buffer, std::size_t count) override;
  ssize_t ReadIfCached(int descriptor, void* buffer, std::size_t count, off_t offset) override;
  ssize_t Write(int descriptor, const void* bytes, std::size_t count) override;
  off_t Lseek(int descriptor, off_t offset, int whence) override;
  int Fstat(int descriptor, struct stat& status) override;
  int Stat(const std::string& path, struct stat& status) override;
  int Lstat(const std::string& path, struct stat& status) override;
  int Unlink(const std::string& path) override;
  int Fsync(int descriptor) override;
  int Fdatasync(int descriptor) override;
  int StartWriteback(int descriptor, off_t offset, off_t length) override;
  int AwaitWriteback(int descriptor, off_t offset, off_t length) override;
  int DropCachedPages(int descriptor, off_t offset, off_t length) override;
  int Flock(int descriptor, int operation) override;
  int LockWholeFile(int descriptor, short type) override;
  int Ftruncate(int descriptor, off_t length) override;
  int Fallocate(int descriptor, int mode, off_t offset, off_t length) override;
  int Fstatvfs(int descriptor, struct statvfs& status) override;
  int Fchmod(int descriptor, mode_t mode) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length,
                        unsigned flags) override;
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override;
  int ReserveMemory(std::size_t bytes) override;

 private:
  struct Rule {
    std::string operation;
    long first = 1;
    bool onward = false;
    std::string pathPart;
    int error = 0;  // 0 for a short transfer
    long seen = 0;
  };

  static Rule ParseRule(std::string_view text);
  // The fault due now for a call of operation on path: an errno, 0 for none,
  // or kShort. An "any" rule fails it only by an error that a call of kind
  // (the operation, unless it is an open that creates) can give.
  int FaultFor(std::string_view operation, std::string_view path, std::string_view otherPath = {},
               std::string_view kind = {});
  std::string PathOf(int descriptor) const;

  static constexpr int kShort = -1;

  SystemCalls& inner_;
  std::vector<Rule> rules_;
  std::map<int, std::string> openPaths_;
  std::vector<std::string_view> calls_;
};

}  // namespace zem
