#pragma once

// What the program must make of bytes with a key: every byte XOR the key's
// character in capitals XOR the build's constant, the key running on.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cipher/stream_transform.hpp"
#include "support/files.hpp"

namespace zem::test {

// The key character as it is mixed in: a to z as capitals, every other byte as it is.
inline unsigned char FoldedKeyByte(char character) {
  auto byte = static_cast<unsigned char>(character);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 32) : byte;
}

// Byte j of the result is byte j XOR the folded key[(keyIndex + j) mod L] XOR the constant.
inline std::string Enciphered(std::string bytes, std::string_view key, std::size_t keyIndex = 0) {
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    bytes[j] = static_cast<char>(static_cast<unsigned char>(bytes[j]) ^
                                 FoldedKeyByte(key[(keyIndex + j) % key.size()]) ^ CipherConstant());
  }
  return bytes;
}

// The result holds original byte j XOR key byte j mod L XOR one constant
// byte, the same for every j. The constant is the build's and is found from
// byte 0; keys mixing letters with other bytes then tell their case apart.
inline void ExpectEncipheredWith(std::string_view original, std::string_view result, std::string_view key) {
  ASSERT_FALSE(key.empty());
  ASSERT_EQ(result.size(), original.size());
  ASSERT_GE(original.size(), key.size()) << "too short to prove every key byte";
  const auto byte = [](char c) { return static_cast<unsigned char>(c); };
  const unsigned char constant = byte(original[0]) ^ byte(result[0]) ^ byte(key[0]);
  int mismatches = 0;
  for (std::size_t j = 0; j < original.size() && mismatches < 5; ++j) {
    const unsigned char expected = byte(original[j]) ^ byte(key[j % key.size()]) ^ constant;
    if (byte(result[j]) != expected) {
      ++mismatches;
      ADD_FAILURE() << "byte " << j << " is " << int{byte(result[j])} << ", key byte " << j % key.size() << " ("
                    << int{byte(key[j % key.size()])} << ") gives " << int{expected};
    }
  }
}

// Bytes that no key and no text repeat in step with: 0 to 255 over and over.
inline std::string SampleContent(std::size_t length) {
  std::string content(length, '\0');
  for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<char>((i * 7 + 3) % 256);
  return content;
}

// A large file made of 1 MiB chunks: the same random body in each, headed by
// the chunk's number, so that a chunk in the wrong place or half a copy shows.
// The key's length divides the chunk, so each transformed chunk starts at key
// index 0 and the transformed body is the same in every chunk too.
class PatternFile {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kHeader = 8;

  enum class State { kMissing, kOriginal, kTransformed, kTransformedPrefix, kOther };

  PatternFile(std::size_t chunks, std::string key) : chunks_(chunks), key_(std::move(key)) {
    body_ = RandomBytes(kChunk, 20010801);
    transformedBody_ = Enciphered(body_, key_);
  }

  std::uint64_t Size() const { return static_cast<std::uint64_t>(chunks_) * kChunk; }
  const std::string& Key() const { return key_; }

  void Write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t k = 0; k < chunks_; ++k) {
      const std::string chunk = Chunk(k, false);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }

  // What the file holds: the original, the whole transform, a beginning of the
  // transform (a work file cut short), or anything else.
  State Classify(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return State::kMissing;
    bool allOriginal = true;
    bool allTransformed = true;
    std::uint64_t total = 0;
    std::string buffer(kChunk, '\0');
    for (std::size_t k = 0;; ++k) {
      in.read(buffer.data(), static_cast<std::streamsize>(kChunk));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      if (k >= chunks_) return State::kOther;
      total += got;
      allOriginal = allOriginal && Matches(buffer, got, k, false);
      allTransformed = allTransformed && Matches(buffer, got, k, true);
      if (!allOriginal && !allTransformed) return State::kOther;
      if (got < kChunk) break;
    }
    if (total == Size()) return allOriginal ? State::kOriginal : State::kTransformed;
    return allTransformed ? State::kTransformedPrefix : State::kOther;
  }

  // The first bytes of the file as the original holds them.
  std::string Head() const { return Chunk(0, false).substr(0, kHeader); }

 private:
  std::string Header(std::size_t k, bool transformed) const {
    std::string header(kHeader, '\0');
    for (std::size_t i = 0; i < kHeader; ++i) {
      header[i] = static_cast<char>((static_cast<std::uint64_t>(k) >> (8 * i)) & 0xFF);
    }
    return transformed ? Enciphered(header, key_) : header;
  }

  std::string Chunk(std::size_t k, bool transformed) const {
    std::string chunk = transformed ? transformedBody_ : body_;
    chunk.replace(0, kHeader, Header(k, transformed));
    return chunk;
  }

  bool Matches(const std::string& buffer, std::size_t got, std::size_t k, bool transformed) const {
    const std::string header = Header(k, transformed);
    const std::string& body = transformed ? transformedBody_ : body_;
    const std::size_t headerLength = std::min(got, kHeader);
    if (std::memcmp(buffer.data(), header.data(), headerLength) != 0) return false;
    return got <= kHeader || std::memcmp(buffer.data() + kHeader, body.data() + kHeader, got - kHeader) == 0;
  }

  std::size_t chunks_;
  std::string key_;
  std::string body_;
  std::string transformedBody_;
};

inline const char* StateName(PatternFile::State state) {
  switch (state) {
    case PatternFile::State::kMissing: return "missing";
    case PatternFile::State::kOriginal: return "original";
    case PatternFile::State::kTransformed: return "transformed";
    case PatternFile::State::kTransformedPrefix: return "a beginning of the transform";
    case PatternFile::State::kOther: return "neither original nor transformed";
  }
  return "?";
}

}  // namespace zem::test
