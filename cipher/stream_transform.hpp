#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cipher/xor_kernel.hpp"
#include "console/text.hpp"

namespace zem {

// Where the block loop reads the file: the source channel in the program.
class TransformSource {
 public:
  virtual ~TransformSource() = default;
  // The file's length in bytes, taken once when the transform starts.
  virtual std::int64_t Length() = 0;
  // Delivers the next count bytes, fewer only at the end of the file.
  virtual std::size_t Read(char* buffer, std::size_t count) = 0;
};

// Where it writes the transformed bytes: the work channel in the program.
class TransformSink {
 public:
  virtual ~TransformSink() = default;
  // Room for length bytes, before the first is written.
  virtual void Reserve(std::int64_t length) = 0;
  virtual void Write(const char* bytes, std::size_t count) = 0;
  // Everything written on its way to the disk.
  virtual void Flush() = 0;
};

// Told the percentage at each refresh and at the end: the gauge, in the program.
using Progress = std::function<void(std::int32_t percent)>;

// The key as the block loop mixes it in: each character folded to capitals,
// XOR the constant, and repeated so that a run of up to runLength bytes
// starting at any key index reads it straight on. The only copy the cipher
// makes of the key; zeroed when it goes.
class KeyTable {
 public:
  KeyTable() = default;
  KeyTable(const Text& key, std::size_t runLength);
  KeyTable(KeyTable&& other) noexcept;
  KeyTable& operator=(KeyTable&& other) noexcept;
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;
  ~KeyTable() { Wipe(); }

  std::size_t KeyLength() const { return keyLength_; }
  // The stream from keyIndex on.
  const unsigned char* From(std::size_t keyIndex) const { return bytes_.data() + keyIndex; }
  // Zeroes the bytes and empties the table.
  void Wipe();

 private:
  std::vector<unsigned char> bytes_;
  std::size_t keyLength_ = 0;
};

// The run-wide state of the cipher.
struct TransformState {
  KeyTable keyTable;
  std::int32_t keyIndex = 0;
  std::int64_t totalBytes = 0;
  std::int64_t progressStep = 0;
  std::int64_t progressCount = 0;
  std::int32_t percent = 0;
};

// The byte mixed into every byte besides the key character; fixed for a build.
unsigned char CipherConstant();

// Builds keyTable from a key that is not empty, for blocks of blockSize bytes.
void BuildKeyTable(TransformState& state, const Text& key, std::int32_t blockSize);

// Reads the source to its end in blocks of blockSize bytes and writes each
// byte XOR its folded key character XOR the constant to the sink, telling
// progress after every seven percent of the file and once more at the end.
void TransformFile(TransformState& state, std::int32_t blockSize, TransformSource& source, TransformSink& sink,
                   const Progress& progress);

// floor(part / whole * 100) as a 64-bit significand computes it, rounding to
// nearest after the quotient and after the product: 53 of 100 gives 52.
std::int32_t GaugePercent(std::int64_t part, std::int64_t whole);

}  // namespace zem
