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

}  // namespace

Console::Console(const TerminalFacts& facts, ByteSink& output, Keyboard& keys) : output_(output), keyboard_(keys) {
  if (facts.sequences) {
    rowsShown_ = output_.Rows();
    TerminalStart start{facts.cursor, facts.rows, facts.cursorStyle, facts.colours};
    auto renderer = std::make_unique<TerminalRenderer>(start);
    model_ = TextConsole(renderer->StartRow(), 1);
    terminalRenderer_ = renderer.get();
    renderer_ = std::move(renderer);
  } else {
    auto renderer = std::make_unique<PlainRenderer>(1);
    if (!facts.outputIsTerminal) plainRenderer_ = renderer.get();
    renderer_ = std::move(renderer);
    model_ = TextConsole(1, 1);
  }
  keyboard_.OnContinued([this] { Show(); });
}

Console::~Console() {
  Finish();
  keyboard_.OnContinued({});
}

void Console::Show() {
  // A terminal narrowed below the console's width cannot show its rows in
  // place: the rest of the run is written as plain rows.
  if (int columns = terminalRenderer_ ? output_.Columns() : kColumns; columns < kColumns) {
    int plainFrom = terminalRenderer_->ShownCursorRow(model_);
    output_.Write(terminalRenderer_->Abandon(columns));
    renderer_ = std::make_unique<PlainRenderer>(plainFrom, model_.ScrollCount());
    terminalRenderer_ = nullptr;
    output_.SetGiveBack("", false, false);
  }
  if (keyboard_.Source().Continues() != continuesShown_) {
    continuesShown_ = keyboard_.Source().Continues();
    resizesShown_ = output_.Resizes();
    rowsShown_ = output_.Rows();
    if (terminalRenderer_) terminalRenderer_->SetTerminalRows(rowsShown_);
    Write(renderer_->Redraw(model_));
  }
  // A program in the background is sent no SIGWINCH: its terminal's size
  // tells of a change too.
  if (terminalRenderer_ && (output_.Resizes() != resizesShown_ || output_.Rows() != rowsShown_)) {
    resizesShown_ = output_.Resizes();
    rowsShown_ = output_.Rows();
    Write(terminalRenderer_->AfterResize(rowsShown_));
  }
  Write(renderer_->Render(model_));
  if (terminalRenderer_) {
    output_.SetGiveBack(terminalRenderer_->GiveBackSequence(), model_.WaitingToWrap() || model_.CursorCellColumn() > 1,
                        !model_.CursorVisible());
  }
}

Console::Diagnostic::Diagnostic(Console& console) : console_(console) {
  if (console_.plainRenderer_ && console_.diagnosticDepth_ == 0) {
    console_.plainRenderer_->BeginDiagnostic(console_.model_);
  }
  ++console_.diagnosticDepth_;
}

Console::Diagnostic::~Diagnostic() {
  if (--console_.diagnosticDepth_ == 0 && console_.plainRenderer_) {
    console_.plainRenderer_->EndDiagnostic(console_.model_);
  }
}

void Console::Write(const std::string& bytes) {
  if (!plainRenderer_ || plainRenderer_->DiagnosticPieces().empty()) {
    output_.Write(bytes);
    return;
  }
  std::string_view all = bytes;
  std::size_t written = 0;
  for (auto [offset, length] : plainRenderer_->DiagnosticPieces()) {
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
  Write(renderer_->BeforeClear(model_));
  if (terminalRenderer_) terminalRenderer_->SetTerminalRows(output_.Rows());
  model_.Clear();
  Show();
}

void Console::Bell() {
  model_.Bell();
  Show();
}

void Console::BeforeInput() { Write(renderer_->BeforeInput(model_)); }

void Console::WaitWhileBellSounds() {
  if (terminalRenderer_) std::this_thread::sleep_for(std::chrono::milliseconds(kBellMs));
}

void Console::Suspend() {
  Write(renderer_->Render(model_));
  Write(renderer_->Suspend());
  keyboard_.Source().RestoreMode();
}

void Console::Resume() {
  keyboard_.Source().TakeMode();
  Show();
}

void Console::Finish() {
  if (finished_) return;
  finished_ = true;
  try {
    keyboard_.AwaitOwedAnswer();
    Write(renderer_->Finish(model_));
  } catch (const std::bad_alloc&) {
    // No memory left to draw the last change: the terminal is given back as
    // a signal would give it back.
    output_.GiveBack();
  }
  keyboard_.Source().RestoreMode();
  if (terminalRenderer_) output_.SetGiveBack("", false, false);
}

ConsoleOnTerminal::ConsoleOnTerminal(const TerminalFacts& facts, ByteSink& output, KeySource& keys)
    : keyboard_(keys), console_(AskCursor(facts, output, keyboard_), output, keyboard_) {}

}  // namespace zem
