#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/screen/text_console.hpp"

namespace zem {

// Turns the changes of the console model into the bytes that show them. It
// never decides layout: the model is the truth, the renderer mirrors it.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // The bytes that bring the output up to date with the model.
  virtual std::string Render(const TextConsole& model) = 0;
  // Input is about to be read at the cursor.
  virtual std::string BeforeInput(const TextConsole& model) = 0;
  // The screen is about to be cleared.
  virtual std::string BeforeClear(const TextConsole& model) = 0;
  // The run ends; the terminal is given back as it was found.
  virtual std::string Finish(const TextConsole& model) = 0;
  // Another program takes the terminal for a while; the next Render draws the
  // console's cursor and colours again.
  virtual std::string Suspend() = 0;
  // The terminal may show anything now (the program was stopped and the shell
  // wrote on it): the whole console is drawn again.
  virtual std::string Redraw(const TextConsole& model) = 0;
};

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
class TerminalRenderer : public Renderer {
 public:
  explicit TerminalRenderer(const TerminalStart& start);
  void SetTerminalRows(int rows) { terminalRows_ = rows; }
  // The console's row at start: the cursor's row, or the next one when the
  // cursor stands past column 1; a cursor below row 24 counts as row 24.
  int StartRow() const { return startRow_; }

  std::string Render(const TextConsole& model) override;
  std::string BeforeInput(const TextConsole& model) override;
  std::string BeforeClear(const TextConsole&) override { return {}; }
  std::string Finish(const TextConsole& model) override;
  std::string Suspend() override;
  std::string Redraw(const TextConsole& model) override;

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

// Plain UTF-8 text for a pipe or a file: each row written once, up to its last
// printed cell, when the cursor leaves it.
class PlainRenderer : public Renderer {
 public:
  // Where bytes of the output stand: an offset and a length.
  using Piece = std::pair<std::size_t, std::size_t>;

  // Rows from startRow on are written, the model having scrolled scrollCount
  // times so far.
  explicit PlainRenderer(int startRow, std::uint64_t scrollCount = 0);

  // What is printed from the cursor on, until EndDiagnostic, reports a
  // refusal or a failure. Its lines are set apart for the error output: a
  // line shared with other text is split there, and each part ends with a
  // line end of its own.
  void BeginDiagnostic(const TextConsole& model);
  void EndDiagnostic(const TextConsole& model);
  // The pieces of the bytes that the last call returned that belong on the
  // error output, in order.
  const std::vector<Piece>& DiagnosticPieces() const { return diagnosticPieces_; }

  std::string Render(const TextConsole& model) override;
  std::string BeforeInput(const TextConsole& model) override;
  std::string BeforeClear(const TextConsole& model) override;
  std::string Finish(const TextConsole& model) override;
  std::string Suspend() override {
    diagnosticPieces_.clear();
    return {};
  }
  std::string Redraw(const TextConsole& model) override { return Render(model); }

 private:
  // Rows are numbered as lines of the whole output, so that a row keeps its
  // number when the print area scrolls.
  std::int64_t LineOf(const TextConsole& model, int row) const;
  int RowOf(const TextConsole& model, std::int64_t line) const;
  std::int64_t CursorLine(const TextConsole& model) const;
  bool HasUnwritten(const TextConsole& model, std::int64_t line) const;
  void WriteLine(std::string& out, const TextConsole& model, std::int64_t line);
  // Writes the rows the cursor has left; blank ones only when content follows
  // them, or when forced, since the cursor may come back to print on them.
  void WriteLeftRows(std::string& out, const TextConsole& model, std::int64_t end, bool blankOnesToo);

  // A cell of the output, by its line and its column, in their order.
  using Position = std::pair<std::int64_t, int>;
  Position NextCell(const TextConsole& model) const;
  bool IsDiagnostic(Position cell) const;
  // The line's characters, from column from, each part to where it belongs.
  void WriteSplitLine(std::string& out, const TextConsole& model, std::int64_t line, int row, int from);
  void Append(std::string& out, bool diagnostic, std::string_view bytes);

  std::int64_t rowOneLine_;  // line of row 1 when scrollBase_ scrolls were made
  std::uint64_t scrollBase_ = 0;
  std::int64_t nextLine_;          // first line not yet written
  std::int64_t partialLine_ = -1;  // a line written up to an input
  int partialColumns_ = 0;
  // From the first cell of each diagnostic to the cell after its last; the
  // latest one runs on while it lasts.
  std::vector<std::pair<Position, Position>> diagnostics_;
  std::vector<Piece> diagnosticPieces_;
};

}  // namespace zem
