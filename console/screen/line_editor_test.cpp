/*
 * Runs ReadLine against a ScriptedConsole and compares the returned line with what the console
 * then shows: row text, cursor, cursor shape and bell count. The whole input is queued before
 * ReadLine is called, because the call goes on reading until a line end, a break or the end of the
 * script. A console built with no argument plays a terminal fed by Type; one built with false
 * reads the bytes given to Pipe. Table cases build a new console each time, so rows and bell
 * counts start afresh.
 */
#include "console/screen/line_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen/run_end.hpp"
#include "failure/failure_codes.hpp"
#include "support/scripted_console.hpp"

namespace zem {
namespace {

using test::ScriptedConsole;
namespace key = test::key;

// A marker in a key list, not text to type: Script turns it into Pause(). It follows Escape in the
// tables, since terminals also begin their arrow key sequences with that byte and the next
// character could be taken for part of one.
const std::string kPause = "pause";

// What the row shows: the blanks that erased characters are left out.
std::string Shown(const ScriptedConsole& scripted, int row) {
  // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased. Leading blanks stay.
  std::string text = scripted.RowText(row);
  return text.erase(text.find_last_not_of(' ') + 1);
}

void Script(ScriptedConsole& scripted, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (key == kPause) {
      scripted.terminal.Pause();
    } else {
      scripted.terminal.Type(key);
    }
  }
}

TEST(LineEditorTest, EditingKeysChangeTheLineAsShown) {
  const std::string left(key::kLeft);
  const std::string right(key::kRight);
  const std::string home(key::kHome);
  const std::string end(key::kEnd);
  const std::string backspace(key::kBackspace);
  const std::string del(key::kDelete);
  const std::string insert(key::kInsert);
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    Text line;
  };
  // Two Lefts after "abc" put the cursor on b: X replaces it in overwrite (aXc) and pushes it
  // right after Insert (aXbc). The e acute arrives as two UTF-8 bytes but is one character of the
  // line, 0x82 in code page 437.
  const std::vector<Case> cases = {
      {"characters", {"a", "b", "c"}, "abc"},
      {"a line starts in overwrite", {"a", "b", "c", left, left, "X"}, "aXc"},
      {"Insert inserts", {"a", "b", "c", left, left, insert, "X"}, "aXbc"},
      {"Insert twice overwrites again", {"a", "b", left, insert, insert, "X"}, "aX"},
      {"Home", {"a", "b", "c", home, "Z"}, "Zbc"},
      {"End", {"a", "b", "c", home, end, "d"}, "abcd"},
      {"Right stops at the end", {"a", "b", left, right, right, right, "c"}, "abc"},
      {"Left stops at the start", {"a", left, left, insert, "b"}, "ba"},
      {"Backspace at the end", {"a", "b", "c", backspace}, "ab"},
      {"Backspace inside", {"a", "b", "c", left, backspace}, "ac"},
      {"Backspace at the start", {"a", "b", home, backspace}, "ab"},
      {"Delete", {"a", "b", "c", home, del}, "bc"},
      {"Delete at the end", {"a", "b", del}, "ab"},
      {"Escape starts over", {"a", "b", "c", std::string(key::kEscape), kPause, "d"}, "d"},
      {"other keys are ignored",
       {"a", std::string(key::kUp), std::string(key::Function(1)), std::string(key::kTab), "b"},
       "ab"},
      {"e acute", {"\xC3\xA9"}, "\x82"},
  };
  for (const Case& c : cases) {
    ScriptedConsole scripted;
    // The prompt fills columns 1 and 2, so the line starts in column 3. Home, Left and Backspace
    // must stop there, and the row check below shows that the prompt survives.
    scripted.console.Print("> ");
    Script(scripted, c.keys);
    scripted.terminal.Type(key::kEnter);
    EXPECT_EQ(ReadLine(scripted.console, 255), c.line) << c.name;
    EXPECT_EQ(Shown(scripted, 1), "> " + c.line) << c.name;
    EXPECT_EQ(scripted.console.Row(), 2) << c.name;
    EXPECT_EQ(scripted.console.Column(), 1) << c.name;
    EXPECT_EQ(scripted.console.Model().BellCount(), 0u) << c.name;
  }
}

// No Enter is scripted, so ReadLine leaves by ScriptEnded and the cursor stays where the last key
// put it. With the line starting in column 3, three characters lead to column 6, one Left to 5,
// and Home or Escape back to 3.
TEST(LineEditorTest, CursorFollowsTheEditingKeys) {
  struct Case {
    std::vector<std::string> keys;
    int column;
    CursorShape shape;
  };
  const CursorShape overwrite{7, 7};
  const CursorShape insert{3, 7};
  const Case cases[] = {
      {{"a", "b", "c"}, 6, overwrite},
      {{"a", "b", "c", std::string(key::kHome)}, 3, overwrite},
      {{"a", "b", "c", std::string(key::kLeft), std::string(key::kInsert)}, 5, insert},
      {{"a", "b", "c", std::string(key::kEscape), kPause}, 3, overwrite},
  };
  for (const Case& c : cases) {
    ScriptedConsole scripted;
    scripted.console.Print("> ");
    Script(scripted, c.keys);
    EXPECT_THROW(ReadLine(scripted.console, 255), test::ScriptEnded);
    EXPECT_EQ(scripted.console.Column(), c.column) << c.keys.size();
    EXPECT_EQ(scripted.console.Model().Shape(), c.shape) << c.keys.size();
  }
}

