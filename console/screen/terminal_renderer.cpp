#include "console/screen/terminal_renderer.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace zem {
namespace {

bool IsBlank(const Cell& cell) { return cell.character == ' ' || cell.character == 0 || cell.character == 255; }

// Blanks look alike whatever their colour: the background is always the
// terminal's own.
bool LooksAlike(const Cell& a, const Cell& b, bool colours) {
  if (IsBlank(a) && IsBlank(b)) return true;
  return a.character == b.character && (!colours || a.colour == b.colour);
}

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

// The cursor moved by rows, up when negative, in its column.
void MoveRows(std::string& out, int rows) {
  if (rows == 0) return;
  out += "\x1b[";
  AppendNumber(out, rows < 0 ? -rows : rows);
  out += rows < 0 ? 'A' : 'B';
}

// Every row the terminal shows goes up into its scrollback, and the cursor
// stands in column 1 of its last row.
void PushTerminalUp(std::string& out, int terminalRows) {
  out += "\x1b[999B\r";
  out.append(static_cast<std::size_t>(terminalRows), '\n');
}

// What the drawing relies on and an earlier program may have left otherwise:
// no scroll region (setting it moves the cursor, so the cursor is saved and
// restored around it) and replace mode.
constexpr std::string_view kDrawingModes =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[4l";

std::string ShapeSequence(const CursorShape& shape) {
  int height = shape.endScanLine - shape.startScanLine + 1;
  // A cursor of one or two scan lines is an underline, anything taller a block.
  return height >= 1 && height <= 2 ? "\x1b[4 q" : "\x1b[2 q";
}

}  // namespace

TerminalRenderer::TerminalRenderer(const TerminalStart& start)
    : terminalRows_(std::max(start.rows, 1)),
      startRow_(kPrintAreaRows),
      lineEndFirst_(false),
      colours_(start.colours),
      foundStyle_(start.cursorStyle) {
  if (start.cursor) {
    // The console starts in column 1: past it, on the next row.
    lineEndFirst_ = start.cursor->second > 1;
    int terminalRow = std::clamp(start.cursor->first + (lineEndFirst_ ? 1 : 0), 1, terminalRows_);
    startRow_ = std::min(terminalRow, kPrintAreaRows);
    offset_ = terminalRow - startRow_;
    ownTop_ = terminalRow;
    column_ = lineEndFirst_ ? start.cursor->second : 1;
  }
  row_ = startRow_;
}

void TerminalRenderer::MoveTo(std::string& out, int row, int column) {
  MoveRows(out, row - row_);
  row_ = row;
  if (column != column_) {
    if (column == 1) {
      out += '\r';
    } else {
      out += "\x1b[";
      AppendNumber(out, column);
      out += 'G';
    }
    column_ = column;
  }
}

// Colour 7, and any colour but green, is the terminal's own default pen; green
// is a foreground only, on the default background.
void TerminalRenderer::SetColour(std::string& out, int colour) {
  int drawn = colours_ && colour == kGreen ? kGreen : kGrey;
  if (drawn == colour_) return;
  if (drawn == kGreen) {
    out += colour_ == kGrey ? "\x1b[32m" : "\x1b[0;32m";
  } else {
    out += colour_ == kGreen ? "\x1b[39m" : "\x1b[0m";
  }
  colour_ = drawn;
}

void TerminalRenderer::Forget(const TextConsole& model) {
  scrollsShown_ = model.ScrollCount();
  clearsShown_ = model.ClearCount();
  for (CellRow& row : shown_) row.fill(Cell{});
  row_ = 1;
  column_ = 1;
  offset_ = 0;
  ownTop_ = 1;
  lineEndFirst_ = false;
}

void TerminalRenderer::ShowClear(std::string& out, const TextConsole& model) {
  out += "\x1b[0m";
  colour_ = kGrey;
  if (ownTop_) {
    // What the program drew is erased in place, row by row: an erase from the
    // top-left corner makes several terminals save the whole screen into the
    // scrollback. Only the rows above, what the terminal showed before the
    // program started, go up into the scrollback.
    MoveRows(out, *ownTop_ - (row_ + offset_));
    out += '\r';
    for (int row = *ownTop_; row <= terminalRows_; ++row) {
      out += "\x1b[2K";
      if (row < terminalRows_) out += "\x1b[B";
    }
    if (*ownTop_ > 1) {
      out += "\x1b[999B";
      out.append(static_cast<std::size_t>(*ownTop_ - 1), '\n');
    }
  } else {
    // Where the cursor stands is not known: all the terminal shows goes up.
    PushTerminalUp(out, terminalRows_);
  }
  out += "\x1b[H";
  Forget(model);
}

void TerminalRenderer::ShowScroll(std::string& out) {
  MoveTo(out, kPrintAreaRows, column_);
  out += "\x1b[0m\r\n\x1b[2K";
  colour_ = kGrey;
  column_ = 1;
  // On the terminal's last row the line end scrolls it; higher up it only
  // moves down, and the console then stands one row lower on the terminal.
  if (!ownTop_ || kPrintAreaRows + offset_ >= terminalRows_) {
    if (ownTop_ && *ownTop_ > 1) --*ownTop_;
  } else {
    ++offset_;
  }
  for (int row = 1; row < kPrintAreaRows; ++row) shown_[row - 1] = shown_[row];
  shown_[kPrintAreaRows - 1].fill(Cell{});
}

std::string TerminalRenderer::Render(const TextConsole& model) {
  std::string out;
  if (modesToSet_) {
    out += kDrawingModes;
    modesToSet_ = false;
  }
  if (lineEndFirst_) {
    out += "\r\n";
    lineEndFirst_ = false;
    column_ = 1;
  }
  if (model.ClearCount() != clearsShown_) ShowClear(out, model);
  while (scrollsShown_ < model.ScrollCount()) {
    ++scrollsShown_;
    ShowScroll(out);
  }
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = model.At(row, column);
      Cell& shown = shown_[row - 1][column - 1];
      if (LooksAlike(cell, shown, colours_)) continue;
      // A gap on the same row is written over rather than jumped, so
      // that the terminal holds real blanks between words.
      if (row == row_ && column > column_) {
        for (int gap = column_; gap < column; ++gap) {
          const Cell& same = model.At(row, gap);
          SetColour(out, same.colour);
          out += Cp437ToUtf8(same.character);
          shown_[row - 1][gap - 1] = same;
        }
        column_ = column;
      }
      MoveTo(out, row, column);
      SetColour(out, cell.colour);
      out += Cp437ToUtf8(cell.character);
      shown = cell;
      column_ = column + 1;
    }
  }
  for (; bellsShown_ < model.BellCount(); ++bellsShown_) out += '\a';

  // After a character in the last column the terminal waits to wrap just as
  // the console does; moving would end that, so the cursor stays.
  bool alreadyThere = model.WaitingToWrap() && row_ == model.CursorCellRow() && column_ == kColumns + 1;
  if (!alreadyThere) MoveTo(out, model.CursorCellRow(), model.CursorCellColumn());
  if (model.CursorVisible() && model.ShapeChanges() > 0 && shape_ != model.Shape()) {
    shape_ = model.Shape();
    out += ShapeSequence(*shape_);
  }
  bool firstShown = model.CursorVisible() && model.CursorShown() && !cursorShown_;
  if (model.CursorVisible() != cursorVisible_ || firstShown) {
    cursorVisible_ = model.CursorVisible();
    cursorShown_ = cursorShown_ || firstShown;
    out += cursorVisible_ ? "\x1b[?25h" : "\x1b[?25l";
  }
  return out;
}

