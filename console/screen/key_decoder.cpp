#include "console/screen/key_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "console/screen/control_keys.hpp"

namespace zem {
namespace {

using control::kEnter;
using control::kEscape;
using control::kLineFeed;

// A key with no character of its own: a NUL, then its scan code.
Text ExtendedKey(unsigned char scanCode) { return Text{'\0', static_cast<char>(scanCode)}; }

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

// The numbers of a sequence: fields apart by ';', each with its parts
// apart by ':'; an empty or missing part has the default asked for.
struct SequenceParameters {
  std::vector<std::vector<long>> fields;
  int Value(std::size_t field, std::size_t part, int fallback = 0) const {
    if (field >= fields.size() || part >= fields[field].size() || fields[field][part] < 0) return fallback;
    return static_cast<int>(fields[field][part]);
  }
};

SequenceParameters ParseParameters(std::string_view body) {
  constexpr long kMost = 0x10FFFF + 1;
  SequenceParameters parameters;
  parameters.fields.emplace_back(1, -1);
  for (char c : body) {
    if (c == ';') {
      parameters.fields.emplace_back(1, -1);
    } else if (c == ':') {
      parameters.fields.back().push_back(-1);
    } else {
      long& part = parameters.fields.back().back();
      part = std::min(kMost, (part < 0 ? 0 : part * 10) + (c - '0'));
    }
  }
  return parameters;
}

// The application keypad's keys: ESC O and a letter for each digit and sign.
std::optional<unsigned char> KeypadCharacter(char final) {
  if (final >= 'p' && final <= 'y') return static_cast<unsigned char>('0' + (final - 'p'));
  switch (final) {
    case 'M': return kEnter;
    case 'I': return '\t';
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return std::nullopt;
  }
}

// The kitty protocol's numbers for the keypad's digits and signs and its Enter.
std::optional<long> KittyKeypadCode(long code) {
  constexpr long kFirst = 57399;  // the keypad's 0
  static constexpr char kKeys[] = "0123456789./*-+\r=,";
  if (code < kFirst || code >= kFirst + static_cast<long>(sizeof kKeys - 1)) return std::nullopt;
  return static_cast<unsigned char>(kKeys[code - kFirst]);
}

// A key named by its Unicode code and its modifiers (1 and a bit each for
// Shift 1, Alt 2, Ctrl 4), with the code Shift gives when the terminal says
// it: Ctrl with a letter is its control code, Alt with a letter or a digit
// the extended key Alt gives, Shift a capital.
std::optional<Text> NamedKey(long code, int modifiers, long shifted) {
  int held = modifiers >= 1 ? modifiers - 1 : 0;
  bool shift = (held & 1) != 0;
  bool alt = (held & 2) != 0;
  bool ctrl = (held & 4) != 0;
  if (std::optional<long> keypad = KittyKeypadCode(code)) code = *keypad;
  switch (code) {
    case kEnter: return Text(1, kEnter);
    case kEscape: return Text(1, kEscape);
    case '\t': return shift ? ExtendedKey(scan::kShiftTab) : Text(1, '\t');
    case 8:
    case 127: return Text(1, '\b');
    default: break;
  }
  if (shift) {
    if (shifted > 0) {
      code = shifted;
    } else if (code >= 'a' && code <= 'z') {
      code -= 32;
    }
  }
  bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
  if (ctrl && (letter || (code >= '[' && code <= '_'))) return Text(1, static_cast<char>(code & 0x1F));
  if (alt && !ctrl && code < 128) {
    if (std::optional<unsigned char> altCode = AltScanCode(static_cast<char>(code))) return ExtendedKey(*altCode);
  }
  int byte = code >= 32 ? UnicodeToCp437(code) : -1;
  if (byte <= 0) return std::nullopt;
  return Text(1, static_cast<char>(byte));
}

std::optional<DecodedInput> SequenceInput(const std::string& body, char final) {
  // Private parameters (< = > ?) and intermediates are the terminal's reports:
  // mouse reports (ESC [ < ... M), answers to questions. None is a key.
  bool plain = body.find_first_not_of("0123456789;:") == std::string::npos;
  if (!plain) return std::nullopt;
  SequenceParameters parameters = ParseParameters(body);
  int first = parameters.Value(0, 0);
  // A cursor-position report; it shadows Ctrl+F3, which nothing here reads.
  if (final == 'R' && parameters.fields.size() == 2 && first >= 1 && body.find(':') == std::string::npos) {
    return DecodedInput{Text{}, std::pair{first, parameters.Value(1, 0)}};
  }
  // The mouse reports of the urxvt encoding, ESC [ b ; x ; y M, and the focus
  // reports, ESC [ I and ESC [ O, fall through to no key below.
  std::optional<Text> key;
  if (final == 'u') {
    // The kitty form: code[:shifted], modifiers[:event]; event 3 is a release.
    if (parameters.Value(1, 1) == 3) return std::nullopt;
    key = NamedKey(parameters.Value(0, 0), parameters.Value(1, 0, 1), parameters.Value(0, 1, -1));
  } else if (final == '~' && first == 27 && parameters.fields.size() >= 3) {
    // The modifyOtherKeys form: 27 ; modifiers ; code.
    key = NamedKey(parameters.Value(2, 0), parameters.Value(1, 0, 1), -1);
  } else if (std::optional<unsigned char> code = final == '~' ? TildeScanCode(first) : FinalScanCode(final)) {
    key = ExtendedKey(*code);
  }
  if (key) return DecodedInput{*key, {}};
  return std::nullopt;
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

int KeyDecoder::WaitMs() const {
  bool loneEscape = pending_.size() == 1 && static_cast<unsigned char>(pending_[0]) == kEscape;
  return loneEscape ? kEscapeWaitMs : kSequenceGapMs;
}

std::optional<DecodedInput> KeyDecoder::NextEscape(bool waitOver) {
  if (pending_.size() == 1) {
    if (!waitOver) return std::nullopt;
    pending_.clear();
    return DecodedInput{Text(1, kEscape), {}};
  }
  char second = pending_[1];
  if (second == 'P') return NextControlString(waitOver);
  if (second == '[') return NextControlSequence(waitOver);
  if (second == 'O') return NextSingleShift(waitOver);
  auto altCode = AltScanCode(second);
  if (altCode) {
    pending_.erase(0, 2);
    return DecodedInput{ExtendedKey(*altCode), {}};
  }
  // Escape followed by something else: the Escape key, then that.
  pending_.erase(0, 1);
  return DecodedInput{Text(1, kEscape), {}};
}

// What is left of a sequence that will not be completed is dropped; a byte
// that cannot belong to it (a control character, a character past ASCII)
// ends it and is decoded on its own.
std::optional<DecodedInput> KeyDecoder::DropUnfinished(bool waitOver, std::size_t broken) {
  if (broken < pending_.size()) {
    pending_.erase(0, broken);
    return std::nullopt;
  }
  if (waitOver) pending_.clear();
  return std::nullopt;
}

// ESC [, parameters, intermediates and a final byte from @ to ~.
std::optional<DecodedInput> KeyDecoder::NextControlSequence(bool waitOver) {
  constexpr std::size_t kStart = 2;
  if (pending_.size() > kStart && pending_[kStart] == '[') {
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (pending_.size() == kStart + 1) return DropUnfinished(waitOver, pending_.size());
    char final = pending_[kStart + 1];
    pending_.erase(0, kStart + 2);
    if (final >= 'A' && final <= 'E')
      return DecodedInput{ExtendedKey(static_cast<unsigned char>(scan::kF1 + final - 'A')), {}};
    return std::nullopt;
  }
  if (pending_.size() > kStart && pending_[kStart] == 'M') {
    // A mouse report in the first encoding: ESC [ M and three bytes of any value.
    constexpr std::size_t kLength = kStart + 4;
    if (pending_.size() < kLength) return DropUnfinished(waitOver, pending_.size());
    pending_.erase(0, kLength);
    return std::nullopt;
  }
  std::size_t end = kStart;
  while (end < pending_.size() && (pending_[end] < '@' || pending_[end] > '~')) {
    if (pending_[end] < ' ' || pending_[end] > '~') return DropUnfinished(waitOver, end);
    ++end;
  }
  if (end >= pending_.size()) return DropUnfinished(waitOver, pending_.size());
  std::string body = pending_.substr(kStart, end - kStart);
  char final = pending_[end];
  pending_.erase(0, end + 1);
  return SequenceInput(body, final);
}

// ESC O and one final byte, or a modifier's digits before it.
std::optional<DecodedInput> KeyDecoder::NextSingleShift(bool waitOver) {
  constexpr std::size_t kStart = 2;
  std::size_t end = kStart;
  while (end < pending_.size() && pending_[end] >= '0' && pending_[end] <= '9') ++end;
  if (end >= pending_.size()) return DropUnfinished(waitOver, pending_.size());
  char final = pending_[end];
  if (final < '@' || final > '~') return DropUnfinished(waitOver, end);
  pending_.erase(0, end + 1);
  if (std::optional<unsigned char> character = KeypadCharacter(final)) {
    return DecodedInput{Text(1, static_cast<char>(*character)), {}};
  }
  if (std::optional<unsigned char> code = FinalScanCode(final)) return DecodedInput{ExtendedKey(*code), {}};
  return std::nullopt;
}

// A device control string, ESC P to ESC \, is the terminal's answer to a
// question: the cursor style it was asked for is kept, anything else dropped.
// ESC P with no end in time is Alt+P.
std::optional<DecodedInput> KeyDecoder::NextControlString(bool waitOver) {
  std::size_t end = pending_.find("\x1b\\", 2);
  if (end == std::string::npos) {
    if (!waitOver) return std::nullopt;
    pending_.erase(0, 2);
    return DecodedInput{ExtendedKey(scan::kAltP), {}, {}};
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
      dropped_ = true;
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
