#include "console/screen/plain_renderer.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "console/text.hpp"

namespace zem {

PlainRenderer::PlainRenderer(int startRow, std::uint64_t scrollCount)
    : rowOneLine_(1 - startRow), scrollBase_(scrollCount), nextLine_(0) {}

std::int64_t PlainRenderer::LineOf(const TextConsole& model, int row) const {
  return rowOneLine_ + static_cast<std::int64_t>(model.ScrollCount() - scrollBase_) + row - 1;
}

int PlainRenderer::RowOf(const TextConsole& model, std::int64_t line) const {
  return static_cast<int>(line - LineOf(model, 1)) + 1;
}

std::int64_t PlainRenderer::CursorLine(const TextConsole& model) const { return LineOf(model, model.CursorCellRow()); }

bool PlainRenderer::HasUnwritten(const TextConsole& model, std::int64_t line) const {
  if (line == partialLine_) return true;
  int row = RowOf(model, line);
  return row >= 1 && row <= kRows && model.PrintedExtent(row) > 0;
}

void PlainRenderer::WriteLine(Rendered& out, const TextConsole& model, std::int64_t line) {
  int row = RowOf(model, line);
  int from = line == partialLine_ ? partialColumns_ + 1 : 1;
  if (!diagnostics_.empty()) {
    WriteSplitLine(out, model, line, row, from);
  } else {
    if (row >= 1 && row <= kRows) {
      for (int column = from; column <= model.PrintedExtent(row); ++column) {
        out.bytes += Cp437ToUtf8(model.At(row, column).character);
      }
    }
    out.bytes += '\n';
  }
  if (line == partialLine_) partialLine_ = -1;
  nextLine_ = line + 1;
  // Diagnostics wholly written are done with.
  std::erase_if(diagnostics_, [&](const auto& range) { return range.second.first < nextLine_; });
}

void PlainRenderer::WriteSplitLine(Rendered& out, const TextConsole& model, std::int64_t line, int row, int from) {
  std::vector<std::pair<bool, std::string>> parts;
  int extent = row >= 1 && row <= kRows ? model.PrintedExtent(row) : 0;
  for (int column = from; column <= extent; ++column) {
    bool diagnostic = IsDiagnostic({line, column});
    if (parts.empty() || parts.back().first != diagnostic) parts.emplace_back(diagnostic, std::string());
    parts.back().second += Cp437ToUtf8(model.At(row, column).character);
  }
  bool partial = line == partialLine_;
  // A blank line goes where its first cell belongs; the rest of a line that
  // was written up to an input, with nothing after it, ends that line.
  if (parts.empty()) parts.emplace_back(!partial && IsDiagnostic({line, from}), std::string());
  // The part written before the input gets its line end where it went.
  if (partial && parts.front().first) Append(out, false, "\n");
  for (auto& [diagnostic, text] : parts) {
    text += '\n';
    Append(out, diagnostic, text);
  }
}

void PlainRenderer::Append(Rendered& out, bool diagnostic, std::string_view bytes) {
  if (diagnostic) {
    std::vector<Piece>& pieces = out.diagnosticPieces;
    if (!pieces.empty() && pieces.back().first + pieces.back().second == out.bytes.size()) {
      pieces.back().second += bytes.size();
    } else {
      pieces.emplace_back(out.bytes.size(), bytes.size());
    }
  }
  out.bytes += bytes;
}

PlainRenderer::Position PlainRenderer::NextCell(const TextConsole& model) const {
  if (model.WaitingToWrap()) return {CursorLine(model) + 1, 1};
  return {CursorLine(model), model.CursorCellColumn()};
}

bool PlainRenderer::IsDiagnostic(Position cell) const {
  return std::ranges::any_of(diagnostics_,
                             [&](const auto& range) { return range.first <= cell && cell < range.second; });
}

void PlainRenderer::BeginDiagnostic(const TextConsole& model) {
  diagnostics_.emplace_back(NextCell(model), Position{std::numeric_limits<std::int64_t>::max(), 0});
}

void PlainRenderer::EndDiagnostic(const TextConsole& model) {
  if (!diagnostics_.empty()) diagnostics_.back().second = NextCell(model);
}

void PlainRenderer::WriteLeftRows(Rendered& out, const TextConsole& model, std::int64_t end, bool blankOnesToo) {
  std::int64_t last = blankOnesToo ? end - 1 : -1;
  if (!blankOnesToo) {
    for (std::int64_t line = end - 1; line >= nextLine_; --line) {
      if (HasUnwritten(model, line)) {
        last = line;
        break;
      }
    }
  }
  for (std::int64_t line = nextLine_; line <= last; ++line) WriteLine(out, model, line);
}

Rendered PlainRenderer::Render(const TextConsole& model) {
  Rendered out;
  WriteLeftRows(out, model, CursorLine(model), false);
  return out;
}

Rendered PlainRenderer::BeforeInput(const TextConsole& model) {
  Rendered out;
  std::int64_t line = CursorLine(model);
  int column = model.CursorCellColumn();
  if (model.WaitingToWrap()) {
    ++line;
    column = 1;
  }
  WriteLeftRows(out, model, line, true);
  if (line < nextLine_) return out;
  int row = RowOf(model, line);
  int from = line == partialLine_ ? partialColumns_ + 1 : 1;
  if (row >= 1 && row <= kRows) {
    for (int c = from; c < column; ++c) out.bytes += Cp437ToUtf8(model.At(row, c).character);
  }
  if (column - 1 > (line == partialLine_ ? partialColumns_ : 0)) {
    partialLine_ = line;
    partialColumns_ = column - 1;
  }
  return out;
}

Rendered PlainRenderer::BeforeClear(const TextConsole& model) {
  Rendered out;
  std::int64_t end = CursorLine(model) + 1;
  WriteLeftRows(out, model, end, false);
  // Lines after the clear follow whatever was written before it.
  rowOneLine_ = nextLine_;
  scrollBase_ = model.ScrollCount();
  partialLine_ = -1;
  return out;
}

Rendered PlainRenderer::Finish(const TextConsole& model) {
  Rendered out;
  WriteLeftRows(out, model, CursorLine(model) + 1, false);
  return out;
}

}  // namespace zem
