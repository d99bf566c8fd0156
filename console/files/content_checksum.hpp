#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zem {

// A checksum of a stream of bytes, the same however the stream is cut into
// pieces: enough to tell that a file's bytes are no longer those read, where
// its times cannot tell. Not meant to withstand anyone who wants to fool it.
class ContentChecksum {
 public:
  void Add(const char* bytes, std::size_t count);
  std::uint64_t Value() const;

 private:
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kStride = kLanes * sizeof(std::uint64_t);

  void Mix(const unsigned char* stride);

  std::array<std::uint64_t, kLanes> lanes_{0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u,
                                           0x082EFA98EC4E6C89u};
  std::array<unsigned char, kStride> tail_{};
  std::size_t tailBytes_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace zem
