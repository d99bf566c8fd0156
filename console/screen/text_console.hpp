#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/text.hpp"

namespace zem {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr int kPrintAreaRows = 24;
inline constexpr int kGrey = 7;
inline constexpr int kGreen = 2;

struct Cell {
  unsigned char character = ' ';
  unsigned char colour = kGrey;
  bool operator==(const Cell&) const = default;
};

struct CursorShape {
  int startScanLine = 6;
  int endScanLine = 7;
  bool operator==(const CursorShape&) const = default;
};

using CellRow = std::array<Cell, kColumns>;

// The 80x25 text console: cells, cursor and printing rules, with no knowledge
// of any terminal. Rows and columns count from 1; rows 1 to 24 scroll.
class TextConsole {
 public:
  // A start on row 25 is put on row 24, and the print area scrolls once at
  // the first operation that changes the screen.
  explicit TextConsole(int startRow = 1, int startColumn = 1);

  // A piece that does not fit in the rest of the row, while the cursor is not
  // in column 1, starts on the next row; a longer piece runs on over rows.
  void Print(std::string_view text);
  void PrintLineEnd();
  void PrintNumber(std::int64_t value);
  void PrintNumber(float value);

  // Either coordinate may be omitted; rows 1 to 25 and columns 1 to 80 only.
  void Move(std::optional<int> row, std::optional<int> column);

  // While waiting to wrap, the row reads the one the next character goes to
  // (row 24 from row 24 or 25) and the column reads 1.
  int Row() const;
  int Column() const;

  void HideCursor();
  // The shape is reprogrammed only when it differs from the last one applied.
  void ShowCursor(int startScanLine, int endScanLine);
  void SetColour(int colour);
  void Clear();
  void Bell();

  // What a renderer reads.
  const Cell& At(int row, int column) const { return cells_[row - 1][column - 1]; }
  // The last column printed on a row since it was last blanked, 0 for none.
  int PrintedExtent(int row) const { return printedExtent_[row - 1]; }
  // Where the cursor stands: in column 80 while waiting to wrap.
  int CursorCellRow() const { return row_; }
  int CursorCellColumn() const { return column_; }
  bool WaitingToWrap() const { return waitingToWrap_; }
  bool CursorVisible() const { return cursorVisible_; }
  CursorShape Shape() const { return shape_; }
  int Colour() const { return colour_; }
  std::uint64_t ScrollCount() const { return scrollCount_; }
  std::uint64_t ClearCount() const { return clearCount_; }
  std::uint64_t BellCount() const { return bellCount_; }
  std::uint64_t ShapeChanges() const { return shapeChanges_; }
  // ShowCursor was called at least once.
  bool CursorShown() const { return cursorShown_; }

 private:
  void ApplyPendingScroll();
  void PutCharacter(unsigned char character);
  void AdvanceRow();
  void ScrollPrintArea();
  void BlankRow(int row);

  std::array<CellRow, kRows> cells_{};
  std::array<int, kRows> printedExtent_{};
  int row_ = 1;
  int column_ = 1;
  bool waitingToWrap_ = false;
  bool pendingScroll_ = false;
  int colour_ = kGrey;
  bool cursorVisible_ = true;
  bool cursorShown_ = false;
  CursorShape shape_{};
  std::uint64_t scrollCount_ = 0;
  std::uint64_t clearCount_ = 0;
  std::uint64_t bellCount_ = 0;
  std::uint64_t shapeChanges_ = 0;
};

}  // namespace zem
