#include "cipher/xor_kernel.hpp"

#include <cstdint>
#include <cstring>

namespace zem {
namespace {

// Fixed-width steps of whole words let the compiler use vector registers as
// wide as a step, which it does not for a plain byte loop at -O2; one word at a
// time through scalars, since word arrays leave dead stores to the stack in
// the loop.
template <std::size_t kStep>
[[gnu::always_inline]] inline void XorSteps(unsigned char* __restrict bytes, const unsigned char* __restrict keyStream,
                                            std::size_t count) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  std::size_t i = 0;
  for (; i + kStep <= count; i += kStep) {
    for (std::size_t w = 0; w < kStep; w += kWord) {
      std::uint64_t data = 0;
      std::uint64_t mask = 0;
      std::memcpy(&data, bytes + i + w, kWord);
      std::memcpy(&mask, keyStream + i + w, kWord);
      data ^= mask;
      std::memcpy(bytes + i + w, &data, kWord);
    }
  }
  for (; i < count; ++i) bytes[i] ^= keyStream[i];
}

#if defined(__x86_64__) || defined(__i386__)
#define ZEM_X86_KERNELS 1

// Vectors of the width of one register, moved through memcpy since the
// bytes have no alignment.
typedef unsigned char Bytes32 __attribute__((vector_size(32)));  // NOLINT(modernize-use-using)
typedef unsigned char Bytes64 __attribute__((vector_size(64)));  // NOLINT(modernize-use-using)

// One register's width at a time, then words, then bytes.
template <typename Vector>
[[gnu::always_inline]] inline void XorVectors(unsigned char* __restrict bytes,
                                              const unsigned char* __restrict keyStream, std::size_t count) {
  constexpr std::size_t kWidth = sizeof(Vector);
  std::size_t i = 0;
  for (; i + kWidth <= count; i += kWidth) {
    Vector data;
    Vector mask;
    std::memcpy(&data, bytes + i, kWidth);
    std::memcpy(&mask, keyStream + i, kWidth);
    data ^= mask;
    std::memcpy(bytes + i, &data, kWidth);
  }
  XorSteps<sizeof(std::uint64_t)>(bytes + i, keyStream + i, count - i);
}

[[gnu::target("avx2")]] void XorAvx2(unsigned char* __restrict bytes, const unsigned char* __restrict keyStream,
                                     std::size_t count) {
  XorVectors<Bytes32>(bytes, keyStream, count);
}

[[gnu::target("avx512f")]] void XorAvx512(unsigned char* __restrict bytes, const unsigned char* __restrict keyStream,
                                          std::size_t count) {
  XorVectors<Bytes64>(bytes, keyStream, count);
}
#endif

}  // namespace

void XorWithKeyStreamPortable(unsigned char* __restrict bytes, const unsigned char* __restrict keyStream,
                              std::size_t count) {
  XorSteps<32>(bytes, keyStream, count);
}

namespace {

bool Always() { return true; }

#ifdef ZEM_X86_KERNELS
// The processor's flags also say whether the system saves the wide registers.
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
#endif

struct XorKernelRow {
  XorKernelVariant variant;
  bool (*runsHere)();
};

// Every variant built, the portable one first and the widest last.
constexpr XorKernelRow kXorKernels[] = {
    {{"portable", XorWithKeyStreamPortable}, Always},
#ifdef ZEM_X86_KERNELS
    {{"avx2", XorAvx2}, HasAvx2},
    {{"avx512", XorAvx512}, HasAvx512},
#endif
};

}  // namespace

std::vector<XorKernelVariant> AvailableXorKernels() {
  std::vector<XorKernelVariant> variants;
  for (const XorKernelRow& row : kXorKernels) {
    if (row.runsHere()) variants.push_back(row.variant);
  }
  return variants;
}

XorKernelVariant ChosenXorKernel() {
  // Without building the list, which could fail for want of memory.
  static const XorKernelVariant chosen = [] {
    XorKernelVariant widest = kXorKernels[0].variant;
    for (const XorKernelRow& row : kXorKernels) {
      if (row.runsHere()) widest = row.variant;
    }
    return widest;
  }();
  return chosen;
}

void XorWithKeyStream(unsigned char* bytes, const unsigned char* keyStream, std::size_t count) {
  ChosenXorKernel().kernel(bytes, keyStream, count);
}

}  // namespace zem
