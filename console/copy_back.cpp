#include "console/copy_back.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "console/failure.hpp"

namespace zem {
namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Copied a piece at a time, so that the disk starts on each piece while the
// next is copied and the flush at the end has less left to wait for.
constexpr std::size_t kMaxRange = std::size_t{8} << 20;

// The errors with which copy_file_range says it cannot copy between these
// files at all, rather than that the copy failed.
bool IsUnsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

void WriteAll(SystemCalls& system, int out, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = system.Write(out, bytes, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowFailure(Operation::kWrite, errno);
    }
    if (put == 0) throw Failure(kDiskFull);
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

void Flush(SystemCalls& system, int descriptor) {
  while (system.Fsync(descriptor) != 0) {
    if (errno != EINTR) ThrowFailure(Operation::kWrite, errno);
  }
}

// Copies from the descriptors' offsets to the end of in; returns the bytes copied.
std::int64_t CopyByBlocks(SystemCalls& system, int in, int out) {
  // Left uninitialised: every byte written out is read into it first.
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  std::int64_t copied = 0;
  for (;;) {
    ssize_t got = system.Read(in, block.get(), kBlockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFailure(Operation::kRead, errno);
    }
    if (got == 0) return copied;
    WriteAll(system, out, block.get(), static_cast<std::size_t>(got));
    copied += got;
  }
}

std::int64_t CopyAll(SystemCalls& system, int in, int out, std::int64_t length) {
  std::int64_t copied = 0;
  while (copied < length) {
    auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length - copied, kMaxRange));
    ssize_t moved = system.CopyFileRange(in, nullptr, out, nullptr, wanted, 0);
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (IsUnsupported(errno)) break;
      ThrowFailure(Operation::kWrite, errno);
    }
    // Some file systems report 0 early instead of failing: read on to be sure.
    if (moved == 0) break;
    copied += moved;
    system.StartWriteback(out);
  }
  if (copied == length) return copied;
  // Both offsets have moved with what was copied, so the blocks carry on from there.
  return copied + CopyByBlocks(system, in, out);
}

}  // namespace

void CopyBack(SystemCalls& system, const std::string& workPath, const std::string& userPath,
              std::int64_t expectedLength) {
  UniqueDescriptor in(system, system.Open(workPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!in.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  // O_NONBLOCK: should a FIFO have taken the name meanwhile, it is refused, not waited on.
  UniqueDescriptor out(system,
                       system.Open(userPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  if (!out.IsOpen()) ThrowFailure(Operation::kOpen, errno);

  struct stat work {};
  struct stat user {};
  if (system.Fstat(in.get(), work) != 0 || system.Fstat(out.get(), user) != 0) {
    ThrowFailure(Operation::kLookUp, errno);
  }
  if (!S_ISREG(work.st_mode) || !S_ISREG(user.st_mode)) throw Failure(kPathFileAccessError);
  // Another program changed the file while it was being enciphered.
  if (user.st_size != expectedLength) throw Failure(kDeviceIoError);

  std::int64_t copied = CopyAll(system, in.get(), out.get(), work.st_size);
  if (copied < user.st_size && system.Ftruncate(out.get(), copied) != 0) {
    ThrowFailure(Operation::kWrite, errno);
  }
  Flush(system, out.get());
  if (out.Reset() != 0) ThrowFailure(Operation::kWrite, errno);
}

void FlushToDisk(SystemCalls& system, const std::string& path) {
  UniqueDescriptor file(system, system.Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
  if (!file.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  Flush(system, file.get());
}

}  // namespace zem
