// XorWithKeyStream alone, as the program chooses it and as the portable loop,
// beside memcpy of the same sizes: one block in cache and a buffer far larger
// than the caches.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cipher/stream_transform.hpp"

namespace zem {
namespace {

constexpr std::size_t kBlockBytes = 20000;
constexpr std::size_t kLargeBytes = std::size_t{64} << 20;

std::vector<unsigned char> PatternBytes(std::size_t count, std::uint32_t seed) {
  std::vector<unsigned char> bytes(count);
  std::uint32_t state = seed;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

// The key repeated over keyLength + runLength bytes, as the program lays its
// key stream out for runs of runLength bytes.
std::vector<unsigned char> RepeatedKey(std::size_t keyLength, std::size_t runLength) {
  std::vector<unsigned char> key = PatternBytes(keyLength, 7);
  std::vector<unsigned char> stream(keyLength + runLength);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = key[i % keyLength];
  return stream;
}

void SetRate(benchmark::State& state, std::size_t bytesPerIteration) {
  state.counters["B/s"] =
      benchmark::Counter(static_cast<double>(bytesPerIteration), benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::OneK::kIs1000);
}

using Kernel = XorKernel;

// Each call starts at the key index the previous one left, as the block loop does.
void XorRuns(benchmark::State& state, Kernel kernel, std::size_t bufferBytes, std::size_t runBytes) {
  const auto keyLength = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> bytes = PatternBytes(bufferBytes, 1);
  std::vector<unsigned char> keyStream = RepeatedKey(keyLength, runBytes);
  std::size_t keyIndex = 0;
  for ([[maybe_unused]] auto iteration : state) {
    for (std::size_t at = 0; at < bufferBytes; at += runBytes) {
      kernel(bytes.data() + at, keyStream.data() + keyIndex, runBytes);
      keyIndex = (keyIndex + runBytes) % keyLength;
    }
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  SetRate(state, bufferBytes);
}

void Copy(benchmark::State& state, std::size_t bufferBytes) {
  std::vector<unsigned char> source = PatternBytes(bufferBytes, 1);
  std::vector<unsigned char> target(bufferBytes);
  for ([[maybe_unused]] auto iteration : state) {
    std::memcpy(target.data(), source.data(), bufferBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetRate(state, bufferBytes);
}

void XorBlock(benchmark::State& state, Kernel kernel) { XorRuns(state, kernel, kBlockBytes, kBlockBytes); }
// One call over the whole buffer, its key stream as long as the buffer.
void XorLarge(benchmark::State& state, Kernel kernel) { XorRuns(state, kernel, kLargeBytes, kLargeBytes); }
// The large buffer walked block by block, the key stream a block long and in
// cache, as the program walks a file.
void XorLargeByBlocks(benchmark::State& state, Kernel kernel) {
  XorRuns(state, kernel, kLargeBytes - kLargeBytes % kBlockBytes, kBlockBytes);
}
void CopyBlock(benchmark::State& state) { Copy(state, kBlockBytes); }
void CopyLarge(benchmark::State& state) { Copy(state, kLargeBytes); }

void KeyLengths(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("key");
  for (int keyLength : {1, 3, 16, 255}) benchmark->Arg(keyLength);
}

BENCHMARK_CAPTURE(XorBlock, chosen, XorWithKeyStream)->Apply(KeyLengths);
BENCHMARK_CAPTURE(XorBlock, portable, XorWithKeyStreamPortable)->Apply(KeyLengths);
BENCHMARK(CopyBlock);
BENCHMARK_CAPTURE(XorLarge, chosen, XorWithKeyStream)->Apply(KeyLengths);
BENCHMARK_CAPTURE(XorLarge, portable, XorWithKeyStreamPortable)->Apply(KeyLengths);
BENCHMARK_CAPTURE(XorLargeByBlocks, chosen, XorWithKeyStream)->Apply(KeyLengths);
BENCHMARK_CAPTURE(XorLargeByBlocks, portable, XorWithKeyStreamPortable)->Apply(KeyLengths);
BENCHMARK(CopyLarge);

}  // namespace
}  // namespace zem
