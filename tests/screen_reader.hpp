#pragma once

// A screen reader for tests: bytes a program writes to a terminal go in, the
// cells (character and colour), the cursor (position, visibility, shape), the
// bells and the lines scrolled off the top come out. An emulated 25x80 UTF-8
// terminal (libvterm), used in-process or behind a pseudo-terminal.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zem::test {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

// A colour as the terminal holds it: its default, a palette index (0-255) or 24-bit RGB.
struct Colour {
  enum class Kind { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  int value = 0;  // palette index, or 0xRRGGBB

  static constexpr Colour Default() { return {}; }
  static constexpr Colour Indexed(int index) { return {Kind::Indexed, index}; }
  static constexpr Colour Rgb(std::uint32_t rgb) { return {Kind::Rgb, static_cast<int>(rgb)}; }
  bool operator==(const Colour&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Colour& colour);

struct Attributes {
  Colour foreground;
  Colour background;
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool blink = false;
  bool reverse = false;

  bool operator==(const Attributes&) const = default;
  // No colour and no rendition set: what SGR 0 leaves.
  bool IsDefault() const { return *this == Attributes{}; }
};

struct Cell : Attributes {
  std::string character;  // UTF-8; a blank cell holds " "
};

enum class CursorShape { Block, Underline, Bar };
std::ostream& operator<<(std::ostream& out, CursorShape shape);

// An emulated 25x80 UTF-8 terminal. Rows and columns count from 1.
class VirtualTerminal {
 public:
  VirtualTerminal();
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;
  ~VirtualTerminal();

  // Interprets bytes as if a program had written them.
  void Feed(std::string_view bytes);
  // A terminal made smaller, as by its window: rows and columns up to 25x80;
  // the cells beyond read blank.
  void Resize(int rows, int columns);
  // Bytes the terminal sends back (answers to queries such as ESC[6n) since the last call.
  std::string TakeReplies();

  Cell CellAt(int row, int column) const;
  std::string Row(int row) const;         // all 80 columns
  std::string TrimmedRow(int row) const;  // without trailing blanks
  std::string Text() const;               // trimmed rows joined by '\n'

  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const;
  CursorShape Shape() const;
  bool CursorBlinking() const;
  bool AltScreenActive() const;
  // The pen that the next printed character would get.
  Attributes CurrentPen() const;
  int BellCount() const;
  // Lines scrolled off the top, oldest first, trimmed.
  const std::vector<std::string>& Scrollback() const;

  // The screen with row numbers and the cursor, for failure messages.
  std::string Dump() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string TrimTrailingBlanks(std::string_view text);
// The bytes as a pseudo-terminal passes them on: each line feed after a
// carriage return, as the line discipline puts it for a program's output.
std::string TerminalLineEnds(std::string_view bytes);

}  // namespace zem::test
