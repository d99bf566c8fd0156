#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "console/screen/text_console.hpp"

namespace zem {

// What a terminal says of itself when the console starts on it.
struct TerminalStart {
  // Where its cursor stands, row and column from 1; none when it did not say.
  std::optional<std::pair<int, int>> cursor;
  int rows = kRows;
  // The cursor style it has (the DECSCUSR parameter), when it could say.
  std::optional<int> cursorStyle;
  bool colours = true;  // green is drawn green
};

// VT sequences and UTF-8 for a terminal. Rows are reached relative to the
// cursor, so the console may stand anywhere in a taller terminal, and what it
// printed stays in the terminal's scrollback.
// It never decides layout: the model is the truth, the renderer mirrors it.
class TerminalRenderer {
 public:
  explicit TerminalRenderer(const TerminalStart& start);
  void SetTerminalRows(int rows) { terminalRows_ = rows; }
  // The console's row at start: the cursor's row, or the next one when the
  // cursor stands past column 1; a cursor below row 24 counts as row 24.
  int StartRow() const { return startRow_; }

  // The bytes that bring the terminal up to date with the model.
  std::string Render(const TextConsole& model);
  // Input is about to be read at the cursor.
  std::string BeforeInput(const TextConsole& model);
  // The screen is about to be cleared.
  std::string BeforeClear(const TextConsole&) { return {}; }
  // The run ends; the terminal is given back as it was found.
  std::string Finish(const TextConsole& model);
  // Another program takes the terminal for a while; the next Render draws the
  // console's cursor and colours again.
  std::string Suspend();
  // The terminal may show anything now (the program was stopped and the shell
  // wrote on it): the whole console is drawn again.
  std::string Redraw(const TextConsole& model);

  // The sequence that gives the terminal back, for a signal handler.
  std::string GiveBackSequence() const;
  // The terminal, now `columns` wide, is left for plain rows from the row its
  // cursor stands on: that row is erased, to be written again, and the
  // terminal given back.
  std::string Abandon(int columns);
  // That row, in the model's rows now.
  int ShownCursorRow(const TextConsole& model) const;
  // The terminal's window changed size, to `rows`: a terminal that shrinks may
  // have dropped the rows below the cursor, so they are made again.
  std::string AfterResize(int rows);

 private:
  void MoveTo(std::string& out, int row, int column);
  void SetColour(std::string& out, int colour);
  void ShowClear(std::string& out, const TextConsole& model);
  void ShowScroll(std::string& out);
  void Forget(const TextConsole& model);

  std::array<CellRow, kRows> shown_{};
  std::uint64_t scrollsShown_ = 0;
  std::uint64_t clearsShown_ = 0;
  std::uint64_t bellsShown_ = 0;
  int terminalRows_;
  int startRow_;
  int row_ = 1;     // where the terminal's cursor is, in console coordinates
  int column_ = 1;  // kColumns + 1 after a character in the last column
  bool lineEndFirst_;
  // The terminal's row of console row 1 is 1 + offset_, when known. The rows
  // above ownTop_ (a terminal row) hold what was there before the program
  // started; they go into the scrollback at the first clear.
  int offset_ = 0;
  std::optional<int> ownTop_;
  int colour_ = -1;
  bool colours_;
  bool cursorVisible_ = true;
  // Whatever the terminal was believed to show, the first cursor the console
  // asks for is made visible: it may have been hidden before the program.
  bool cursorShown_ = false;
  std::optional<CursorShape> shape_;  // the shape last set, none: as found
  std::optional<int> foundStyle_;
  // The modes the drawing relies on are set before the first drawing, and
  // again after another program had the terminal.
  bool modesToSet_ = true;
};

}  // namespace zem
