#include "console/files/content_checksum.hpp"

#include <algorithm>
#include <cstring>

namespace zem {
namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;

std::uint64_t Rotate(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

}  // namespace

void ContentChecksum::Mix(const unsigned char* stride) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::uint64_t word = 0;
    std::memcpy(&word, stride + (lane * sizeof word), sizeof word);
    lanes_[lane] = Rotate((lanes_[lane] ^ word) * kMultiplier, 31);
  }
}

void ContentChecksum::Add(const char* bytes, std::size_t count) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  total_ += count;
  if (tailBytes_ > 0) {
    std::size_t taken = std::min(count, kStride - tailBytes_);
    std::memcpy(tail_.data() + tailBytes_, in, taken);
    tailBytes_ += taken;
    in += taken;
    count -= taken;
    if (tailBytes_ < kStride) return;
    Mix(tail_.data());
    tailBytes_ = 0;
  }
  for (; count >= kStride; in += kStride, count -= kStride) Mix(in);
  std::memcpy(tail_.data(), in, count);
  tailBytes_ = count;
}

std::uint64_t ContentChecksum::Value() const {
  std::array<unsigned char, kStride> last{};
  std::memcpy(last.data(), tail_.data(), tailBytes_);
  ContentChecksum copy = *this;
  copy.Mix(last.data());
  std::uint64_t value = total_ * kMultiplier;
  for (std::uint64_t lane : copy.lanes_) value = Rotate((value ^ lane) * kMultiplier, 27);
  return value ^ (value >> 32);
}

}  // namespace zem
