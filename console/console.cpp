#include "console/console.hpp"

#include <new>
#include <thread>

namespace zem {
namespace {

constexpr int kCursorQueryMs = 200;
constexpr int kBellMs = 400;

}  // namespace

Console::Console(int inputFd, int outputFd)
    : outputFd_(outputFd),
      facts_(InspectTerminal(inputFd, outputFd)),
      keeper_(inputFd, outputFd, facts_.sequences),
      keyboard_(inputFd, keeper_, facts_.inputIsTerminal) {
  int startRow = kPrintAreaRows;
  int startColumn = 1;
  if (facts_.sequences) {
    // A cursor below row 24, or no answer, counts as row 24.
    if (auto position = keyboard_.QueryCursorPosition(outputFd, kCursorQueryMs)) {
      startRow = std::min(position->first, kPrintAreaRows);
      startColumn = std::min(position->second, kColumns);
    }
    auto renderer = std::make_unique<TerminalRenderer>(startRow, startColumn, facts_.colours);
    renderer->SetTerminalRows(facts_.rows);
    terminalRenderer_ = renderer.get();
    renderer_ = std::move(renderer);
  } else {
    startRow = 1;
    renderer_ = std::make_unique<PlainRenderer>(startRow);
  }
  model_ = TextConsole(startRow, startColumn);
}

Console::~Console() { Finish(); }

void Console::Show() {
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

void Console::SetColour(int colour) { model_.SetColour(colour); }

void Console::Clear() {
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
  WriteAll(outputFd_, renderer_->Render(model_));
  WriteAll(outputFd_, renderer_->Suspend());
  keeper_.RestoreMode();
}

void Console::Resume() { Show(); }

void Console::Finish() {
  if (finished_) return;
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
