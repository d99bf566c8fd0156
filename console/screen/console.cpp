/*
 * Keeps a text model as the record of what the console shows and mirrors it to the output. An
 * operation that prints or moves changes the model first, then calls Show, which has the renderer
 * in use turn the difference into bytes. The renderer starts as the terminal's or the plain one
 * and can change once, from terminal to plain. Show also compares remembered counts with the
 * current ones, so a stop or a resize between two operations is noticed at the next drawing.
 */
#include "console/screen/console.hpp"

#include <new>
#include <thread>

namespace zem {
namespace {

constexpr int kBellMs = 400;
constexpr int kCursorQueryMs = 200;

TerminalFacts AskCursor(TerminalFacts facts, ByteSink& output, Keyboard& keyboard) {
  // A program in the background asks nothing: the answer would go to the
  // program in the foreground.
  if (facts.sequences && facts.foreground) {
    Keyboard::TerminalAnswers answers = keyboard.QueryTerminal(output, kCursorQueryMs, facts.asksCursorStyle);
    facts.cursor = answers.cursor;
    facts.cursorStyle = answers.cursorStyle;
  }
  return facts;
}

// The facts decide once whether the output gets a terminal's sequences.
std::variant<TerminalRenderer, PlainRenderer> RendererFor(const TerminalFacts& facts) {
  if (facts.sequences)
    return TerminalRenderer(TerminalStart{facts.cursor, facts.rows, facts.cursorStyle, facts.colours});
  return PlainRenderer(1);
}

}  // namespace

Console::Console(const TerminalFacts& facts, ByteSink& output, Keyboard& keys)
    : output_(output),
      keyboard_(keys),
      renderer_(RendererFor(facts)),
      diagnosticsApart_(!facts.sequences && !facts.outputIsTerminal) {
  // The model starts on the row the renderer starts from, so that both count rows alike from the
  // first byte.
  if (TerminalRenderer* terminal = Terminal()) {
    rowsShown_ = output_.Rows();
    model_ = TextConsole(terminal->StartRow(), 1);
  } else {
    model_ = TextConsole(1, 1);
  }
  keyboard_.OnContinued([this] { Show(); });
}

Console::~Console() {
  Finish();
  // The callback holds this console's address, so it is taken away before the console is gone.
  keyboard_.OnContinued({});
}

// The call is a generic lambda, compiled for both renderers; whether it returns a string or a
// Rendered picks the Write overload.
template <typename Call>
void Console::Draw(Call call) {
  if (TerminalRenderer* terminal = Terminal()) {
    Write(call(*terminal));
  } else if (auto* plain = std::get_if<PlainRenderer>(&renderer_)) {
    Write(call(*plain));
  }
}

void Console::Show() {
  // A terminal narrowed below the console's width cannot show its rows in
  // place: the rest of the run is written as plain rows.
  if (TerminalRenderer* terminal = Terminal()) {
    if (int columns = output_.Columns(); columns < kColumns) {
      // Row and closing bytes are taken first, because emplace destroys the renderer that terminal
      // points to; the steps below ask Terminal() afresh.
      int plainFrom = terminal->ShownCursorRow(model_);
      output_.Write(terminal->Abandon(columns));
      renderer_.emplace<PlainRenderer>(plainFrom, model_.ScrollCount());
      output_.SetGiveBack("", false, false);
    }
  }
  if (keyboard_.Source().Continues() != continuesShown_) {
    // Recording the resizes and rows here too keeps the check below from handling the same change
    // again after a full redraw.
    continuesShown_ = keyboard_.Source().Continues();
    resizesShown_ = output_.Resizes();
    rowsShown_ = output_.Rows();
    if (TerminalRenderer* terminal = Terminal()) terminal->SetTerminalRows(rowsShown_);
    Draw([&](auto& renderer) { return renderer.Redraw(model_); });
  }
  // A program in the background is sent no SIGWINCH: its terminal's size
  // tells of a change too.
  if (TerminalRenderer* terminal = Terminal();
      terminal && (output_.Resizes() != resizesShown_ || output_.Rows() != rowsShown_)) {
    resizesShown_ = output_.Resizes();
    rowsShown_ = output_.Rows();
    Write(terminal->AfterResize(rowsShown_));
  }
  Draw([&](auto& renderer) { return renderer.Render(model_); });
  if (TerminalRenderer* terminal = Terminal()) {
    // Renewed after each drawing, since it depends on where the cursor now stands: column 5 counts
    // as past column one, column 1 only when a wrap is waiting.
    output_.SetGiveBack(terminal->GiveBackSequence(), model_.WaitingToWrap() || model_.CursorCellColumn() > 1,
                        !model_.CursorVisible());
  }
}

Console::Diagnostic::Diagnostic(Console& console) : console_(console) {
  if (auto* plain = std::get_if<PlainRenderer>(&console_.renderer_);
      plain && console_.diagnosticsApart_ && console_.diagnosticDepth_ == 0) {
    plain->BeginDiagnostic(console_.model_);
  }
  // Only the outermost of nested diagnostics marks the renderer: the depth goes 0, 1, 2 and back,
  // beginning at 0 and ending on the return to 0.
  ++console_.diagnosticDepth_;
}

Console::Diagnostic::~Diagnostic() {
  // The decrement stands first in the condition so that it happens whichever renderer is in use.
  if (auto* plain = std::get_if<PlainRenderer>(&console_.renderer_);
      --console_.diagnosticDepth_ == 0 && plain && console_.diagnosticsApart_) {
    plain->EndDiagnostic(console_.model_);
  }
}

void Console::Write(const std::string& bytes) { output_.Write(bytes); }

void Console::Write(const Rendered& rendered) {
  if (rendered.diagnosticPieces.empty()) {
    output_.Write(rendered.bytes);
    return;
  }
  // Pieces are taken in ascending order. With ten bytes and one piece at offset 3 of length 4,
  // bytes 0 to 2 go to the output, 3 to 6 to the diagnostics and 7 to 9 to the output.
  std::string_view all = rendered.bytes;
  std::size_t written = 0;
  for (auto [offset, length] : rendered.diagnosticPieces) {
    if (offset > written) output_.Write(all.substr(written, offset - written));
    output_.WriteDiagnostic(all.substr(offset, length));
    written = offset + length;
  }
  if (written < all.size()) output_.Write(all.substr(written));
}

void Console::Print(std::string_view text) {
  model_.Print(text);
  Show();
}

void Console::PrintLineEnd() {
  model_.PrintLineEnd();
  Show();
}

void Console::PrintLine(std::string_view text) {
  Print(text);
  PrintLineEnd();
}

void Console::PrintNumber(std::int64_t value) {
  model_.PrintNumber(value);
  Show();
}

void Console::PrintNumber(float value) {
  model_.PrintNumber(value);
  Show();
}

void Console::Move(std::optional<int> row, std::optional<int> column) {
  model_.Move(row, column);
  Show();
}

void Console::HideCursor() {
  model_.HideCursor();
  Show();
}

void Console::ShowCursor(int startScanLine, int endScanLine) {
  model_.ShowCursor(startScanLine, endScanLine);
  Show();
}

void Console::SetColour(int colour) { model_.SetColour(colour); }

void Console::Clear() {
  // The renderer must see the model before Clear empties it.
  Draw([&](auto& renderer) { return renderer.BeforeClear(model_); });
  if (TerminalRenderer* terminal = Terminal()) terminal->SetTerminalRows(output_.Rows());
  model_.Clear();
  Show();
}

void Console::Bell() {
  model_.Bell();
  Show();
}

void Console::BeforeInput() {
  Draw([&](auto& renderer) { return renderer.BeforeInput(model_); });
}

void Console::WaitWhileBellSounds() {
  if (Terminal()) std::this_thread::sleep_for(std::chrono::milliseconds(kBellMs));
}

void Console::Suspend() {
  // Changes still undrawn go out before the renderer's closing bytes, and the keyboard's mode is
  // given back last.
  Draw([&](auto& renderer) { return renderer.Render(model_); });
  Draw([](auto& renderer) { return renderer.Suspend(); });
  keyboard_.Source().RestoreMode();
}

void Console::Resume() {
  keyboard_.Source().TakeMode();
  Show();
}

void Console::Finish() {
  if (finished_) return;
  // Set before the work, so that the destructor does nothing after an explicit call.
  finished_ = true;
  try {
    keyboard_.AwaitOwedAnswer();
    Draw([&](auto& renderer) { return renderer.Finish(model_); });
  } catch (const std::bad_alloc&) {
    // No memory left to draw the last change: the terminal is given back as
    // a signal would give it back.
    output_.GiveBack();
  }
  keyboard_.Source().RestoreMode();
  if (Terminal()) output_.SetGiveBack("", false, false);
}

// The keyboard is declared before the console, so it is ready for the cursor question and still
// there when the console's destructor uses it.
ConsoleOnTerminal::ConsoleOnTerminal(const TerminalFacts& facts, ByteSink& output, KeySource& keys)
    : keyboard_(keys), console_(AskCursor(facts, output, keyboard_), output, keyboard_) {}

}  // namespace zem
