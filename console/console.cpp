/*
 * Ties a model of the text screen to the terminal: the output methods change model_ and then call
 * Show, which writes what the renderer makes of the change. The constructor picks the renderer,
 * one for terminals that take control sequences and a plain one for the rest; terminalRenderer_ is
 * set only for the first kind, and other methods test it. keeper_ is told after each drawing how
 * to give the terminal back.
 */
#include "console/console.hpp"

#include <cstdlib>
#include <new>
#include <string_view>
#include <thread>

namespace zem {
namespace {

constexpr int kCursorQueryMs = 200;
constexpr int kBellMs = 400;

// The Linux console takes no question about its cursor style and would show it.
bool AsksCursorStyle() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term).substr(0, 5) != "linux";
}

}  // namespace

// keeper_ and keyboard_ are built from facts_, so facts_ must stay declared before them in the
// class.
Console::Console(int inputFd, int outputFd)
    : outputFd_(outputFd),
      facts_(InspectTerminal(inputFd, outputFd)),
      keeper_(inputFd, outputFd, facts_.sequences),
      keyboard_(inputFd, keeper_, facts_.inputIsTerminal) {
  if (facts_.sequences) {
    Keyboard::TerminalAnswers answers = keyboard_.QueryTerminal(outputFd, kCursorQueryMs, AsksCursorStyle());
    TerminalStart start{answers.cursor, facts_.rows, answers.cursorStyle, facts_.colours};
    auto renderer = std::make_unique<TerminalRenderer>(start);
    model_ = TextConsole(renderer->StartRow(), 1);
    // The raw pointer is taken before the move; renderer_ then owns the object that
    // terminalRenderer_ points to.
    terminalRenderer_ = renderer.get();
    renderer_ = std::move(renderer);
  } else {
    renderer_ = std::make_unique<PlainRenderer>(1);
    model_ = TextConsole(1, 1);
  }
  keyboard_.OnContinued([this] { Show(); });
}

Console::~Console() { Finish(); }

void Console::Show() {
  // A changed value means the program was continued since the last drawing. The terminal may have
  // another size and other text by then, so its rows are read again and the screen is redrawn
  // before the usual rendering.
  if (keeper_.Continues() != continuesShown_) {
    continuesShown_ = keeper_.Continues();
    if (terminalRenderer_) terminalRenderer_->SetTerminalRows(TerminalRows(outputFd_));
    WriteAll(outputFd_, renderer_->Redraw(model_));
  }
  WriteAll(outputFd_, renderer_->Render(model_));
  if (terminalRenderer_) {
    keeper_.SetGiveBack(terminalRenderer_->GiveBackSequence(),
                        model_.WaitingToWrap() || model_.CursorCellColumn() > 1, !model_.CursorVisible());
  }
}

void Console::Print(std::string_view text) {
  model_.Print(text);
  Show();
}

void Console::PrintLineEnd() {
  model_.PrintLineEnd();
  Show();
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

// Writes nothing: the colour waits in the model for later output.
void Console::SetColour(int colour) { model_.SetColour(colour); }

void Console::Clear() {
  // Has to come before model_.Clear(), while the model still holds the old screen.
  WriteAll(outputFd_, renderer_->BeforeClear(model_));
  if (terminalRenderer_) terminalRenderer_->SetTerminalRows(TerminalRows(outputFd_));
  model_.Clear();
  Show();
}

void Console::Bell() {
  model_.Bell();
  Show();
}

void Console::BeforeInput() { WriteAll(outputFd_, renderer_->BeforeInput(model_)); }

void Console::WaitWhileBellSounds() {
  if (terminalRenderer_) std::this_thread::sleep_for(std::chrono::milliseconds(kBellMs));
}

void Console::Suspend() {
  // Pending changes are drawn before the renderer lets go of the terminal, and the mode is
  // restored last.
  WriteAll(outputFd_, renderer_->Render(model_));
  WriteAll(outputFd_, renderer_->Suspend());
  keeper_.RestoreMode();
}

void Console::Resume() { Show(); }

void Console::Finish() {
  if (finished_) return;
  // Set before the work, so that the destructor does nothing more after an explicit Finish.
  finished_ = true;
  try {
    WriteAll(outputFd_, renderer_->Finish(model_));
  } catch (const std::bad_alloc&) {
    // No memory left to draw the last change: the terminal is given back as
    // a signal would give it back.
    keeper_.GiveBack();
  }
  keeper_.RestoreMode();
  if (terminalRenderer_) keeper_.SetGiveBack("", false, false);
}

}  // namespace zem
