#include "console/files/content_checksum.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zem {
namespace {

std::uint64_t Whole(const std::string& bytes) {
  ContentChecksum checksum;
  checksum.Add(bytes.data(), bytes.size());
  return checksum.Value();
}

std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

TEST(ContentChecksumTest, IsTheSameHoweverTheBytesAreCut) {
  const std::string bytes = Bytes(1000);
  for (std::size_t piece : {1u, 3u, 7u, 31u, 32u, 33u, 999u}) {
    ContentChecksum checksum;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      checksum.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(checksum.Value(), Whole(bytes)) << "pieces of " << piece;
  }
}

TEST(ContentChecksumTest, TellsEveryChangedByteAndEveryLength) {
  const std::string bytes = Bytes(100);
  const std::uint64_t original = Whole(bytes);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_NE(Whole(changed), original) << "byte " << at;
  }
  // Zeros past the end read the same as a longer file but for its length.
  EXPECT_NE(Whole(bytes + std::string(1, '\0')), original);
  EXPECT_NE(Whole(bytes.substr(0, 99)), original);
  EXPECT_NE(Whole(std::string(32, '\0')), Whole(std::string(31, '\0')));
}

}  // namespace
}  // namespace zem
