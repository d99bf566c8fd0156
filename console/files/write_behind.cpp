#include "console/files/write_behind.hpp"

#include <unistd.h>

#include <cerrno>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// The errors with which sync_file_range says it cannot pace this file at
// all, rather than that a write failed.
bool IsUnsupported(int error) { return error == ESPIPE || IsNotSupported(error); }

}  // namespace

WriteBehind::WriteBehind(SystemCalls& system, int descriptor, std::int64_t from, std::int64_t chunkBytes, bool drop)
    : system_(chunkBytes > 0 ? &system : nullptr),
      descriptor_(descriptor),
      chunkBytes_(chunkBytes),
      drop_(drop),
      started_(from),
      awaited_(from) {}

void WriteBehind::Written(std::int64_t end) {
  while (system_ != nullptr && end - started_ >= chunkBytes_) {
    // Only advice: a write that fails shows at the wait or at the flush.
    system_->StartWriteback(descriptor_, started_, chunkBytes_);
    started_ += chunkBytes_;
    if (started_ - awaited_ > kChunksInFlight * chunkBytes_) {
      Await(awaited_);
      awaited_ += chunkBytes_;
    }
  }
}

void WriteBehind::Await(std::int64_t offset) {
  if (Uninterrupted([&] { return system_->AwaitWriteback(descriptor_, offset, chunkBytes_); }) != 0) {
    if (!IsUnsupported(errno)) ThrowFailure(Operation::kWrite, errno);
    system_ = nullptr;
    return;
  }
  // Only advice too: pages the system keeps cost nothing but memory.
  if (drop_) system_->DropCachedPages(descriptor_, offset, chunkBytes_);
}

std::int64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageBytes <= 0) return 0;
  return static_cast<std::int64_t>(pages) * pageBytes;
}

ReadBehind::ReadBehind(SystemCalls& system, int descriptor, std::int64_t from, std::int64_t chunkBytes)
    : system_(chunkBytes > 0 ? &system : nullptr), descriptor_(descriptor), chunkBytes_(chunkBytes), dropped_(from) {}

void ReadBehind::Read(std::int64_t end) {
  if (system_ == nullptr || end - dropped_ < chunkBytes_) return;
  const std::int64_t to = end - ((end - dropped_) % chunkBytes_);
  // Only advice: a page the system keeps is read from the cache again.
  system_->DropCachedPages(descriptor_, dropped_, to - dropped_);
  dropped_ = to;
}

}  // namespace zem
