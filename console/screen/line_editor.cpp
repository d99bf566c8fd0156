#include "console/screen/line_editor.hpp"

#include "console/screen/control_keys.hpp"
#include "console/screen/key_decoder.hpp"
#include "console/screen/run_end.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

using control::kBackspace;
using control::kCtrlC;
using control::kCtrlZ;
using control::kEnter;
using control::kEscape;
// Not the console's starting shape, so that overwrite is drawn from the first
// key on rather than left to whatever cursor the terminal had.
constexpr CursorShape kOverwriteShape{7, 7};
constexpr CursorShape kInsertShape{3, 7};

class LineEditor {
 public:
  LineEditor(Console& console, std::size_t maxLength)
      : console_(console),
        maxLength_(maxLength),
        startRow_(console.Row()),
        startColumn_(console.Column()),
        scrolls_(console.Model().ScrollCount()) {}

  Text Run();

 private:
  void FollowScrolls();
  std::pair<int, int> CellOf(std::size_t index) const;
  void PlaceCursor();
  // Shows the line from index on, and blanks the cells of characters that
  // have gone.
  void RedrawFrom(std::size_t index, std::size_t blanks);
  void Type(char character);
  void Erase(std::size_t index);

  Console& console_;
  std::size_t maxLength_;
  int startRow_;
  int startColumn_;
  std::uint64_t scrolls_;
  Text line_;
  std::size_t position_ = 0;
  bool insert_ = false;
};

void LineEditor::FollowScrolls() {
  std::uint64_t now = console_.Model().ScrollCount();
  startRow_ -= static_cast<int>(now - scrolls_);
  scrolls_ = now;
}

std::pair<int, int> LineEditor::CellOf(std::size_t index) const {
  std::size_t linear = static_cast<std::size_t>(startColumn_ - 1) + index;
  return {startRow_ + static_cast<int>(linear / kColumns), static_cast<int>(linear % kColumns) + 1};
}

void LineEditor::PlaceCursor() {
  auto [row, column] = CellOf(position_);
  if (position_ > 0 && column == 1 && position_ == line_.size()) {
    // The end of a line that fills its last row: the cursor waits to wrap
    // after the last character, as it did when that character was typed.
    auto [lastRow, lastColumn] = CellOf(position_ - 1);
    console_.Move(lastRow, lastColumn);
    console_.Print(line_.substr(position_ - 1, 1));
    FollowScrolls();
    return;
  }
  console_.Move(row, column);
}

void LineEditor::RedrawFrom(std::size_t index, std::size_t blanks) {
  if (index >= line_.size() && blanks == 0) return;
  auto [row, column] = CellOf(index);
  if (row > kPrintAreaRows) {
    // The first cell is on the row below the print area: reach it as typing
    // would, by a line end after the last character.
    auto [lastRow, lastColumn] = CellOf(index - 1);
    console_.Move(lastRow, lastColumn);
    console_.Print(line_.substr(index - 1, 1));
  } else {
    console_.Move(row, column);
  }
  for (std::size_t i = index; i < line_.size(); ++i) {
    console_.Print(line_.substr(i, 1));
    FollowScrolls();
  }
  for (std::size_t i = 0; i < blanks; ++i) console_.Print(" ");
  FollowScrolls();
}

void LineEditor::Type(char character) {
  if (position_ < line_.size() && !insert_) {
    line_[position_] = character;
    RedrawFrom(position_, 0);
    ++position_;
    return;
  }
  if (line_.size() >= maxLength_) {
    console_.Bell();
    return;
  }
  line_.insert(position_, 1, character);
  RedrawFrom(position_, 0);
  ++position_;
}

void LineEditor::Erase(std::size_t index) {
  line_.erase(index, 1);
  RedrawFrom(index, 1);
}

Text LineEditor::Run() {
  Keyboard::RawScope raw(console_.Keys());
  // The line starts in overwrite mode, and the cursor says so.
  console_.ShowCursor(kOverwriteShape.startScanLine, kOverwriteShape.endScanLine);
  for (;;) {
    console_.BeforeInput();
    Text key;
    try {
      key = console_.Keys().NextTerminalKey(true);
    } catch (const InputEnded&) {
      // The terminal went away before the answer was complete, as a file
      // on standard input may end before it.
      throw Failure(kInputPastEnd);
    }
    if (key.size() == 2) {
      switch (static_cast<unsigned char>(key[1])) {
        case scan::kLeft:
          if (position_ > 0) --position_;
          break;
        case scan::kRight:
          if (position_ < line_.size()) ++position_;
          break;
        case scan::kHome: position_ = 0; break;
        case scan::kEnd: position_ = line_.size(); break;
        case scan::kDelete:
          if (position_ < line_.size()) Erase(position_);
          break;
        case scan::kInsert: {
          insert_ = !insert_;
          CursorShape shape = insert_ ? kInsertShape : kOverwriteShape;
          console_.ShowCursor(shape.startScanLine, shape.endScanLine);
          break;
        }
        default: break;
      }
      PlaceCursor();
      continue;
    }
    char c = key[0];
    if (c == kEnter) {
      console_.PrintLineEnd();
      return line_;
    }
    if (c == kCtrlC) {
      console_.Print("*Break*");
      throw RunEnd{0};
    }
    if (c == kCtrlZ) {
      // As the terminal would outside raw mode, to the whole foreground
      // job: the shell takes over until the job is continued, and the
      // console is then drawn again.
      console_.Keys().Source().StopJob();
    } else if (c == kBackspace) {
      if (position_ > 0) {
        --position_;
        Erase(position_);
      }
    } else if (c == kEscape) {
      std::size_t length = line_.size();
      line_.clear();
      position_ = 0;
      RedrawFrom(0, length);
    } else if (static_cast<unsigned char>(c) >= 32) {
      Type(c);
    }
    PlaceCursor();
  }
}

// In a piped line, where a character without a code page 437 form was.
constexpr char kDroppedMark = '\x01';

Text ReadPipedLine(Console& console, std::size_t maxLength) {
  Keyboard& keys = console.Keys();
  console.BeforeInput();
  Text line;
  keys.TakeDroppedInput();
  for (;;) {
    auto character = keys.NextInputCharacter();
    if (!character) throw Failure(kInputPastEnd);
    // Dropping a character would name another file: it stands as a byte 1,
    // which no name may hold.
    if (keys.TakeDroppedInput() && line.size() < maxLength) line += kDroppedMark;
    if (*character == kEnter) break;
    if (line.size() >= maxLength) {
      console.Bell();
      continue;
    }
    line += static_cast<char>(*character);
    // What comes from a file is shown as if it had been typed.
    if (*character >= 32) console.Print(Text(1, static_cast<char>(*character)));
  }
  console.PrintLineEnd();
  return line;
}

}  // namespace

Text ReadLine(Console& console, std::size_t maxLength) {
  if (!console.Keys().IsTerminal()) return ReadPipedLine(console, maxLength);
  return LineEditor(console, maxLength).Run();
}

}  // namespace zem
