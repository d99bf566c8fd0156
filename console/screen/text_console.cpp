/*
 * Keeps the console's screen as a grid of cells with a cursor, and turns printing, moves and
 * clears into changes of that grid. Text passes from Print through PutCharacter, which leaves row
 * changes to AdvanceRow, and that scrolls at the foot of the print area. Two moves are put off
 * until something needs them: the wrap after the last column and a scroll left from the start.
 * Scrolls, clears and bells are only counted, and the renderer compares the counts with those it
 * has shown.
 */
#include "console/screen/text_console.hpp"

#include <algorithm>

#include "console/screen/number_form.hpp"
#include "failure/failure_codes.hpp"

namespace zem {

TextConsole::TextConsole(int startRow, int startColumn) {
  row_ = startRow < 1 ? 1 : startRow;
  // A start on row kRows owes one scroll, made by the first print, line end or move; a start
  // further down owes none.
  if (row_ >= kRows) {
    pendingScroll_ = row_ == kRows;
    row_ = kPrintAreaRows;
  }
  column_ = std::clamp(startColumn, 1, kColumns);
}

void TextConsole::ApplyPendingScroll() {
  if (!pendingScroll_) return;
  pendingScroll_ = false;
  ScrollPrintArea();
}

void TextConsole::Print(std::string_view text) {
  CheckTextLength(text.size());
  ApplyPendingScroll();
  // With 10 columns left, 10 characters stay on the row and 11 start on the next. A pending wrap
  // counts as column 1, so no second line end is added.
  int rest = kColumns - Column() + 1;
  if (static_cast<int>(text.size()) > rest && Column() != 1) PrintLineEnd();
  for (char c : text) PutCharacter(static_cast<unsigned char>(c));
}

void TextConsole::PrintNumber(std::int64_t value) { Print(PrintedNumber(value)); }

void TextConsole::PrintNumber(float value) { Print(PrintedNumber(value)); }

void TextConsole::PutCharacter(unsigned char character) {
  if (waitingToWrap_) {
    waitingToWrap_ = false;
    AdvanceRow();
  }
  Cell& cell = cells_[row_ - 1][column_ - 1];
  cell.character = character;
  cell.colour = static_cast<unsigned char>(colour_);
  int& extent = printedExtent_[row_ - 1];
  extent = std::max(extent, column_);
  if (column_ == kColumns) {
    waitingToWrap_ = true;
  } else {
    ++column_;
  }
}

void TextConsole::PrintLineEnd() {
  ApplyPendingScroll();
  // The wrap still pending and the line end are one and the same move.
  waitingToWrap_ = false;
  AdvanceRow();
}

void TextConsole::AdvanceRow() {
  column_ = 1;
  if (row_ == kPrintAreaRows) {
    // Only the print area scrolls; row kRows keeps its cells.
    ScrollPrintArea();
  } else if (row_ == kRows) {
    row_ = kPrintAreaRows;
  } else {
    ++row_;
  }
}

void TextConsole::ScrollPrintArea() {
  for (int row = 1; row < kPrintAreaRows; ++row) {
    cells_[row - 1] = cells_[row];
    printedExtent_[row - 1] = printedExtent_[row];
  }
  BlankRow(kPrintAreaRows);
  ++scrollCount_;
}

void TextConsole::BlankRow(int row) {
  cells_[row - 1].fill(Cell{' ', static_cast<unsigned char>(colour_)});
  printedExtent_[row - 1] = 0;
}

void TextConsole::Move(std::optional<int> row, std::optional<int> column) {
  if ((row && (*row < 1 || *row > kRows)) || (column && (*column < 1 || *column > kColumns))) {
    throw Failure(kIllegalFunctionCall);
  }
  ApplyPendingScroll();
  // Read before the wrap is dropped: with a wrap pending on row 5, a move to column 10 alone lands
  // on row 6.
  int newRow = row.value_or(Row());
  int newColumn = column.value_or(Column());
  waitingToWrap_ = false;
  row_ = newRow;
  column_ = newColumn;
}

int TextConsole::Row() const {
  if (!waitingToWrap_) return row_;
  // The row the next character will land on, matching AdvanceRow.
  return row_ >= kPrintAreaRows ? kPrintAreaRows : row_ + 1;
}

int TextConsole::Column() const { return waitingToWrap_ ? 1 : column_; }

void TextConsole::HideCursor() { cursorVisible_ = false; }

void TextConsole::ShowCursor(int startScanLine, int endScanLine) {
  if (startScanLine < 0 || startScanLine > 31 || endScanLine < 0 || endScanLine > 31) {
    throw Failure(kIllegalFunctionCall);
  }
  cursorVisible_ = true;
  cursorShown_ = true;
  CursorShape shape{startScanLine, endScanLine};
  if (shape != shape_) {
    shape_ = shape;
    ++shapeChanges_;
  }
}

void TextConsole::SetColour(int colour) {
  if (colour < 0 || colour > 31) throw Failure(kIllegalFunctionCall);
  colour_ = colour;
}

void TextConsole::Clear() {
  pendingScroll_ = false;
  for (int row = 1; row <= kRows; ++row) BlankRow(row);
  row_ = 1;
  column_ = 1;
  waitingToWrap_ = false;
  ++clearCount_;
}

void TextConsole::Bell() { ++bellCount_; }

}  // namespace zem
