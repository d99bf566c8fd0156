#include "console/screen/key_decoder.hpp"

#include <cstring>

#include "console/screen/control_keys.hpp"

namespace zem {
namespace {

using control::kEnter;
using control::kEscape;
using control::kLineFeed;

Text Extended(unsigned char scanCode) { return Text{'\0', static_cast<char>(scanCode)}; }

// Alt with a letter or a digit: the scan code of that key.
std::optional<unsigned char> AltScanCode(char c) {
  static constexpr const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr unsigned char kRowStarts[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (int i = 0; i < 3; ++i) {
    if (const char* at = std::strchr(kRows[i], c); at && c != '\0') {
      return static_cast<unsigned char>(kRowStarts[i] + (at - kRows[i]));
    }
  }
  if (c >= '1' && c <= '9') return static_cast<unsigned char>(120 + (c - '1'));
  if (c == '0') return 129;
  return std::nullopt;
}

std::optional<unsigned char> TildeScanCode(int parameter) {
  switch (parameter) {
    case 1:
    case 7: return scan::kHome;
    case 2: return scan::kInsert;
    case 3: return scan::kDelete;
    case 4:
    case 8: return scan::kEnd;
    case 5: return scan::kPageUp;
    case 6: return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<unsigned char>(scan::kF1 + parameter - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<unsigned char>(scan::kF1 + 5 + parameter - 17);
    case 23: return scan::kF11;
    case 24: return scan::kF12;
    default: return std::nullopt;
  }
}

std::optional<unsigned char> FinalScanCode(char final) {
  switch (final) {
    case 'A': return scan::kUp;
    case 'B': return scan::kDown;
    case 'C': return scan::kRight;
    case 'D': return scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    case 'Z': return scan::kShiftTab;
    case 'P': return scan::kF1;
    case 'Q': return static_cast<unsigned char>(scan::kF1 + 1);
    case 'R': return static_cast<unsigned char>(scan::kF1 + 2);
    case 'S': return static_cast<unsigned char>(scan::kF1 + 3);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<DecodedInput> KeyDecoder::Next(bool waitOver) {
  while (!pending_.empty()) {
    auto lead = static_cast<unsigned char>(pending_[0]);
    if (lead == kEscape) {
      std::size_t before = pending_.size();
      std::optional<DecodedInput> input = NextEscape(waitOver);
      // A sequence this keyboard does not know is dropped and the loop goes on.
      if (input || pending_.size() == before) return input;
      continue;
    }
    if (lead == 127 || lead == 8) {
      pending_.erase(0, 1);
      return DecodedInput{Text(1, '\b'), {}};
    }
    long codePoint = -1;
    std::size_t length = DecodeUtf8(pending_, codePoint);
    if (length == 0) {
      if (!waitOver) return std::nullopt;
      length = pending_.size();
    }
    pending_.erase(0, length);
    int byte = codePoint < 0 ? -1 : UnicodeToCp437(codePoint);
    if (byte >= 0) return DecodedInput{Text(1, static_cast<char>(byte)), {}};
    // A character without a code page 437 form is no key at all.
  }
  return std::nullopt;
}

std::optional<DecodedInput> KeyDecoder::NextEscape(bool waitOver) {
  if (pending_.size() == 1) {
    if (!waitOver) return std::nullopt;
    pending_.clear();
    return DecodedInput{Text(1, kEscape), {}};
  }
  char second = pending_[1];
  if (second == 'P') return NextControlString(waitOver);
  if (second == '[' || second == 'O') {
    // Parameters, then a final byte from @ to ~.
    std::size_t end = 2;
    if (second == '[' && end < pending_.size() && pending_[end] == '[') {
      // The Linux console's F1 to F5: ESC [ [ A to E.
      if (end + 1 >= pending_.size()) {
        if (!waitOver) return std::nullopt;
        pending_.clear();
        return std::nullopt;
      }
      char final = pending_[end + 1];
      pending_.erase(0, end + 2);
      if (final >= 'A' && final <= 'E')
        return DecodedInput{Extended(static_cast<unsigned char>(scan::kF1 + final - 'A')), {}};
      return std::nullopt;
    }
    while (end < pending_.size() && (pending_[end] < '@' || pending_[end] > '~')) ++end;
    if (end >= pending_.size()) {
      if (!waitOver) return std::nullopt;
      // What came is no sequence this keyboard knows: drop it.
      pending_.clear();
      return std::nullopt;
    }
    std::string parameters = pending_.substr(2, end - 2);
    char final = pending_[end];
    pending_.erase(0, end + 1);
    int first = 0;
    int secondNumber = 0;
    bool hasSecond = false;
    for (char c : parameters) {
      if (c == ';') {
        hasSecond = true;
      } else if (c >= '0' && c <= '9') {
        int& target = hasSecond ? secondNumber : first;
        if (target < 10000) target = target * 10 + (c - '0');
      }
    }
    // A cursor-position report; it shadows Ctrl+F3, which nothing here reads.
    if (second == '[' && final == 'R' && hasSecond && first >= 1 &&
        parameters.find_first_not_of("0123456789;") == std::string::npos) {
      return DecodedInput{Text{}, std::pair{first, secondNumber}};
    }
    std::optional<unsigned char> code = final == '~' ? TildeScanCode(first) : FinalScanCode(final);
    if (code) return DecodedInput{Extended(*code), {}};
    return std::nullopt;
  }
  auto altCode = AltScanCode(second);
  if (altCode) {
    pending_.erase(0, 2);
    return DecodedInput{Extended(*altCode), {}};
  }
  // Escape followed by something else: the Escape key, then that.
  pending_.erase(0, 1);
  return DecodedInput{Text(1, kEscape), {}};
}

// A device control string, ESC P to ESC \, is the terminal's answer to a
// question: the cursor style it was asked for is kept, anything else dropped.
// ESC P with no end in time is Alt+P.
std::optional<DecodedInput> KeyDecoder::NextControlString(bool waitOver) {
  std::size_t end = pending_.find("\x1b\\", 2);
  if (end == std::string::npos) {
    if (!waitOver) return std::nullopt;
    pending_.erase(0, 2);
    return DecodedInput{Extended(scan::kAltP), {}, {}};
  }
  std::string body = pending_.substr(2, end - 2);
  pending_.erase(0, end + 2);
  // A valid answer: 1 $ r, the style, a blank and q.
  static constexpr std::string_view kValid = "1$r";
  static constexpr std::string_view kStyleFinal = " q";
  if (body.size() > kValid.size() + kStyleFinal.size() && body.starts_with(kValid) && body.ends_with(kStyleFinal)) {
    std::string digits = body.substr(kValid.size(), body.size() - kValid.size() - kStyleFinal.size());
    if (digits.size() <= 2 && digits.find_first_not_of("0123456789") == std::string::npos) {
      return DecodedInput{Text{}, {}, std::stoi(digits)};
    }
  }
  return std::nullopt;
}

std::optional<unsigned char> PipedInputDecoder::Feed(unsigned char byte) {
  bool lineFeedBelongsToLineEnd = afterCarriageReturn_;
  afterCarriageReturn_ = false;
  pending_ += static_cast<char>(byte);
  for (;;) {
    long codePoint = -1;
    std::size_t length = DecodeUtf8(pending_, codePoint);
    if (length == 0) return std::nullopt;
    pending_.erase(0, length);
    int character = codePoint < 0 ? -1 : UnicodeToCp437(codePoint);
    // No character, but a byte that cut a sequence short begins the next one.
    if (character < 0) {
      if (pending_.empty()) return std::nullopt;
      continue;
    }
    if (character == kEnter) afterCarriageReturn_ = true;
    if (character == kLineFeed) {
      if (lineFeedBelongsToLineEnd) return std::nullopt;
      return static_cast<unsigned char>(kEnter);
    }
    return static_cast<unsigned char>(character);
  }
}

}  // namespace zem
