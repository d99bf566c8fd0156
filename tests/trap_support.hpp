#pragma once

// Helpers for the end-to-end tests of failures, signals and crashes: cells
// checked piece by piece with their colours, files read back and compared
// with what the cipher must make of them, and large files built from a
// pattern that can be checked chunk by chunk without holding them in memory.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pty_harness.hpp"

namespace zem::test {

// The normal pair, colour 7 on 0, is the terminal's own default pen.
inline constexpr Colour kGrey = Colour::Default();
inline constexpr Colour kGreen = Colour::Indexed(2);
inline constexpr Colour kBackground = Colour::Default();
inline const std::string kWorkFile = "~temp.tmp";
// After a failure once the copy back has begun.
inline const std::string kWholeResultLine = "Le r\u00e9sultat complet est dans ~temp.tmp: ne le supprimez pas.";

// A run of text printed in one colour, as it must stand in the cells.
struct Piece {
  std::string text;  // UTF-8, one character per cell
  Colour colour;
};

inline std::vector<std::string> Utf8Characters(std::string_view text) {
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    characters.emplace_back(text.substr(i, length));
    i += length;
  }
  return characters;
}

// The pieces stand in order from column `column` of `row`, each character in
// its colour on the default background; every cell after them on the row is
// blank.
inline void ExpectRowFrom(const VirtualTerminal& screen, int row, int column, const std::vector<Piece>& pieces) {
  int at = column;
  for (const Piece& piece : pieces) {
    for (const std::string& character : Utf8Characters(piece.text)) {
      ASSERT_LE(at, kColumns) << "row " << row << " overflows\n" << screen.Dump();
      const Cell cell = screen.CellAt(row, at);
      EXPECT_EQ(cell.character, character) << "row " << row << " column " << at << "\n" << screen.Dump();
      // A blank shows no colour, and the renderer may skip it.
      if (character != " ") {
        EXPECT_EQ(cell.foreground, piece.colour) << "'" << character << "' at row " << row << " column " << at;
        EXPECT_EQ(cell.background, kBackground) << "'" << character << "' at row " << row << " column " << at;
      }
      ++at;
    }
  }
  for (; at <= kColumns; ++at) {
    EXPECT_EQ(screen.CellAt(row, at).character, " ") << "row " << row << " column " << at << "\n" << screen.Dump();
  }
}

inline void ExpectRow(const VirtualTerminal& screen, int row, const std::vector<Piece>& pieces) {
  ExpectRowFrom(screen, row, 1, pieces);
}

inline void ExpectBlankRow(const VirtualTerminal& screen, int row) { ExpectRow(screen, row, {}); }

inline void ExpectCursorAt(const VirtualTerminal& screen, int row, int column) {
  EXPECT_EQ(screen.CursorRow(), row) << screen.Dump();
  EXPECT_EQ(screen.CursorColumn(), column) << screen.Dump();
}

// The generic row's text for a code: "Erreur N° ", then the code with its sign
// blank and trailing blank.
inline std::string GenericRow(int code) { return "Erreur N\u00b0  " + std::to_string(code) + " "; }

// Cursor visible, colours reset and the line discipline back in its cooked
// modes, as the program found them.
inline void ExpectTerminalGivenBack(const PtySession& session) {
  EXPECT_TRUE(session.Screen().CursorVisible()) << session.Describe();
  EXPECT_TRUE(session.Screen().CurrentPen().IsDefault()) << "pen " << session.Screen().CurrentPen().foreground;
  const termios modes = session.SlaveTermios();
  EXPECT_NE(modes.c_lflag & ICANON, 0U);
  EXPECT_NE(modes.c_lflag & ECHO, 0U);
  EXPECT_NE(modes.c_lflag & ISIG, 0U);
  EXPECT_NE(modes.c_iflag & ICRNL, 0U);
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// FNV-1a over the bytes: enough to tell any change in a test's file.
inline std::uint64_t Digest(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char byte : bytes) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
  }
  return hash;
}

inline std::uint64_t FileDigest(const std::filesystem::path& path) { return Digest(ReadBytes(path)); }

inline std::string SampleBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(generator() & 0xFF);
  }
  return bytes;
}

// The build's cipher constant, learnt from the program itself: a zero byte
// enciphered with the key "a" becomes "A" combined with the constant.
inline unsigned char CipherConstant() {
  static const unsigned char constant = [] {
    TempDir dir;
    WriteBytes(dir.Path() / "zero.bin", std::string(1, '\0'));
    PipeOptions options;
    options.argv = {ZEM_BINARY, "zero.bin", "a"};
    options.workingDirectory = dir.Path();
    const PipeResult result = PipeRun(options);
    const std::string out = ReadBytes(dir.Path() / "zero.bin");
    if (result.status != 0 || out.size() != 1) {
      ADD_FAILURE() << "cannot learn the cipher constant: " << result.out << result.err;
      return static_cast<unsigned char>(0);
    }
    return static_cast<unsigned char>(static_cast<unsigned char>(out[0]) ^ 'A');
  }();
  return constant;
}

// What the program must make of bytes with a key: every byte combined with the
// key's character in capitals and the constant, the key running on.
inline std::string Transformed(std::string bytes, std::string_view key, std::size_t keyIndex = 0) {
  const unsigned char constant = CipherConstant();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto k = static_cast<unsigned char>(key[(keyIndex + i) % key.size()]);
    if (k >= 'a' && k <= 'z') k = static_cast<unsigned char>(k - 32);
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ k ^ constant);
  }
  return bytes;
}

// Waits for a condition on something other than the screen (a file, a
// process), pumping the session's output meanwhile.
inline bool PollUntil(PtySession& session, const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = kDefaultTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    session.WaitUntil([](const VirtualTerminal&) { return false; }, std::chrono::milliseconds{2});
  }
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
    body_ = SampleBytes(kChunk, 20010801);
    transformedBody_ = Transformed(body_, key_);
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
    return transformed ? Transformed(header, key_) : header;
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

// The first bytes of a file, or empty when it cannot be read.
inline std::string ReadHead(const std::filesystem::path& path, std::size_t count) {
  std::string head(count, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, head.data(), count, 0);
  ::close(fd);
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return head;
}

}  // namespace zem::test
