#pragma once

#include <sys/types.h>

#include <cstdint>

#include "console/files/system_calls.hpp"

namespace zem {

// Paces a file's writes to the disk as they are made: each chunk's writeback
// is started as soon as the chunk is complete, and the chunk kChunksInFlight
// places before it is waited for, so that the disk always has several
// chunks' requests queued and the dirty pages never grow with the file. A
// paced chunk's pages, clean once waited for, may be dropped from the cache,
// so that the memory they held serves the next chunks. The file's flush
// still decides what is on disk: the pacing only orders the work.
class WriteBehind {
 public:
  // Large enough that the disk gets whole requests; 128 MiB in flight keep
  // its queue deeper than the sixteen requests of 4 MiB it needs at its best,
  // and bound what the cache holds for the file's writes.
  static constexpr std::int64_t kChunkBytes = std::int64_t{8} << 20;
  static constexpr std::int64_t kChunksInFlight = 16;

  // Paces nothing.
  WriteBehind() = default;
  // Paces descriptor's writes from offset from on, by chunks of chunkBytes
  // (a multiple of the page size; 0 paces nothing), dropping each chunk's
  // pages once it is waited for when drop says so.
  WriteBehind(SystemCalls& system, int descriptor, std::int64_t from, std::int64_t chunkBytes, bool drop);

  // The file's bytes before end have been handed to the system. A chunk whose
  // wait reports a failed write is the errno table's code for a write, since
  // the file's flush would no longer report it.
  void Written(std::int64_t end);

 private:
  void Await(std::int64_t offset);

  SystemCalls* system_ = nullptr;
  int descriptor_ = -1;
  std::int64_t chunkBytes_ = 0;
  bool drop_ = false;
  // Where the next chunk starts, and the first chunk not yet waited for.
  std::int64_t started_ = 0;
  std::int64_t awaited_ = 0;
};

// Drops a clean file's cached pages behind its reads, chunk by chunk, so
// that the memory they held serves the writes made meanwhile instead of the
// system finding new memory for them.
class ReadBehind {
 public:
  // Drops nothing.
  ReadBehind() = default;
  ReadBehind(SystemCalls& system, int descriptor, std::int64_t from, std::int64_t chunkBytes);

  // The file's bytes before end have been read.
  void Read(std::int64_t end);

 private:
  SystemCalls* system_ = nullptr;
  int descriptor_ = -1;
  std::int64_t chunkBytes_ = 0;
  std::int64_t dropped_ = 0;
};

// The machine's memory, in bytes.
std::int64_t PhysicalMemoryBytes();

}  // namespace zem