TEST(LineEditorTest, FullLineRingsTheBellAndKeepsEditing) {
  ScriptedConsole scripted;
  // With room for three, "d" is refused with a bell. X then overwrites the c under the cursor,
  // which adds no length and so rings nothing.
  Script(scripted, {"a", "b", "c", "d", std::string(key::kLeft), "X", std::string(key::kEnter)});
  EXPECT_EQ(ReadLine(scripted.console, 3), "abX");
  EXPECT_EQ(scripted.console.Model().BellCount(), 1u);
}

TEST(LineEditorTest, LongLineRunsOnOverRowsAndEditsAcrossThem) {
  ScriptedConsole scripted;
  // Columns 75 to 80 take six of the ten characters and the other four wrap. Home therefore has to
  // go back up a row, and Delete has to pull a character back over the row edge, leaving six and
  // three.
  scripted.console.Move(24, 75);
  const std::string typed(10, 'w');
  for (char c : typed) scripted.terminal.Type(std::string(1, c));
  Script(scripted, {std::string(key::kHome), std::string(key::kDelete), std::string(key::kEnter)});
  EXPECT_EQ(ReadLine(scripted.console, 255), std::string(9, 'w'));
  // The print area scrolled when the line ran past column 80 of row 24; the
  // line end leaves the cursor below it, to scroll at the next print.
  EXPECT_EQ(Shown(scripted, 23), std::string(74, ' ') + std::string(6, 'w'));
  EXPECT_EQ(Shown(scripted, 24), std::string(3, 'w'));
  EXPECT_EQ(scripted.console.Row(), 24);
  EXPECT_EQ(scripted.console.Column(), 1);
}

TEST(LineEditorTest, CtrlCPrintsBreakAndEndsTheRun) {
  ScriptedConsole scripted;
  Script(scripted, {"a", "\x03"});
  try {
    ReadLine(scripted.console, 255);
    // A normal return would skip the catch block and pass unnoticed without this.
    ADD_FAILURE() << "returned";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitStatus, 0);
  }
  EXPECT_EQ(scripted.RowText(1), "a*Break*");
  EXPECT_EQ(scripted.terminal.Breaks(), 0);
}

TEST(LineEditorTest, CtrlZStopsTheJobAndTheLineGoesOn) {
  ScriptedConsole scripted;
  // 0x1A must not become part of the line, and the "a" typed before the stop must still be there
  // after it.
  Script(scripted, {"a", "\x1A", "b", std::string(key::kEnter)});
  EXPECT_EQ(ReadLine(scripted.console, 255), "ab");
  EXPECT_EQ(scripted.terminal.Stops(), 1);
  EXPECT_FALSE(scripted.terminal.RawMode());
}

TEST(LineEditorTest, PipedLineIsShownAsTyped) {
  struct Case {
    const char* input;
    std::size_t maxLength;
    Text line;
    const char* shown;
    std::uint64_t bells;
  };
  // A tab is kept in the line but takes no cell on the row, and the CR before a line feed is
  // dropped. With a limit of 4, "abcdef" loses e and f, one bell for each.
  for (Case c : {Case{"name.txt\n", 255, "name.txt", "name.txt", 0}, Case{"a\tb\r\n", 255, "a\tb", "ab", 0},
                 Case{"abcdef\n", 4, "abcd", "abcd", 2}, Case{"\n", 255, "", "", 0}}) {
    ScriptedConsole scripted(false);
    scripted.terminal.Pipe(c.input);
    EXPECT_EQ(ReadLine(scripted.console, c.maxLength), c.line) << c.input;
    EXPECT_EQ(scripted.RowText(1), c.shown) << c.input;
    EXPECT_EQ(scripted.console.Model().BellCount(), c.bells) << c.input;
    EXPECT_EQ(scripted.console.Row(), 2) << c.input;
  }
}

TEST(LineEditorTest, InputThatEndsInsideTheLineIsFailure62) {
  for (const char* input : {"", "partial"}) {
    ScriptedConsole scripted(false);
    scripted.terminal.Pipe(input);
    // The same input is tried on a terminal that goes away and on a pipe that runs out. In both,
    // "partial" must be given up as a failure, not returned as a short line.
    ScriptedConsole gone;
    gone.terminal.Type(input);
    gone.terminal.GoAway();
    try {
      ReadLine(gone.console, 255);
      ADD_FAILURE() << '"' << input << "\" returned on a terminal";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), kInputPastEnd);
    }
    try {
      ReadLine(scripted.console, 255);
      ADD_FAILURE() << '"' << input << "\" returned";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), kInputPastEnd);
    }
  }
}

}  // namespace
}  // namespace zem
