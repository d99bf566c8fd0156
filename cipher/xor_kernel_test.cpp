/*
 * Checks the XOR kernels against the portable loop, which is itself checked against a plain byte
 * by byte XOR. The variant tests take the list from AvailableXorKernels, add XorWithKeyStream to
 * it and pass it with a key to ExpectVariantsAgree, which builds the key stream and the input and
 * compares the results. Each test that needs random data seeds its own generator, and every draw
 * advances it, so the order of the draws decides the data.
 */
#include "cipher/xor_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zem {
namespace {

std::vector<unsigned char> RandomBytes(std::size_t size, std::mt19937& generator) {
  std::vector<unsigned char> bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

// The key repeated over runLength bytes from keyIndex on, as the block loop
// lays its key stream out.
std::vector<unsigned char> KeyStreamFrom(const std::vector<unsigned char>& key, std::size_t keyIndex,
                                         std::size_t runLength) {
  // The key must not be empty, since its size is the divisor. With a key of 3 bytes, keyIndex 2
  // and a run of 5, the indices are 2, 0, 1, 2, 0.
  std::vector<unsigned char> stream(runLength);
  for (std::size_t i = 0; i < runLength; ++i) stream[i] = key[(keyIndex + i) % key.size()];
  return stream;
}

TEST(XorKernelTest, PortableLoopIsAPlainXorOfEveryByte) {
  std::mt19937 generator(11);
  for (std::size_t count : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 20000u}) {
    std::vector<unsigned char> bytes = RandomBytes(count, generator);
    std::vector<unsigned char> stream = RandomBytes(count, generator);
    std::vector<unsigned char> expected = bytes;
    for (std::size_t i = 0; i < count; ++i) expected[i] ^= stream[i];
    XorWithKeyStreamPortable(bytes.data(), stream.data(), count);
    EXPECT_EQ(bytes, expected) << count;
  }
}

TEST(XorKernelTest, ChosenKernelIsTheWidestAvailableOne) {
  std::vector<XorKernelVariant> variants = AvailableXorKernels();
  ASSERT_FALSE(variants.empty());
  // The list is expected to start with the portable loop and end with the chosen kernel. The check
  // for an empty list has to stop the test before front() and back() are called.
  EXPECT_EQ(variants.front().name, "portable");
  EXPECT_EQ(ChosenXorKernel().name, variants.back().name);
  EXPECT_EQ(ChosenXorKernel().kernel, variants.back().kernel);
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_NE(ChosenXorKernel().name, "portable");
  }
#endif
}

// Runs every variant on the same bytes, with the buffer and the key stream at
// every offset from a vector's alignment, and compares each with the portable
// loop; the bytes on either side of the run must be left alone.
void ExpectVariantsAgree(const std::vector<XorKernelVariant>& variants, const std::vector<unsigned char>& key,
                         std::size_t count, std::mt19937& generator) {
  constexpr std::size_t kGuard = 64;
  constexpr std::size_t kAlignments = 64;
  std::size_t keyIndex = generator() % key.size();
  std::vector<unsigned char> stream = KeyStreamFrom(key, keyIndex, count);
  std::vector<unsigned char> input = RandomBytes(count, generator);
  std::vector<unsigned char> expected = input;
  XorWithKeyStreamPortable(expected.data(), stream.data(), count);

  for (std::size_t alignment = 0; alignment < kAlignments; ++alignment) {
    // Seven has no factor in common with 64, so the stream takes each of the 64 offsets once, in
    // another order than the buffer. With a 3-byte key, alignments 0, 1 and 9 give 3, 10 and 2.
    std::size_t streamAlignment = (alignment * 7 + key.size()) % kAlignments;
    std::vector<unsigned char> around = RandomBytes(alignment + count + kGuard, generator);
    std::copy(input.begin(), input.end(), around.begin() + static_cast<std::ptrdiff_t>(alignment));
    // The stream ends exactly where its buffer does, so a kernel that reads beyond count leaves
    // the vector.
    std::vector<unsigned char> streamBuffer(streamAlignment + count, 0x5a);
    std::copy(stream.begin(), stream.end(), streamBuffer.begin() + static_cast<std::ptrdiff_t>(streamAlignment));
    for (const XorKernelVariant& variant : variants) {
      std::vector<unsigned char> bytes = around;
      variant.kernel(bytes.data() + alignment, streamBuffer.data() + streamAlignment, count);
      auto runStart = bytes.begin() + static_cast<std::ptrdiff_t>(alignment);
      // A failed ASSERT returns from this function only; the calling test goes on with its next
      // key or count.
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), runStart))
          << variant.name << ": key of " << key.size() << ", " << count << " bytes at offset " << alignment;
      ASSERT_TRUE(std::equal(bytes.begin(), runStart, around.begin())) << variant.name << " wrote before the run";
      ASSERT_TRUE(std::equal(bytes.end() - kGuard, bytes.end(), around.end() - kGuard))
          << variant.name << " wrote after the run";
    }
  }
}

std::vector<XorKernelVariant> VariantsAndTheChosenOne() {
  std::vector<XorKernelVariant> variants = AvailableXorKernels();
  // XorWithKeyStream itself goes through the same comparison as the listed kernels.
  variants.push_back({"chosen", XorWithKeyStream});
  return variants;
}

TEST(XorKernelTest, EveryVariantAgreesWithThePortableLoopForEveryKeyLength) {
  std::vector<XorKernelVariant> variants = VariantsAndTheChosenOne();
  std::mt19937 generator(13);
  for (std::size_t keyLength = 1; keyLength <= 255; ++keyLength) {
    // The remainder gives runs of 0 to 599 bytes, so empty runs and runs that end in the middle of
    // a key can occur.
    ExpectVariantsAgree(variants, RandomBytes(keyLength, generator), generator() % 600, generator);
  }
}

TEST(XorKernelTest, EveryVariantAgreesWithThePortableLoopOnWholeBlocks) {
  std::vector<XorKernelVariant> variants = VariantsAndTheChosenOne();
  std::mt19937 generator(14);
  for (std::size_t keyLength : {1u, 3u, 16u, 255u}) {
    std::vector<unsigned char> key = RandomBytes(keyLength, generator);
    for (std::size_t count : {1023u, 4096u, 19999u, 20000u, 20001u})
      ExpectVariantsAgree(variants, key, count, generator);
  }
}

}  // namespace
}  // namespace zem
