#include "console/files/copy_back.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/files/write_behind.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Copied a piece at a time, so that the user's file's writes are paced to
// the disk as they are made.
constexpr std::size_t kMaxRange = std::size_t{8} << 20;

// The errors with which copy_file_range says it cannot copy between these
// files at all, rather than that the copy failed.
bool IsUnsupported(int error) { return error == EXDEV || IsNotSupported(error); }

void Flush(SystemCalls& system, int descriptor) {
  if (Uninterrupted([&] { return system.Fsync(descriptor); }) != 0) ThrowFailure(Operation::kWrite, errno);
}

// Reads until count bytes or the end; returns the bytes read.
std::size_t ReadFull(SystemCalls& system, int in, char* buffer, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    ssize_t now = Uninterrupted([&] { return system.Read(in, buffer + got, count - got); });
    if (now < 0) ThrowFailure(Operation::kRead, errno);
    if (now == 0) break;
    got += static_cast<std::size_t>(now);
  }
  return got;
}

// The work file is on disk before the copy back starts, so what has been
// copied of it is clean in the cache: dropped while the disk writes the user's
// file, it is not all torn down at the work file's last close, after the
// user's file is on disk. Only a hint: the pages stay where the system declines.
void DropCopied(SystemCalls& system, int in, std::int64_t from, std::int64_t count) {
  system.DropCachedPages(in, from, count);
}

// Copies from the descriptors' offsets, which stand at copied, to the end of
// in; returns the bytes copied.
std::int64_t CopyByBlocks(SystemCalls& system, int in, int out, std::int64_t copied, WriteBehind& behind) {
  // Left uninitialised: every byte written out is read into it first.
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  for (;;) {
    ssize_t got = Uninterrupted([&] { return system.Read(in, block.get(), kBlockSize); });
    if (got < 0) ThrowFailure(Operation::kRead, errno);
    if (got == 0) return copied;
    WriteAllOrFail(system, out, block.get(), static_cast<std::size_t>(got));
    DropCopied(system, in, copied, got);
    copied += got;
    behind.Written(copied);
  }
}

std::int64_t CopyAll(SystemCalls& system, int in, int out, std::int64_t length, std::int64_t writeBehindBytes) {
  // The user's pages go once on disk too: nothing reads them again here.
  WriteBehind behind(system, out, 0, writeBehindBytes, true);
  std::int64_t copied = 0;
  while (copied < length) {
    auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length - copied, kMaxRange));
    ssize_t moved = Uninterrupted([&] { return system.CopyFileRange(in, nullptr, out, nullptr, wanted, 0); });
    if (moved < 0) {
      if (IsUnsupported(errno)) break;
      ThrowFailure(Operation::kWrite, errno);
    }
    // Some file systems report 0 early instead of failing: read on to be sure.
    if (moved == 0) break;
    DropCopied(system, in, copied, moved);
    copied += moved;
    behind.Written(copied);
  }
  if (copied == length) return copied;
  // Both offsets have moved with what was copied, so the blocks carry on from there.
  return CopyByBlocks(system, in, out, copied, behind);
}

// A hole of a file, from its first byte to the data after it (or the length).
struct Hole {
  off_t start = 0;
  off_t end = 0;
};

// The first hole at or after `at` below length; none when there is none, or
// when the file system cannot tell holes.
std::optional<Hole> NextHole(SystemCalls& system, int descriptor, off_t at, off_t length) {
  const off_t start = system.Lseek(descriptor, at, SEEK_HOLE);
  if (start < 0) {
    if (IsNotSupported(errno)) return std::nullopt;
    ThrowFailure(Operation::kRead, errno);
  }
  if (start >= length) return std::nullopt;
  off_t end = system.Lseek(descriptor, start, SEEK_DATA);
  if (end < 0) {
    // No data after the hole: it runs to the end.
    if (errno != ENXIO) ThrowFailure(Operation::kRead, errno);
    end = length;
  }
  return Hole{start, std::min(end, length)};
}

