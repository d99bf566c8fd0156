#include "cipher/stream_transform.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "support/files.hpp"
#include "support/scripted_console.hpp"

namespace zem {
namespace {

// Serves one in-memory file as the source and collects what is written to the
// work file, recording the size of every read the transform asks for.
class ScriptedFiles : public SystemCalls {
 public:
  explicit ScriptedFiles(std::string source) : source_(std::move(source)) {}

  std::vector<std::size_t> readRequests;
  std::string written;

  int Open(const std::string& path, int, mode_t) override { return path == "source" ? kSource : kWork; }
  int Close(int) override { return 0; }
  ssize_t Read(int, void* buffer, std::size_t count) override {
    // A read that carries on where a short one left off belongs to the same request.
    if (buffer != continuation_) readRequests.push_back(count);
    std::size_t n = std::min(count, source_.size() - offset_);
    std::memcpy(buffer, source_.data() + offset_, n);
    offset_ += n;
    continuation_ = static_cast<char*>(buffer) + n;
    return static_cast<ssize_t>(n);
  }
  ssize_t Write(int, const void* bytes, std::size_t count) override {
    written.append(static_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
  }
  off_t Lseek(int, off_t, int) override { return 0; }
  int Fstat(int descriptor, struct stat& status) override {
    status = {};
    status.st_mode = S_IFREG | 0644;
    status.st_ino = static_cast<ino_t>(descriptor);
    status.st_size = descriptor == kSource ? static_cast<off_t>(source_.size()) : static_cast<off_t>(written.size());
    return 0;
  }
  int Stat(const std::string& path, struct stat& status) override { return Fstat(Open(path, 0, 0), status); }
  int Lstat(const std::string& path, struct stat& status) override { return Stat(path, status); }
  int Unlink(const std::string&) override { return 0; }
  int Fsync(int) override { return 0; }
  int StartWriteback(int) override { return 0; }
  int Flock(int, int) override { return 0; }
  int Ftruncate(int, off_t) override { return 0; }
  int Fallocate(int, int, off_t, off_t) override { return 0; }
  int RenameNoReplace(const std::string&, const std::string&) override { return -1; }
  ssize_t CopyFileRange(int, off_t*, int, off_t*, std::size_t, unsigned) override { return -1; }
  int ListDirectory(const std::string&, std::vector<std::string>&) override { return -1; }
  int Getcwd(std::string& path) override {
    path = "/";
    return 0;
  }
  int ReserveMemory(std::size_t) override { return 0; }

 private:
  static constexpr int kSource = 100;
  static constexpr int kWork = 101;
  std::string source_;
  std::size_t offset_ = 0;
  void* continuation_ = nullptr;
};

using test::RandomBytes;

struct Transformed {
  ScriptedFiles files;
  TransformState state;

