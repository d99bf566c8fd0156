// The floor under zem: the system calls zem makes on a file, in the same
// order and sizes, without the exclusive-or. The file is opened once and
// locked (an flock and a POSIX write lock of the whole file); a work file
// ~temp.tmp is made new in the current directory (the folder flushed); the
// file is flushed before its status is taken; the work file has its blocks
// reserved, is written with the blocks of 20,000 bytes read from the file,
// gathered into pieces of 256 KiB as zem's channels hand them to the system,
// the file's pages dropped behind the reads where they were not cached (or
// both files would take more than half the memory) and the work file's
// writes paced (their pages dropped too where the file is larger than three
// quarters of the memory)
// by chunks of 8 MiB (each chunk's writeback started, the one 16 chunks
// before waited for), flushed (the folder too), checked, copied back over the
// file through the same descriptor once the file's blocks are reserved, the
// work file's cached pages dropped as they are copied and the file's writes
// paced the same way, their pages dropped once waited for, the file flushed,
// the work file deleted.
//   zem_io_floor FILE
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBlockSize = 20000;
constexpr std::size_t kPieceSize = std::size_t{256} << 10;
constexpr std::int64_t kChunkBytes = std::int64_t{8} << 20;
constexpr std::int64_t kChunksInFlight = 16;
constexpr std::size_t kCopyRange = std::size_t{8} << 20;
constexpr const char* kWorkFile = "~temp.tmp";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "zem_io_floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int OpenOrFail(const char* path, int flags, mode_t mode = 0) {
  int descriptor = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  if (descriptor < 0) Fail(path);
  return descriptor;
}

std::size_t ReadAll(int descriptor, unsigned char* buffer, std::size_t count) {
  std::size_t delivered = 0;
  while (delivered < count) {
    ssize_t got = ::read(descriptor, buffer + delivered, count - delivered);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("read");
    if (got == 0) break;
    delivered += static_cast<std::size_t>(got);
  }
  return delivered;
}

