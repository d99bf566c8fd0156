#include "cipher/stream_transform.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "console/process.hpp"

namespace zem {
namespace {

constexpr unsigned char kCipherConstant = ZEM_CIPHER_CONSTANT;

// "using" cannot carry __extension__, which keeps -Wpedantic quiet here.
__extension__ typedef unsigned __int128 Wide;  // NOLINT(modernize-use-using)

// A value m * 2^exponent with m held to 64 significant bits, the precision
// of the 80-bit floating type.
struct Float80 {
  Wide significand;
  int exponent;
};

int BitLength(Wide value) {
  auto high = static_cast<std::uint64_t>(value >> 64);
  return high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<std::uint64_t>(value));
}

// Rounds to nearest, ties to even, keeping 64 significant bits; sticky tells
// whether anything below the bits of value was not zero.
Float80 RoundTo64Bits(Wide value, int exponent, bool sticky) {
  int excess = BitLength(value) - 64;
  if (excess <= 0) return {value, exponent};
  Wide dropped = value & ((Wide{1} << excess) - 1);
  Wide half = Wide{1} << (excess - 1);
  value >>= excess;
  exponent += excess;
  bool roundUp = dropped > half || (dropped == half && (sticky || (value & 1) != 0));
  if (roundUp && ++value == (Wide{1} << 64)) {
    value >>= 1;
    ++exponent;
  }
  return {value, exponent};
}

// part / whole for 0 <= part <= whole, rounded to 64 significant bits.
Float80 Quotient(std::uint64_t part, std::uint64_t whole) {
  if (part == 0) return {0, 0};
  Wide remainder = part;
  int exponent = 0;
  while (remainder < whole) {
    remainder <<= 1;
    --exponent;
  }
  // Two bits beyond the 64 kept, and the rest as sticky.
  Wide bits = 0;
  for (int i = 0; i < 66; ++i) {
    bits <<= 1;
    if (remainder >= whole) {
      bits |= 1;
      remainder -= whole;
    }
    remainder <<= 1;
  }
  return RoundTo64Bits(bits, exponent - 65, remainder != 0);
}

}  // namespace

unsigned char CipherConstant() { return kCipherConstant; }

KeyTable::KeyTable(const Text& key, std::size_t runLength) : bytes_(key.size() + runLength), keyLength_(key.size()) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    bytes_[i] = FoldToCapital(static_cast<unsigned char>(key[i])) ^ kCipherConstant;
  }
  for (std::size_t i = key.size(); i < bytes_.size(); ++i) bytes_[i] = bytes_[i - key.size()];
}

KeyTable::KeyTable(KeyTable&& other) noexcept
    : bytes_(std::move(other.bytes_)), keyLength_(std::exchange(other.keyLength_, 0)) {}

KeyTable& KeyTable::operator=(KeyTable&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    keyLength_ = std::exchange(other.keyLength_, 0);
  }
  return *this;
}

void KeyTable::Wipe() {
  WipeMemory(bytes_.data(), bytes_.size());
  std::vector<unsigned char>().swap(bytes_);
  keyLength_ = 0;
}

void BuildKeyTable(TransformState& state, const Text& key, std::int32_t blockSize) {
  // The last read asks for one byte more than remains.
  state.keyTable = KeyTable(key, static_cast<std::size_t>(blockSize) + 1);
}

std::int32_t GaugePercent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0 || part <= 0) return 0;
  if (part >= whole) return 100;
  Float80 quotient = Quotient(static_cast<std::uint64_t>(part), static_cast<std::uint64_t>(whole));
  Float80 product = RoundTo64Bits(quotient.significand * 100, quotient.exponent, false);
  Wide whole100 =
      product.exponent >= 0 ? product.significand << product.exponent : product.significand >> -product.exponent;
  return static_cast<std::int32_t>(whole100);
}

void TransformFile(TransformState& state, std::int32_t blockSize, TransformSource& source, TransformSink& sink,
                   const Progress& progress) {
  state.totalBytes = source.Length();
  state.progressStep = static_cast<std::int64_t>(static_cast<Wide>(state.totalBytes) * 7 / 100);
  const std::int64_t total = state.totalBytes;
  const auto keyLength = static_cast<std::int32_t>(state.keyTable.KeyLength());
  const std::int64_t refreshEvery = std::max<std::int64_t>(state.progressStep, 1);

  std::vector<unsigned char> blockBuffer(static_cast<std::size_t>(blockSize) + 1);
  char* block = reinterpret_cast<char*>(blockBuffer.data());
  // A disk that cannot hold the result fails here, before any block is
  // written; the blocks held in one piece also make the writes cheaper.
  sink.Reserve(total);

  // Bytes read so far, and whether the last read was short: the end.
  std::int64_t read = 0;
  bool atEnd = false;
  while (!atEnd) {
    const std::int64_t before = read;
    const std::int64_t readCount = before + blockSize >= total ? total - before + 1 : blockSize;
    auto delivered = static_cast<std::int64_t>(source.Read(block, static_cast<std::size_t>(readCount)));
    read += delivered;
    atEnd = delivered < readCount;
    // A file that grew is read no further than the length taken at the start.
    const bool grown = before + delivered > total;
    if (grown) delivered = total - before;

    std::int64_t done = 0;
    while (done < delivered) {
      std::int64_t run = std::min(delivered - done, refreshEvery - state.progressCount);
      XorWithKeyStream(blockBuffer.data() + done, state.keyTable.From(static_cast<std::size_t>(state.keyIndex)),
                       static_cast<std::size_t>(run));
      state.keyIndex = static_cast<std::int32_t>((state.keyIndex + run) % keyLength);
      state.progressCount += run;
      done += run;
      if (state.progressCount >= state.progressStep) state.progressCount = 0;
      if (state.progressCount == 0) {
        state.percent = GaugePercent(before + done, total);
        progress(state.percent);
      }
    }
    sink.Write(block, static_cast<std::size_t>(delivered));
    if (grown) break;
  }
  // Every block on its way to the disk before the gauge says 100.
  sink.Flush();
  state.percent = GaugePercent(std::min(read, total), total);
  progress(state.percent);
}

}  // namespace zem