// Writes zero bytes over the file's holes below length, which reads the same
// but takes their blocks now; nothing where the file system cannot tell holes.
void FillHoles(SystemCalls& system, int descriptor, off_t length) {
  std::unique_ptr<char[]> zeros;
  for (off_t at = 0; at < length;) {
    const std::optional<Hole> hole = NextHole(system, descriptor, at, length);
    if (!hole) return;
    if (system.Lseek(descriptor, hole->start, SEEK_SET) != hole->start) ThrowFailure(Operation::kWrite, errno);
    if (!zeros) zeros = std::make_unique<char[]>(kBlockSize);
    for (off_t left = hole->end - hole->start; left > 0;) {
      auto count = static_cast<std::size_t>(std::min<off_t>(left, kBlockSize));
      WriteAllOrFail(system, descriptor, zeros.get(), count);
      left -= static_cast<off_t>(count);
    }
    at = hole->end;
  }
}

// Failure 61 when the disk has less room than the blocks the file lacks.
void CheckFreeSpace(SystemCalls& system, int descriptor, off_t length) {
  struct stat status {};
  if (system.Fstat(descriptor, status) != 0) ThrowFailure(Operation::kLookUp, errno);
  const std::int64_t held = static_cast<std::int64_t>(status.st_blocks) * 512;
  if (held >= length) return;
  struct statvfs disk {};
  if (Uninterrupted([&] { return system.Fstatvfs(descriptor, disk); }) != 0) {
    if (IsNotSupported(errno)) return;
    ThrowFailure(Operation::kLookUp, errno);
  }
  const auto lacking = static_cast<std::uint64_t>(length - held);
  if (static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < lacking) throw Failure(kDiskFull);
}

// Whether the file's first length bytes, and no more, still give the checksum
// of the bytes read.
bool StillReadsAs(SystemCalls& system, int descriptor, std::int64_t length, const ContentChecksum& read) {
  if (system.Lseek(descriptor, 0, SEEK_SET) != 0) ThrowFailure(Operation::kRead, errno);
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  ContentChecksum now;
  std::int64_t seen = 0;
  for (;;) {
    std::size_t got = ReadFull(system, descriptor, block.get(), kBlockSize);
    now.Add(block.get(), got);
    seen += static_cast<std::int64_t>(got);
    if (got < kBlockSize || seen > length) break;
  }
  return seen == length && now.Value() == read.Value();
}

}  // namespace

void CheckBeforeCopyBack(SystemCalls& system, FileChannels& channels, std::int64_t countedBytes) {
  auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  // The user's name may be a symbolic link to the file: it is followed.
  if (!channels.UserFileNamed()) throw Failure(kDeviceIoError);
  struct stat user {};
  struct stat work {};
  if (system.Fstat(channels.UserDescriptor(), user) != 0 || system.Fstat(channels.WorkDescriptor(), work) != 0) {
    ThrowFailure(Operation::kLookUp, errno);
  }
  const struct stat& noted = channels.NotedUserFile();
  if (user.st_size != noted.st_size || !same(user.st_mtim, noted.st_mtim) || !same(user.st_ctim, noted.st_ctim) ||
      countedBytes != noted.st_size || work.st_size != countedBytes || !channels.WorkFileNamed()) {
    throw Failure(kDeviceIoError);
  }
  // Changes within one tick of a coarse clock leave the times as they were;
  // the watch sees them. Looked at before this run's own reservation.
  if (channels.UserFileChanged()) throw Failure(kDeviceIoError);
  // Writes through a shared mapping that no time shows: the bytes themselves.
  if (const ContentChecksum* read = channels.ReadChecksum();
      read != nullptr && !StillReadsAs(system, channels.UserDescriptor(), countedBytes, *read)) {
    throw Failure(kDeviceIoError);
  }
}

void CheckAfterCopyBack(SystemCalls& system, const FileChannels& channels, std::int64_t countedBytes) {
  const int user = channels.UserDescriptor();
  const int work = channels.WorkDescriptor();
  struct stat status {};
  if (system.Fstat(user, status) != 0) ThrowFailure(Operation::kLookUp, errno);
  if (status.st_size != countedBytes) throw Failure(kDeviceIoError);
  for (off_t at = 0; at < countedBytes;) {
    const std::optional<Hole> hole = NextHole(system, user, at, countedBytes);
    if (!hole) return;
    // The work file's data in the user's hole, if any.
    off_t workData = system.Lseek(work, hole->start, SEEK_DATA);
    if (workData < 0) {
      if (errno == ENXIO || IsNotSupported(errno)) return;
      ThrowFailure(Operation::kRead, errno);
    }
    if (workData < hole->end) throw Failure(kDeviceIoError);
    at = hole->end;
  }
}

