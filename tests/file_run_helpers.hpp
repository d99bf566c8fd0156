#pragma once

// Helpers for the tests that run the program on real files: file contents,
// the expected enciphered bytes, and the plain output of a finished run.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <string_view>

namespace zem::test {

// Bytes of a file; std::string because the harness's texts are strings too.
using Bytes = std::string;

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.is_open()) << "cannot write " << path;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Every byte value, in an order that repeats neither the key's period nor the block's.
inline Bytes PatternBytes(std::size_t count, unsigned seed = 4) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(count, '\0');
  for (char& value : bytes) value = static_cast<char>(byte(generator));
  return bytes;
}

// The key character as it is mixed in: a to z as capitals, every other byte as it is.
inline unsigned char FoldedKeyByte(char character) {
  auto byte = static_cast<unsigned char>(character);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 32) : byte;
}

// Byte j of the result is byte j XOR the folded key[j mod L] XOR the constant.
inline Bytes Enciphered(std::string_view input, std::string_view keyCp437, unsigned char constant) {
  Bytes output(input);
  for (std::size_t j = 0; j < output.size(); ++j) {
    output[j] = static_cast<char>(static_cast<unsigned char>(output[j]) ^ FoldedKeyByte(keyCp437[j % keyCp437.size()]) ^
                                  constant);
  }
  return output;
}

// The first difference of two byte strings, for a readable failure.
inline ::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure() << "length " << actual.size() << ", expected " << expected.size();
  }
  for (std::size_t j = 0; j < expected.size(); ++j) {
    if (expected[j] != actual[j]) {
      return ::testing::AssertionFailure()
             << "byte " << j << " is " << static_cast<int>(static_cast<unsigned char>(actual[j])) << ", expected "
             << static_cast<int>(static_cast<unsigned char>(expected[j]));
    }
  }
  return ::testing::AssertionSuccess();
}

// A directory's entries with their contents; a subdirectory shows as "<directory>".
inline std::map<std::string, Bytes> Snapshot(const std::filesystem::path& directory) {
  std::map<std::string, Bytes> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    entries[entry.path().filename().string()] = entry.is_directory() ? Bytes("<directory>") : ReadFileBytes(entry.path());
  }
  return entries;
}

inline const std::string kGaugeLabel = "Cryptage en cours: ";
inline const std::string kFilledCell = "\u2588";

// What a finished run writes to a pipe: the gauge once, in its final state,
// the empty row, and the byte count with the trailing blank of its number.
inline std::string PipedReport(std::int64_t length) {
  std::string gauge = kGaugeLabel;
  for (int i = 0; i < 20; ++i) gauge += kFilledCell;
  return gauge + " 100 %\n\nNombre d'octets Crypt\u00e9s: " + std::to_string(length) + " \n";
}

// The time line depends on how long the run took; a well-formed one is cut
// out of the output, anything else is left in to fail the comparison.
inline std::string WithoutTimeLine(const std::string& out) {
  static const std::regex kTimeLine(
      "Temps de cryptage: (1  Seconde|([2-9]|[1-5][0-9]|60)  Secondes|[0-9]+(\\.[0-9]+)?  Minutes)\n");
  const std::string marker = "Nombre d'octets Crypt\u00e9s:";
  std::size_t count = out.find(marker);
  if (count == std::string::npos) return out;
  std::size_t next = out.find('\n', count);
  if (next == std::string::npos) return out;
  std::size_t end = out.find('\n', next + 1);
  if (end == std::string::npos) return out;
  std::string line = out.substr(next + 1, end - next);
  if (!std::regex_match(line, kTimeLine)) return out;
  return out.substr(0, next + 1) + out.substr(end + 1);
}

}  // namespace zem::test
