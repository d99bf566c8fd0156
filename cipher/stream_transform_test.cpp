#include "cipher/stream_transform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "support/files.hpp"

namespace zem {
namespace {

using std::string_literals::operator""s;

// One file in memory as the source, recording the size of every read the
// transform asks for; a file that grows while it is read delivers more than
// its length.
class StringSource : public TransformSource {
 public:
  explicit StringSource(std::string bytes, std::size_t grownBy = 0) : bytes_(std::move(bytes)), length_(bytes_.size()) {
    bytes_ += std::string(grownBy, 'g');
  }

  std::vector<std::size_t> readRequests;

  std::int64_t Length() override { return static_cast<std::int64_t>(length_); }
  std::size_t Read(char* buffer, std::size_t count) override {
    readRequests.push_back(count);
    // offset_ never passes the end of bytes_, so the subtraction cannot wrap; at the end n is 0.
    std::size_t n = std::min(count, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t length_;
  std::size_t offset_ = 0;
};

class StringSink : public TransformSink {
 public:
  std::string written;
  // Stays -1 unless Reserve is called, which tells a missing call from a reservation of 0 bytes.
  std::int64_t reserved = -1;
  bool flushed = false;

  void Reserve(std::int64_t length) override { reserved = length; }
  void Write(const char* bytes, std::size_t count) override {
    EXPECT_FALSE(flushed) << "written after the flush";
    written.append(bytes, count);
  }
  void Flush() override { flushed = true; }
};

using test::RandomBytes;

struct Transformed {
  StringSource source;
  StringSink sink;
  TransformState state;
  std::vector<std::int32_t> shownPercents;

  explicit Transformed(std::string input, const Text& key = "abc", std::size_t grownBy = 0)
      : source(std::move(input), grownBy) {
    // The table must exist before the transform starts, and for the same block size: with a larger
    // one below, a run could read past the end of the key stream.
    BuildKeyTable(state, key, 20000);
    TransformFile(state, 20000, source, sink, [this](std::int32_t percent) {
      // The state has to be updated before the callback is told.
      EXPECT_EQ(percent, state.percent);
      shownPercents.push_back(percent);
    });
  }
};

// The bytes a file holds once enciphered, written out, so that neither the
// constant nor the folding of the key can change unseen: every file
// enciphered so far would then be lost.
TEST(StreamTransformTest, KnownAnswerWithTheDefaultConstant) {
#ifndef ZEM_DEFAULT_CIPHER_CONSTANT
  GTEST_SKIP() << "built with a cipher constant of its own";
#endif
  // The s suffix keeps the zero byte inside the string; a plain literal would end there.
  const std::string input = "ZEM 4.0\r\n\x00\x82\xFF"s;
  const std::string expected = "\xBC\xAC\xAD\xC3\xD2\xC7\xD0\xEE\xEC\xE9\x62\x1C"s;
  for (const char* key : {"clef", "CLEF", "cLeF"}) {
    Transformed run(input, key);
    EXPECT_EQ(run.sink.written, expected) << key;
  }
}

TEST(StreamTransformTest, LastReadAsksForOneByteMoreThanRemains) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> reads;
  };
  // With 20,001 bytes the first block leaves one byte, so the second read asks for 2 and gets 1;
  // that short read ends the loop. At exactly 20,000 the extra byte is asked for at once, which
  // saves a second read.
  for (const Case& c : {Case{1, {2}}, Case{20000, {20001}}, Case{20001, {20000, 2}}, Case{40000, {20000, 20001}},
                        Case{50000, {20000, 20000, 10001}}}) {
    Transformed run(std::string(c.size, 'x'));
    EXPECT_EQ(run.source.readRequests, c.reads) << c.size;
    EXPECT_EQ(run.sink.written.size(), c.size);
    EXPECT_EQ(run.sink.reserved, static_cast<std::int64_t>(c.size));
    EXPECT_TRUE(run.sink.flushed);
  }
}

TEST(StreamTransformTest, BytesPastTheLengthTakenAtTheStartAreLeftAlone) {
  // For size 1 the only read asks for 2 bytes and gets both; the second lies past the length and
  // must not reach the sink.
  for (std::size_t size : {1u, 19999u, 20000u, 20001u, 50000u}) {
    std::string input = RandomBytes(size, 4);
    Transformed grown(input, "abc", 30000);
    Transformed same(input, "abc");
    EXPECT_EQ(grown.sink.written, same.sink.written) << size;
    EXPECT_EQ(grown.shownPercents.back(), 100) << size;
  }
}

TEST(StreamTransformTest, EveryByteIsMixedWithItsFoldedKeyCharacterAndTheConstant) {
  std::string input = RandomBytes(50001, 1);
  Transformed run(input, "k\x82z");
  const unsigned char folded[] = {'K', 0x82, 'Z'};
  ASSERT_EQ(run.sink.written.size(), input.size());
  for (std::size_t j = 0; j < input.size(); ++j) {
    auto expected = static_cast<unsigned char>(static_cast<unsigned char>(input[j]) ^ folded[j % 3] ^ CipherConstant());
    ASSERT_EQ(static_cast<unsigned char>(run.sink.written[j]), expected) << j;
  }
  // The second block starts with the key's third character: 20,000 mod 3 is 2.
  EXPECT_EQ(static_cast<unsigned char>(run.sink.written[20000]),
            static_cast<unsigned char>(input[20000]) ^ 'Z' ^ CipherConstant());
}

TEST(StreamTransformTest, TwiceWithTheSameKeyInEitherCaseGivesTheInputBack) {
  std::string input = RandomBytes(45678, 2);
  Transformed once(input, "Clef-\x82");
  Transformed twice(once.sink.written, "cLEF-\x82");
  EXPECT_EQ(twice.sink.written, input);
}

TEST(StreamTransformTest, KeysOfAnyLengthRunOnAcrossBlocks) {
  for (std::size_t length : {1u, 2u, 16u, 255u, 300u}) {
    Text key = RandomBytes(length, static_cast<unsigned>(length));
    std::string input = RandomBytes(41000, 3);
    Transformed run(input, key);
    // The step of 997 shares no factor with these key lengths, so samples fall on changing key
    // positions, and they reach into the third block.
    for (std::size_t j = 0; j < input.size(); j += 997) {
      auto expected = static_cast<unsigned char>(input[j]) ^
                      FoldToCapital(static_cast<unsigned char>(key[j % length])) ^ CipherConstant();
      ASSERT_EQ(static_cast<unsigned char>(run.sink.written[j]), expected) << length << " " << j;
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
  // Seven percent of 14 bytes rounds down to a step of 0, which refreshes after every byte, as a
  // step of 1 does for 28. For 1,000 the step is 70: fourteen refreshes reach 98, and the last 20
  // bytes show only in the closing 100.
  const Case cases[] = {
      {1, {100, 100}},
      {14, {7, 14, 21, 28, 35, 42, 50, 57, 64, 71, 78, 85, 92, 100, 100}},
      {28, everyByteOf28},
      {1000, {7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77, 84, 91, 98, 100}},
  };
  for (const Case& c : cases) {
    Transformed run(std::string(c.size, 'q'));
    EXPECT_EQ(run.shownPercents, c.percents) << c.size;
  }
  // The list for 28 comes from GaugePercent itself, so one value is pinned by hand: 1/28 is 3.57
  // percent, cut to 3.
  EXPECT_EQ(everyByteOf28.front(), 3);
}

TEST(StreamTransformTest, LargeFilesDrawTheGaugeAtMostTwentyTwoTimes) {
  // From 29 bytes on the step is at least 2. Rounding it down costs most at 42 bytes, where 2.94
  // becomes 2: 21 refreshes and the closing one make 22. At 29 there are 14 and the closing one,
  // the lower bound.
  for (std::size_t size : {29u, 99u, 100u, 101u, 20000u, 20001u, 65537u, 1000003u}) {
    Transformed run(std::string(size, 'q'));
    EXPECT_GE(run.shownPercents.size(), 15u) << size;
    EXPECT_LE(run.shownPercents.size(), 22u) << size;
    EXPECT_EQ(run.shownPercents.back(), 100) << size;
    EXPECT_TRUE(std::is_sorted(run.shownPercents.begin(), run.shownPercents.end())) << size;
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
    // Odd rounds take a whole of up to 100,000, even ones up to 2^40; part runs from 0 to whole
    // inclusive, so both ends can occur.
    std::int64_t whole = static_cast<std::int64_t>(generator() % (i % 2 ? 100000 : (std::uint64_t{1} << 40))) + 1;
    std::int64_t part = static_cast<std::int64_t>(generator() % static_cast<std::uint64_t>(whole + 1));
    // Being volatile, quotient and product are each stored and read back, so the two roundings
    // stay separate steps as in GaugePercent.
    volatile long double quotient = static_cast<long double>(part) / static_cast<long double>(whole);
    volatile long double product = quotient * 100.0L;
    auto expected = static_cast<int>(std::floor(product));
    ASSERT_EQ(GaugePercent(part, whole), expected) << part << "/" << whole;
  }
}

}  // namespace
}  // namespace zem
