#include "cipher/stream_transform.hpp"

#include <algorithm>
#include <bit>
#include <new>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

constexpr unsigned char kCipherConstant = ZEM_CIPHER_CONSTANT;
constexpr int kGaugeWidth = 20;
constexpr int kFilledFrom = 20;
constexpr int kNumberColumn = 40;
constexpr char kEmptyCell = static_cast<char>(176);   // ░
constexpr char kFilledCell = static_cast<char>(219);  // █

// "using" cannot carry __extension__, which keeps -Wpedantic quiet here.
__extension__ typedef unsigned __int128 Wide;  // NOLINT(modernize-use-using)

// A value m * 2^exponent with m held to 64 significant bits.
struct Extended {
  Wide significand;
  int exponent;
};

int BitLength(Wide value) {
  auto high = static_cast<std::uint64_t>(value >> 64);
  return high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<std::uint64_t>(value));
}

// Rounds to nearest, ties to even, keeping 64 significant bits; sticky tells
// whether anything below the bits of value was not zero.
Extended RoundTo64Bits(Wide value, int exponent, bool sticky) {
  int excess = BitLength(value) - 64;
  if (excess <= 0) return {value, exponent};
  Wide dropped = value & ((Wide{1} << excess) - 1);
  Wide half = Wide{1} << (excess - 1);
  value >>= excess;
  exponent += excess;
  bool roundUp = dropped > half || (dropped == half && (sticky || (value & 1) != 0));
  if (roundUp && ++value == (Wide{1} << 64)) {
    value >>= 1;
    ++exponent;
  }
  return {value, exponent};
}

// part / whole for 0 <= part <= whole, rounded to 64 significant bits.
Extended Quotient(std::uint64_t part, std::uint64_t whole) {
  if (part == 0) return {0, 0};
  Wide remainder = part;
  int exponent = 0;
  while (remainder < whole) {
    remainder <<= 1;
    --exponent;
  }
  // Two bits beyond the 64 kept, and the rest as sticky.
  Wide bits = 0;
  for (int i = 0; i < 66; ++i) {
    bits <<= 1;
    if (remainder >= whole) {
      bits |= 1;
      remainder -= whole;
    }
    remainder <<= 1;
  }
  return RoundTo64Bits(bits, exponent - 65, remainder != 0);
}

void DrawFrame(TransformState& state, Console& console) {
  console.HideCursor();
  state.gaugeShown = true;
  console.Print("Cryptage en cours: ");
  state.gaugeColumn = console.Column();
  state.gaugeRow = console.Row();
  console.Move(state.gaugeRow, state.gaugeColumn + 1);
  console.Print(Text(kGaugeWidth, kEmptyCell));
}

// The folded key, repeated so that any run of a block starting at any key
// index reads it straight on.
std::vector<unsigned char> KeyStream(const std::vector<Text>& keyTable, std::size_t runLength) {
  std::size_t keyLength = keyTable.size() - 1;
  std::vector<unsigned char> stream(keyLength + runLength);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    auto character = static_cast<unsigned char>(keyTable[i % keyLength + 1][0]);
    stream[i] = FoldToCapital(character) ^ kCipherConstant;
  }
  return stream;
}

}  // namespace

unsigned char CipherConstant() { return kCipherConstant; }

void BuildKeyTable(TransformState& state, const Text& key) {
  state.keyTable.assign(key.size() + 1, Text{});
  for (std::size_t i = 1; i <= key.size(); ++i) state.keyTable[i] = key.substr(i - 1, 1);
}

std::int32_t GaugePercent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0 || part <= 0) return 0;
  if (part >= whole) return 100;
  Extended quotient = Quotient(static_cast<std::uint64_t>(part), static_cast<std::uint64_t>(whole));
  Extended product = RoundTo64Bits(quotient.significand * 100, quotient.exponent, false);
  Wide whole100 =
      product.exponent >= 0 ? product.significand << product.exponent : product.significand >> -product.exponent;
  return static_cast<std::int32_t>(whole100);
}

void ShowProgress(TransformState& state, Console& console) {
  if (!state.gaugeShown) DrawFrame(state, console);
  state.shownPercents.push_back(state.percent);
  console.Move(std::nullopt, kFilledFrom);
  console.Print(Text(static_cast<std::size_t>(state.percent / 5), kFilledCell));
  console.Move(std::nullopt, kNumberColumn);
  console.PrintNumber(static_cast<std::int64_t>(state.percent));
  console.Print("%");
}

void TransformFile(TransformState& state, std::int32_t blockSize, FileChannels& channels, SystemCalls& system,
                   Console& console) {
  state.totalBytes = channels.Length(kSourceChannel);
  state.progressStep = static_cast<std::int64_t>(static_cast<Wide>(state.totalBytes) * 7 / 100);
  const std::int64_t total = state.totalBytes;
  const auto keyLength = static_cast<std::int32_t>(state.keyTable.size() - 1);
  const std::int64_t refreshEvery = std::max<std::int64_t>(state.progressStep, 1);

  // The last read asks for one byte more than remains.
  const auto bufferSize = static_cast<std::size_t>(blockSize) + 1;
  std::vector<unsigned char> blockBuffer;
  std::vector<unsigned char> keyStream;
  try {
    if (system.ReserveMemory(bufferSize) != 0) throw std::bad_alloc();
    blockBuffer.resize(bufferSize);
    keyStream = KeyStream(state.keyTable, bufferSize);
  } catch (const std::bad_alloc&) {
    throw Failure(kOutOfStringSpace);
  }

  // A disk that cannot hold the result fails here, before any block is
  // written; the blocks held in one piece also make the writes cheaper.
  channels.Reserve(kWorkChannel, total);

  for (;;) {
    if (channels.AtEnd(kSourceChannel)) break;
    std::int64_t before = channels.BytesBeforePosition(kSourceChannel);
    std::int64_t readCount = before + blockSize >= total ? total - before + 1 : blockSize;
    // A file that grew is read no further than the length taken at the start.
    if (readCount <= 0) break;
    char* block = reinterpret_cast<char*>(blockBuffer.data());
    auto delivered =
        static_cast<std::int64_t>(channels.Read(kSourceChannel, block, static_cast<std::size_t>(readCount)));
    bool grown = before + delivered > total;
    if (grown) delivered = total - before;

    std::int64_t done = 0;
    while (done < delivered) {
      std::int64_t run = std::min(delivered - done, refreshEvery - state.progressCount);
      XorWithKeyStream(blockBuffer.data() + done, keyStream.data() + state.keyIndex, static_cast<std::size_t>(run));
      state.keyIndex = static_cast<std::int32_t>((state.keyIndex + run) % keyLength);
      state.progressCount += run;
      done += run;
      if (state.progressCount >= state.progressStep) state.progressCount = 0;
      if (state.progressCount == 0) {
        state.percent = GaugePercent(before + done, total);
        ShowProgress(state, console);
      }
    }
    channels.Write(kWorkChannel, block, static_cast<std::size_t>(delivered));
    if (grown) break;
  }
  // Every block on its way to the disk before the gauge says 100.
  channels.Flush(kWorkChannel);
  std::int64_t read = std::min(channels.BytesBeforePosition(kSourceChannel), total);
  state.percent = GaugePercent(read, total);
  ShowProgress(state, console);
}

}  // namespace zem
