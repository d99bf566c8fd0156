#pragma once

#include <optional>
#include <string>
#include <utility>

#include "console/text.hpp"

namespace zem {

// Scan codes of the extended keys, as a PC keyboard gives them.
namespace scan {
inline constexpr unsigned char kShiftTab = 15;
inline constexpr unsigned char kAltP = 25;
inline constexpr unsigned char kF1 = 59;  // F1 to F10 are 59 to 68
inline constexpr unsigned char kHome = 71;
inline constexpr unsigned char kUp = 72;
inline constexpr unsigned char kPageUp = 73;
inline constexpr unsigned char kLeft = 75;
inline constexpr unsigned char kRight = 77;
inline constexpr unsigned char kEnd = 79;
inline constexpr unsigned char kDown = 80;
inline constexpr unsigned char kPageDown = 81;
inline constexpr unsigned char kInsert = 82;
inline constexpr unsigned char kDelete = 83;
inline constexpr unsigned char kF11 = 133;
inline constexpr unsigned char kF12 = 134;
}  // namespace scan

struct DecodedInput {
  // A keystroke: one character, or 0 and a scan code; empty for a report.
  Text key{};
  // The terminal's answer to a cursor-position query, when that is what came.
  std::optional<std::pair<int, int>> cursorReport{};
  // Its answer to the question of its cursor style (DECSCUSR's parameter).
  std::optional<int> cursorStyleReport{};
};

// An Escape with nothing after it within this time is the key Escape.
inline constexpr int kEscapeWaitMs = 50;
// Once a sequence (or a character of several bytes) has begun, its rest is
// awaited while no longer than this passes between two of its bytes, so
// that a slow link does not break it into characters.
inline constexpr int kSequenceGapMs = 1000;

// Turns the bytes a terminal sends into keystrokes: UTF-8 into code page 437,
// escape sequences into 0 and a scan code, the keys of the application
// keypad and of the kitty and modifyOtherKeys forms into the characters they
// name; mouse and focus reports and the terminal's answers are no keys.
// Pure: the caller says when the wait for the rest of a sequence is over.
class KeyDecoder {
 public:
  void Feed(std::string_view bytes) { pending_ += bytes; }
  bool Empty() const { return pending_.empty(); }
  // The next input, or nothing while the bytes so far may still grow into a
  // longer sequence. With waitOver, a lone Escape is the key Escape.
  std::optional<DecodedInput> Next(bool waitOver);
  // How long after its last byte what is pending may wait for its rest.
  int WaitMs() const;

 private:
  std::optional<DecodedInput> NextEscape(bool waitOver);
  std::optional<DecodedInput> NextControlSequence(bool waitOver);
  std::optional<DecodedInput> NextSingleShift(bool waitOver);
  std::optional<DecodedInput> NextControlString(bool waitOver);
  // Drops the sequence's bytes before `broken`, a byte that cannot belong to
  // it; when all of it came and no end, only once the wait is over.
  std::optional<DecodedInput> DropUnfinished(bool waitOver, std::size_t broken);
  std::string pending_;
};

// Turns the bytes of standard input that is no terminal into the characters
// they stand for: UTF-8 into code page 437 by the keyboard's table, so that a
// piped key enciphers as the typed one. Linux text ends its lines with a line
// feed alone, so a line feed that follows no carriage return is Enter too,
// while the line feed of a carriage return and line feed is part of that one
// line end and gives nothing.
class PipedInputDecoder {
 public:
  // Takes the next byte; gives the character it completes, if any.
  std::optional<unsigned char> Feed(unsigned char byte);
  // Whether a character without a code page 437 form, or a byte that is not
  // UTF-8, was dropped since the last call: a key loses it, a name may not.
  bool TakeDropped() { return std::exchange(dropped_, false); }

 private:
  std::string pending_;
  bool afterCarriageReturn_ = false;
  bool dropped_ = false;
};

}  // namespace zem