void WriteAll(int descriptor, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = ::write(descriptor, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) Fail("write");
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

void Flush(int descriptor) {
  if (::fsync(descriptor) != 0) Fail("fsync");
}

// zem's pacing of a file's writes: each whole chunk's writeback started as
// it is complete, the chunk kChunksInFlight before it waited for and, when
// drop says so, its pages dropped.
struct Pacing {
  int descriptor;
  bool drop;
  std::int64_t started = 0;
  std::int64_t awaited = 0;

  void Written(std::int64_t end) {
    while (end - started >= kChunkBytes) {
      ::sync_file_range(descriptor, started, kChunkBytes, SYNC_FILE_RANGE_WRITE);
      started += kChunkBytes;
      if (started - awaited > kChunksInFlight * kChunkBytes) {
        if (::sync_file_range(descriptor, awaited, kChunkBytes,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
          Fail("sync_file_range");
        }
        if (drop) ::posix_fadvise(descriptor, awaited, kChunkBytes, POSIX_FADV_DONTNEED);
        awaited += kChunkBytes;
      }
    }
  }
};

// The work file, written in pieces of 256 KiB gathered from the blocks read,
// its writes paced, the file's pages dropped behind the reads.
void Transform(int source, int work, std::int64_t total, bool dropBehind, bool dropWork) {
  std::vector<unsigned char> block(kBlockSize + 1);
  std::vector<unsigned char> piece(kPieceSize);
  std::size_t pending = 0;
  std::int64_t before = 0;
  std::int64_t written = 0;
  std::int64_t dropped = 0;
  Pacing pacing{work, dropWork};
  auto handOver = [&] {
    WriteAll(work, piece.data(), pending);
    written += static_cast<std::int64_t>(pending);
    pending = 0;
    pacing.Written(written);
  };
  for (;;) {
    std::size_t asked = before + static_cast<std::int64_t>(kBlockSize) >= total
                            ? static_cast<std::size_t>(total - before + 1)
                            : kBlockSize;
    std::size_t delivered = ReadAll(source, block.data(), asked);
    before += static_cast<std::int64_t>(delivered);
    if (dropBehind && before - dropped >= kChunkBytes) {
      std::int64_t to = before - (before - dropped) % kChunkBytes;
      ::posix_fadvise(source, dropped, to - dropped, POSIX_FADV_DONTNEED);
      dropped = to;
    }
    for (std::size_t at = 0; at < delivered;) {
      std::size_t taken = std::min(delivered - at, kPieceSize - pending);
      std::memcpy(piece.data() + pending, block.data() + at, taken);
      pending += taken;
      at += taken;
      if (pending == kPieceSize) handOver();
    }
    if (delivered < asked) break;
  }
  handOver();
}

void CopyBack(int in, int out, std::int64_t length) {
  std::int64_t copied = 0;
  Pacing pacing{out, true};
  while (copied < length) {
    auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length - copied, kCopyRange));
    ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, wanted, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) Fail("copy_file_range");
    ::posix_fadvise(in, copied, moved, POSIX_FADV_DONTNEED);
    copied += moved;
    pacing.Written(copied);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zem_io_floor FILE\n");
    return 2;
  }
  const char* path = argv[1];
  // The file, opened once for reading and writing and locked for the run.
  int user = OpenOrFail(path, O_RDWR | O_NONBLOCK);
  if (::flock(user, LOCK_EX | LOCK_NB) != 0) Fail("flock");
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(user, F_OFD_SETLK, &whole) != 0) Fail("fcntl");
  struct stat status {};
  if (::fstat(user, &status) != 0) Fail("fstat");
  // The work file, made new under the folder's lock, and the folder flushed.
  int folder = OpenOrFail(".", O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (::flock(folder, LOCK_EX) != 0) Fail("flock");
  int work = OpenOrFail(kWorkFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (::flock(work, LOCK_EX | LOCK_NB) != 0) Fail("flock");
  if (::flock(folder, LOCK_UN) != 0) Fail("flock");
  Flush(folder);
  // Flushed before its times are noted, as zem does.
  if (::fdatasync(user) != 0) Fail("fdatasync");
  if (::fstat(user, &status) != 0) Fail("fstat");
  if (::fallocate(work, FALLOC_FL_KEEP_SIZE, 0, status.st_size) != 0 && errno != EOPNOTSUPP) Fail("fallocate");

  // zem's question whether the file is in the page cache.
  char byte = 0;
  iovec vector{&byte, 1};
  const bool cached = ::preadv2(user, &vector, 1, status.st_size / 2, RWF_NOWAIT) == 1;
  const std::int64_t memory = static_cast<std::int64_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
  Transform(user, work, status.st_size, !cached || status.st_size > memory / 4, status.st_size > memory / 4 * 3);
  Flush(work);
  Flush(folder);

  // The checks before the copy back, then the file's blocks reserved.
  struct stat named {};
  struct stat held {};
  struct stat result {};
  if (::stat(path, &named) != 0 || ::fstat(user, &held) != 0 || ::fstat(work, &result) != 0 ||
      ::lstat(kWorkFile, &result) != 0) {
    Fail("stat");
  }
  if (::fallocate(user, 0, 0, status.st_size) != 0 && errno != EOPNOTSUPP) Fail("fallocate");
  if (::lseek(work, 0, SEEK_SET) != 0 || ::lseek(user, 0, SEEK_SET) != 0) Fail("lseek");
  CopyBack(work, user, status.st_size);
  Flush(user);
  if (::lstat(kWorkFile, &result) != 0) Fail("lstat");
  if (::unlink(kWorkFile) != 0) Fail("unlink");
  if (::close(work) != 0 || ::close(folder) != 0 || ::close(user) != 0) Fail("close");
  return 0;
}
