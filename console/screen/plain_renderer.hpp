#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/screen/text_console.hpp"

namespace zem {

// Where bytes of the output stand: an offset and a length.
using Piece = std::pair<std::size_t, std::size_t>;

// What one call of the plain renderer writes: its bytes, and the pieces of
// them that belong on the error output, in order.
struct Rendered {
  std::string bytes;
  std::vector<Piece> diagnosticPieces;
};

// Plain UTF-8 text for a pipe or a file: each row written once, up to its last
// printed cell, when the cursor leaves it. It never decides layout: the model
// is the truth, the renderer mirrors it.
class PlainRenderer {
 public:
  // Rows from startRow on are written, the model having scrolled scrollCount
  // times so far.
  explicit PlainRenderer(int startRow, std::uint64_t scrollCount = 0);

  // What is printed from the cursor on, until EndDiagnostic, reports a
  // refusal or a failure. Its lines are set apart for the error output: a
  // line shared with other text is split there, and each part ends with a
  // line end of its own.
  void BeginDiagnostic(const TextConsole& model);
  void EndDiagnostic(const TextConsole& model);

  // The rows the cursor has left.
  Rendered Render(const TextConsole& model);
  // Input is about to be read at the cursor: what stands before it too.
  Rendered BeforeInput(const TextConsole& model);
  // The screen is about to be cleared.
  Rendered BeforeClear(const TextConsole& model);
  // The run ends: the last row too.
  Rendered Finish(const TextConsole& model);
  Rendered Suspend() { return {}; }
  Rendered Redraw(const TextConsole& model) { return Render(model); }

 private:
  // Rows are numbered as lines of the whole output, so that a row keeps its
  // number when the print area scrolls.
  std::int64_t LineOf(const TextConsole& model, int row) const;
  int RowOf(const TextConsole& model, std::int64_t line) const;
  std::int64_t CursorLine(const TextConsole& model) const;
  bool HasUnwritten(const TextConsole& model, std::int64_t line) const;
  void WriteLine(Rendered& out, const TextConsole& model, std::int64_t line);
  // Writes the rows the cursor has left; blank ones only when content follows
  // them, or when forced, since the cursor may come back to print on them.
  void WriteLeftRows(Rendered& out, const TextConsole& model, std::int64_t end, bool blankOnesToo);

  // A cell of the output, by its line and its column, in their order.
  using Position = std::pair<std::int64_t, int>;
  Position NextCell(const TextConsole& model) const;
  bool IsDiagnostic(Position cell) const;
  // The line's characters, from column from, each part to where it belongs.
  void WriteSplitLine(Rendered& out, const TextConsole& model, std::int64_t line, int row, int from);
  static void Append(Rendered& out, bool diagnostic, std::string_view bytes);

  std::int64_t rowOneLine_;  // line of row 1 when scrollBase_ scrolls were made
  std::uint64_t scrollBase_ = 0;
  std::int64_t nextLine_;          // first line not yet written
  std::int64_t partialLine_ = -1;  // a line written up to an input
  int partialColumns_ = 0;
  // From the first cell of each diagnostic to the cell after its last; the
  // latest one runs on while it lasts.
  std::vector<std::pair<Position, Position>> diagnostics_;
};

}  // namespace zem
