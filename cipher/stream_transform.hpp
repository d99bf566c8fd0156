#pragma once

#include <cstdint>
#include <vector>

#include "cipher/xor_kernel.hpp"
#include "console/files/file_channel.hpp"
#include "console/files/system_calls.hpp"
#include "console/screen/console.hpp"
#include "console/text.hpp"

namespace zem {

inline constexpr int kSourceChannel = 1;
inline constexpr int kWorkChannel = 2;

// The run-wide state of the cipher.
struct TransformState {
  // Element i holds the i-th character of the key; element 0 stays empty.
  std::vector<Text> keyTable;
  std::int32_t keyIndex = 0;
  std::int64_t totalBytes = 0;
  std::int64_t progressStep = 0;
  std::int64_t progressCount = 0;
  std::int32_t percent = 0;
  bool gaugeShown = false;
  int gaugeColumn = 0;
  int gaugeRow = 0;
  // Every percentage the gauge has shown, in order: at most 29 of them.
  std::vector<std::int32_t> shownPercents;
};

// The byte mixed into every byte besides the key character; fixed for a build.
unsigned char CipherConstant();

void BuildKeyTable(TransformState& state, const Text& key);

// Reads the source channel to its end in blocks of blockSize bytes, writes
// each byte XOR its folded key character XOR the constant to the work channel,
// and draws the gauge from the cursor's row.
void TransformFile(TransformState& state, std::int32_t blockSize, FileChannels& channels, SystemCalls& system,
                   Console& console);

void ShowProgress(TransformState& state, Console& console);

// floor(part / whole * 100) as a 64-bit significand computes it, rounding to
// nearest after the quotient and after the product: 53 of 100 gives 52.
std::int32_t GaugePercent(std::int64_t part, std::int64_t whole);

}  // namespace zem