std::string TerminalRenderer::BeforeInput(const TextConsole& model) { return Render(model); }

std::string TerminalRenderer::GiveBackSequence() const {
  std::string out = "\x1b[0m\x1b[?25h";
  // The cursor's shape is given back only when the program changed it: as the
  // terminal said it was, or else as the terminal's default.
  if (shape_) {
    out += "\x1b[";
    AppendNumber(out, foundStyle_.value_or(0));
    out += " q";
  }
  return out;
}

std::string TerminalRenderer::Finish(const TextConsole& model) {
  std::string out = Render(model);
  if (model.WaitingToWrap() || model.CursorCellColumn() > 1) {
    out += "\r\n";
    column_ = 1;
  }
  out += GiveBackSequence();
  return out;
}

int TerminalRenderer::ShownCursorRow(const TextConsole& model) const {
  if (model.ClearCount() != clearsShown_) return 1;
  return std::max(1, row_ - static_cast<int>(model.ScrollCount() - scrollsShown_));
}

std::string TerminalRenderer::AfterResize(int rows) {
  terminalRows_ = std::max(rows, 1);
  // Where the rows above stand on the terminal is no longer known: a clear
  // then sends all the terminal shows into the scrollback.
  ownTop_.reset();
  std::string out;
  int below = kPrintAreaRows - row_;
  if (below <= 0) return out;
  // Line feeds, which scroll at the terminal's last row where moves down
  // would stop; then back up to the cursor's row, all of it on the terminal.
  out += '\r';
  out.append(static_cast<std::size_t>(below), '\n');
  MoveRows(out, -below);
  column_ = 1;
  for (int row = row_ + 1; row <= kPrintAreaRows; ++row) shown_[row - 1].fill(Cell{});
  return out;
}

std::string TerminalRenderer::Abandon(int columns) {
  // Most terminals fold a row that no longer fits over the rows below it, the
  // cursor with it: all of the cursor's row is erased, from its first part on.
  int width = std::max(columns, 1);
  int cursorColumn = std::min(column_, kColumns);
  int extent = 0;
  for (int column = 1; column <= kColumns; ++column) {
    if (!IsBlank(shown_[row_ - 1][column - 1])) extent = column;
  }
  int partsAbove = (cursorColumn - 1) / width;
  int parts = std::max((std::max(extent, cursorColumn) + width - 1) / width, partsAbove + 1);
  std::string out;
  MoveRows(out, -partsAbove);
  out += '\r';
  for (int part = 0; part < parts; ++part) {
    out += "\x1b[2K";
    if (part + 1 < parts) out += "\x1b[B";
  }
  MoveRows(out, -(parts - 1));
  out += GiveBackSequence();
  return out;
}

std::string TerminalRenderer::Suspend() {
  std::string out = GiveBackSequence();
  modesToSet_ = true;
  colour_ = -1;
  cursorVisible_ = true;
  shape_.reset();
  return out;
}

std::string TerminalRenderer::Redraw(const TextConsole& model) {
  // Whatever the terminal shows now goes up into the scrollback, and the
  // console is drawn from the top of a blank terminal.
  std::string out = "\x1b[0m";
  out += kDrawingModes;
  modesToSet_ = false;
  PushTerminalUp(out, terminalRows_);
  out += "\x1b[H";
  Forget(model);
  colour_ = kGrey;
  cursorVisible_ = true;
  shape_.reset();
  out += Render(model);
  return out;
}

}  // namespace zem