void ReserveUserFile(SystemCalls& system, const FileChannels& channels) {
  const int user = channels.UserDescriptor();
  const off_t length = channels.NotedUserFile().st_size;
  if (ReserveBlocks(system, user, 0, length)) return;
  // A file system that tells no holes may still have them: the room is
  // compared with what the file lacks after the filling too.
  FillHoles(system, user, length);
  CheckFreeSpace(system, user, length);
}

void RestoreSetIds(SystemCalls& system, const FileChannels& channels) {
  constexpr mode_t kSetIds = S_ISUID | S_ISGID;
  const mode_t noted = channels.NotedUserFile().st_mode;
  if ((noted & kSetIds) == 0) return;
  struct stat now {};
  if (system.Fstat(channels.UserDescriptor(), now) != 0) ThrowFailure(Operation::kLookUp, errno);
  if ((now.st_mode & kSetIds) == (noted & kSetIds)) return;
  const mode_t mode = (now.st_mode & 07777) | (noted & kSetIds);
  // A user who may not set them (EPERM) keeps the file as the system left it.
  if (system.Fchmod(channels.UserDescriptor(), mode) != 0 && errno != EPERM) ThrowFailure(Operation::kWrite, errno);
}

void RestoreCapabilities(SystemCalls& system, const FileChannels& channels) {
  const std::string& noted = channels.NotedCapabilities();
  if (noted.empty()) return;
  const int user = channels.UserDescriptor();
  char now[256];
  ssize_t size = system.GetAttribute(user, kCapabilityAttribute, now, sizeof now);
  if (size >= 0 && std::string_view(now, static_cast<std::size_t>(size)) == noted) return;
  if (size < 0 && errno != ENODATA && errno != ERANGE) ThrowFailure(Operation::kLookUp, errno);
  // A run that may not set them (EPERM) leaves the file as the system left it.
  if (system.SetAttribute(user, kCapabilityAttribute, noted.data(), noted.size()) != 0 && errno != EPERM) {
    ThrowFailure(Operation::kWrite, errno);
  }
}

void CopyBack(SystemCalls& system, int work, int user, std::int64_t length, std::int64_t writeBehindBytes) {
  if (system.Lseek(work, 0, SEEK_SET) != 0) ThrowFailure(Operation::kRead, errno);
  if (system.Lseek(user, 0, SEEK_SET) != 0) ThrowFailure(Operation::kWrite, errno);
  if (CopyAll(system, work, user, length, writeBehindBytes) != length) throw Failure(kDeviceIoError);
  Flush(system, user);
}

void CheckSameBytes(SystemCalls& system, int work, int user) {
  struct stat workStatus {};
  struct stat userStatus {};
  if (system.Fstat(work, workStatus) != 0 || system.Fstat(user, userStatus) != 0) {
    ThrowFailure(Operation::kLookUp, errno);
  }
  if (workStatus.st_size != userStatus.st_size) throw Failure(kDeviceIoError);
  if (system.Lseek(work, 0, SEEK_SET) != 0 || system.Lseek(user, 0, SEEK_SET) != 0) {
    ThrowFailure(Operation::kRead, errno);
  }
  std::unique_ptr<char[]> expected(new char[kBlockSize]);
  std::unique_ptr<char[]> found(new char[kBlockSize]);
  for (;;) {
    std::size_t got = ReadFull(system, work, expected.get(), kBlockSize);
    if (ReadFull(system, user, found.get(), kBlockSize) != got || std::memcmp(expected.get(), found.get(), got) != 0) {
      throw Failure(kDeviceIoError);
    }
    if (got < kBlockSize) return;
  }
}

void CheckCopyByInterpreter(SystemCalls& system, FileChannels& channels, int status) {
  if (status != 0 || !channels.UserFileNamed()) throw Failure(kDeviceIoError);
  CheckSameBytes(system, channels.WorkDescriptor(), channels.UserDescriptor());
  Flush(system, channels.UserDescriptor());
}

}  // namespace zem