  explicit Transformed(std::string source, const Text& key = "abc") : files(std::move(source)) {
    test::ScriptedConsole quiet;
    FileChannels channels(files);
    channels.OpenByteMode(kSourceChannel, "source");
    channels.OpenByteMode(kWorkChannel, "work");
    BuildKeyTable(state, key);
    TransformFile(state, 20000, channels, files, quiet.console);
  }
};

TEST(StreamTransformTest, LastReadAsksForOneByteMoreThanRemains) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> reads;
  };
  for (const Case& c : {Case{1, {2}}, Case{20000, {20001}}, Case{20001, {20000, 2}}, Case{40000, {20000, 20001}},
                        Case{50000, {20000, 20000, 10001}}}) {
    Transformed run(std::string(c.size, 'x'));
    EXPECT_EQ(run.files.readRequests, c.reads) << c.size;
    EXPECT_EQ(run.files.written.size(), c.size);
  }
}

TEST(StreamTransformTest, EveryByteIsMixedWithItsFoldedKeyCharacterAndTheConstant) {
  std::string input = RandomBytes(50001, 1);
  Transformed run(input, "k\x82z");
  const unsigned char folded[] = {'K', 0x82, 'Z'};
  ASSERT_EQ(run.files.written.size(), input.size());
  for (std::size_t j = 0; j < input.size(); ++j) {
    auto expected = static_cast<unsigned char>(static_cast<unsigned char>(input[j]) ^ folded[j % 3] ^ CipherConstant());
    ASSERT_EQ(static_cast<unsigned char>(run.files.written[j]), expected) << j;
  }
  // The second block starts with the key's third character: 20,000 mod 3 is 2.
  EXPECT_EQ(static_cast<unsigned char>(run.files.written[20000]),
            static_cast<unsigned char>(input[20000]) ^ 'Z' ^ CipherConstant());
}

TEST(StreamTransformTest, TwiceWithTheSameKeyInEitherCaseGivesTheInputBack) {
  std::string input = RandomBytes(45678, 2);
  Transformed once(input, "Clef-\x82");
  Transformed twice(once.files.written, "cLEF-\x82");
  EXPECT_EQ(twice.files.written, input);
}

TEST(StreamTransformTest, KeysOfAnyLengthRunOnAcrossBlocks) {
  for (std::size_t length : {1u, 2u, 16u, 255u, 300u}) {
    Text key = RandomBytes(length, static_cast<unsigned>(length));
    std::string input = RandomBytes(41000, 3);
    Transformed run(input, key);
    for (std::size_t j = 0; j < input.size(); j += 997) {
      auto expected = static_cast<unsigned char>(input[j]) ^
                      FoldToCapital(static_cast<unsigned char>(key[j % length])) ^ CipherConstant();
      ASSERT_EQ(static_cast<unsigned char>(run.files.written[j]), expected) << length << " " << j;
    }
  }
}

TEST(StreamTransformTest, GaugeIsRefreshedAfterEveryStepOfTheWholeFileThenAtOneHundred) {
  struct Case {
    std::size_t size;
    std::vector<std::int32_t> percents;
  };
  std::vector<std::int32_t> everyByteOf28;
  for (int i = 1; i <= 28; ++i) everyByteOf28.push_back(GaugePercent(i, 28));
  everyByteOf28.push_back(100);
  const Case cases[] = {
      {1, {100, 100}},
      {14, {7, 14, 21, 28, 35, 42, 50, 57, 64, 71, 78, 85, 92, 100, 100}},
      {28, everyByteOf28},
      {1000, {7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77, 84, 91, 98, 100}},
  };
  for (const Case& c : cases) {
    Transformed run(std::string(c.size, 'q'));
    EXPECT_EQ(run.state.shownPercents, c.percents) << c.size;
  }
  EXPECT_EQ(everyByteOf28.front(), 3);
}

TEST(StreamTransformTest, LargeFilesDrawTheGaugeAtMostTwentyTwoTimes) {
  for (std::size_t size : {29u, 99u, 100u, 101u, 20000u, 20001u, 65537u, 1000003u}) {
    Transformed run(std::string(size, 'q'));
    EXPECT_GE(run.state.shownPercents.size(), 15u) << size;
    EXPECT_LE(run.state.shownPercents.size(), 22u) << size;
    EXPECT_EQ(run.state.shownPercents.back(), 100) << size;
    EXPECT_TRUE(std::is_sorted(run.state.shownPercents.begin(), run.state.shownPercents.end())) << size;
  }
}

TEST(ShowProgressTest, GaugeLayoutFromColumnOne) {
  struct Case {
    int percent;
    int lastFilled;      // 0 for none
    const char* number;  // from column 40: sign blank, digits, blank, "%"
  };
  for (Case c : {Case{3, 0, " 3 %"}, Case{7, 20, " 7 %"}, Case{35, 26, " 35 %"}, Case{100, 39, " 100 %"}}) {
    test::ScriptedConsole quiet;
    Console& console = quiet.console;
    console.Move(5, 1);
    TransformState state;
    state.percent = c.percent;
    ShowProgress(state, console);
    const TextConsole& model = console.Model();
    std::string label;
    for (int column = 1; column <= 19; ++column) label += static_cast<char>(model.At(5, column).character);
    EXPECT_EQ(label, "Cryptage en cours: ");
    EXPECT_EQ(state.gaugeColumn, 20);
    EXPECT_EQ(state.gaugeRow, 5);
    for (int column = 20; column <= 39; ++column) {
      unsigned char expected = column <= c.lastFilled ? 219 : (column == 20 ? ' ' : 176);
      EXPECT_EQ(model.At(5, column).character, expected) << c.percent << " column " << column;
    }
    std::string number;
    for (int column = 40; column < 40 + static_cast<int>(std::strlen(c.number)); ++column) {
      number += static_cast<char>(model.At(5, column).character);
    }
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(console.Column(), 40 + static_cast<int>(std::strlen(c.number)));
    EXPECT_FALSE(model.CursorVisible());
  }
}

TEST(GaugePercentTest, QuotientComesFirstWithASixtyFourBitSignificand) {
  struct Case {
    std::int64_t part;
    std::int64_t whole;
    int percent;
  };
  for (Case c : {Case{53, 100, 52}, Case{59, 100, 58}, Case{1, 100, 1}, Case{50, 100, 50}, Case{100, 100, 100},
                 Case{0, 100, 0}, Case{70, 1000, 7}, Case{1, 28, 3}, Case{27, 28, 96}, Case{1, 1, 100},
                 Case{(std::int64_t{1} << 62) - 1, std::int64_t{1} << 62, 99}}) {
    EXPECT_EQ(GaugePercent(c.part, c.whole), c.percent) << c.part << "/" << c.whole;
  }
}

TEST(GaugePercentTest, AgreesWithTheX87ExtendedFormat) {
  if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double is not the 64-bit-significand format here";
  std::mt19937_64 generator(7);
  for (int i = 0; i < 200000; ++i) {
    std::int64_t whole = static_cast<std::int64_t>(generator() % (i % 2 ? 100000 : (std::uint64_t{1} << 40))) + 1;
    std::int64_t part = static_cast<std::int64_t>(generator() % static_cast<std::uint64_t>(whole + 1));
    volatile long double quotient = static_cast<long double>(part) / static_cast<long double>(whole);
    volatile long double product = quotient * 100.0L;
    auto expected = static_cast<int>(std::floor(product));
    ASSERT_EQ(GaugePercent(part, whole), expected) << part << "/" << whole;
  }
}

}  // namespace
}  // namespace zem
