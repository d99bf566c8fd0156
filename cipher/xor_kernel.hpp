#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zem {

// XOR of bytes with the key stream, in place, by the widest vector
// instructions this processor has (chosen once, on the first call).
void XorWithKeyStream(unsigned char* bytes, const unsigned char* keyStream, std::size_t count);

using XorKernel = void (*)(unsigned char* bytes, const unsigned char* keyStream, std::size_t count);

struct XorKernelVariant {
  std::string_view name;
  XorKernel kernel;
};

// The loop for any processor, which the others must agree with.
void XorWithKeyStreamPortable(unsigned char* bytes, const unsigned char* keyStream, std::size_t count);

// Every variant this processor can run, the portable one first and the
// widest last.
std::vector<XorKernelVariant> AvailableXorKernels();

// The variant XorWithKeyStream uses: the widest this processor can run.
XorKernelVariant ChosenXorKernel();

}  // namespace zem
