/*
 * Tests TextConsole with no terminal behind it: each case builds a console at a chosen start,
 * prints or moves, and reads back cells, cursor and counters. Most cases turn on edges, such as
 * column 80, rows 24 and 25, and the limits of lengths and coordinates. The cursor is read in two
 * ways that differ while a wrap is pending: Row() and Column() give the place of the next
 * character, the CursorCell readings the cell last written.
 */
#include "console/screen/text_console.hpp"

#include <gtest/gtest.h>

#include <string>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// The row without its trailing blanks, so printed blanks at the end can't be told from untouched
// cells. On a blank row find_last_not_of gives npos, npos + 1 wraps round to 0, and the text is
// empty.
std::string RowText(const TextConsole& console, int row) {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) text += static_cast<char>(console.At(row, column).character);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The do-while makes both checks one statement, so the macro can stand wherever a single statement
// may.
#define EXPECT_CURSOR(console, r, c)    \
  do {                                  \
    EXPECT_EQ((console).Row(), (r));    \
    EXPECT_EQ((console).Column(), (c)); \
  } while (false)

TEST(TextConsoleTest, EightyCharactersThenLineEndLeaveNoEmptyRow) {
  TextConsole console(3, 1);
  console.Print(std::string(80, 'x'));
  EXPECT_TRUE(console.WaitingToWrap());
  EXPECT_EQ(console.CursorCellColumn(), 80);
  // The line end uses up the pending wrap: one move down, so "y" lands on row 4 and not on row 5.
  console.PrintLineEnd();
  console.Print("y");
  EXPECT_EQ(RowText(console, 3), std::string(80, 'x'));
  EXPECT_EQ(RowText(console, 4), "y");
}

TEST(TextConsoleTest, CharacterAfterColumnEightyGoesToNextRow) {
  TextConsole console(3, 80);
  console.Print("a");
  console.Print("b");
  EXPECT_EQ(console.At(3, 80).character, 'a');
  EXPECT_EQ(console.At(4, 1).character, 'b');
  EXPECT_CURSOR(console, 4, 2);
}

TEST(TextConsoleTest, ReadsWhileWaitingToWrapGiveTheNextRowAndColumnOne) {
  struct Case {
    int startRow;
    int expectedRow;
  };
  // Below row 24 there is nowhere to wrap to: row 24 will scroll and row 25 goes back up, so both
  // read 24.
  for (Case c : {Case{5, 6}, Case{24, 24}, Case{25, 24}}) {
    TextConsole console(1, 1);
    console.Move(c.startRow, 80);
    console.Print("z");
    EXPECT_TRUE(console.WaitingToWrap());
    EXPECT_CURSOR(console, c.expectedRow, 1);
  }
}

TEST(TextConsoleTest, PieceThatDoesNotFitStartsOnTheNextRow) {
  TextConsole console(2, 76);
  console.Print("123456");  // six characters, five columns left
  // The line end comes before the first character is written, so nothing of the piece is left on
  // row 2.
  EXPECT_EQ(RowText(console, 2), "");
  EXPECT_EQ(RowText(console, 3), "123456");
  console.Move(4, 76);
  console.Print("12345");  // exactly fits
  EXPECT_EQ(console.At(4, 80).character, '5');
}

TEST(TextConsoleTest, PieceLongerThanARowRunsOnFromColumnOneOrAfterALineEnd) {
  TextConsole console(2, 1);
  console.Print(std::string(100, 'a'));
  EXPECT_EQ(RowText(console, 2), std::string(80, 'a'));
  EXPECT_EQ(RowText(console, 3), std::string(20, 'a'));
  // 60 cells are left on row 3, fewer than 90, so a line end comes first; the piece then fills row
  // 4 and puts its last 10 characters on row 5.
  console.Print(std::string(90, 'b'));  // does not fit after column 21
  EXPECT_EQ(RowText(console, 3), std::string(20, 'a'));
  EXPECT_EQ(RowText(console, 4), std::string(80, 'b'));
  EXPECT_EQ(RowText(console, 5), std::string(10, 'b'));
}

TEST(TextConsoleTest, EmptyTextAlwaysFits) {
  TextConsole console(2, 80);
  console.Print("x");
  // With no character to put, the pending wrap is not carried out and the cursor stays in its cell
  // on row 2.
  console.Print("");
  EXPECT_TRUE(console.WaitingToWrap());
  EXPECT_EQ(console.CursorCellRow(), 2);
}

TEST(TextConsoleTest, NumberIsOnePieceWithItsSignAndTrailingBlank) {
  TextConsole console(2, 77);
  console.PrintNumber(std::int64_t{123});  // " 123 " is five characters, four columns left
  EXPECT_EQ(RowText(console, 3), " 123");
  // RowText drops the trailing blank, but the cursor shows it was printed: five cells, so column 6
  // is next.
  EXPECT_CURSOR(console, 3, 6);
}

TEST(TextConsoleTest, LineEndOnRowTwentyFourScrollsThePrintAreaOnly) {
  TextConsole console(1, 1);
  console.Print("top");
  console.Move(2, 1);
  console.Print("second");
  console.Move(25, 1);
  console.Print("status");
  // Set before the scroll, because the row blanked at the bottom takes the colour current at that
  // moment.
  console.SetColour(kGreen);
  console.Move(24, 1);
  console.Print("bottom");
  console.PrintLineEnd();
  EXPECT_EQ(console.ScrollCount(), 1u);
  EXPECT_EQ(RowText(console, 1), "second");
  EXPECT_EQ(RowText(console, 23), "bottom");
  EXPECT_EQ(RowText(console, 24), "");
  EXPECT_EQ(console.At(24, 1).colour, kGreen);
  EXPECT_EQ(RowText(console, 25), "status");
  EXPECT_CURSOR(console, 24, 1);
}

TEST(TextConsoleTest, LineEndFromRowTwentyFiveGoesToRowTwentyFour) {
  TextConsole console(1, 1);
  console.Move(25, 10);
  console.PrintLineEnd();
  EXPECT_CURSOR(console, 24, 1);
  EXPECT_EQ(console.ScrollCount(), 0u);
}

TEST(TextConsoleTest, StartOnRowTwentyFiveScrollsOnceAtTheFirstScreenOperation) {
  TextConsole console(25, 1);
  EXPECT_CURSOR(console, 24, 1);
  // The scroll is still owed here: the cursor already reads row 24, but nothing has moved until
  // the first Print.
  EXPECT_EQ(console.ScrollCount(), 0u);
  console.Print("a");
  EXPECT_EQ(console.ScrollCount(), 1u);
  console.Print("b");
  EXPECT_EQ(console.ScrollCount(), 1u);
  EXPECT_EQ(RowText(console, 24), "ab");
}

TEST(TextConsoleTest, MoveKeepsAnOmittedCoordinate) {
  TextConsole console(1, 1);
  console.Move(7, 33);
  console.Move(std::nullopt, 20);
  EXPECT_CURSOR(console, 7, 20);
  console.Move(9, std::nullopt);
  EXPECT_CURSOR(console, 9, 20);
}

TEST(TextConsoleTest, MoveOutsideTheScreenIsFailureFive) {
  struct Case {
    std::optional<int> row;
    std::optional<int> column;
  };
  // The cases lie just outside each limit, and the last two leave one coordinate out, so the other
  // must be checked by itself.
  for (Case c : {Case{0, 1}, Case{26, 1}, Case{1, 0}, Case{1, 81}, Case{std::nullopt, 81}, Case{-1, std::nullopt}}) {
    TextConsole console(1, 1);
    try {
      console.Move(c.row, c.column);
      // ADD_FAILURE records the failure and lets the loop go on to the remaining cases, where FAIL
      // would leave the test.
      ADD_FAILURE() << "no failure for " << c.row.value_or(0) << "," << c.column.value_or(0);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), kIllegalFunctionCall);
    }
  }
}

TEST(TextConsoleTest, TextLongerThanAnyTextIsFailureFive) {
  TextConsole console(1, 1);
  // The longest text allowed passes: it fills 409 rows and 47 cells of the next, scrolling on the
  // way. One byte more is refused.
  console.Print(std::string(32767, 'a'));
  try {
    console.Print(std::string(32768, 'a'));
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), kIllegalFunctionCall);
  }
}

TEST(TextConsoleTest, CursorShapeIsReprogrammedOnlyWhenItDiffers) {
  TextConsole console(1, 1);
  console.ShowCursor(5, 5);
  console.ShowCursor(5, 5);
  console.HideCursor();
  EXPECT_FALSE(console.CursorVisible());
  console.ShowCursor(5, 5);
  EXPECT_TRUE(console.CursorVisible());
  // The first call counts, since 5,5 differs from the initial 6,7; the repeat and the showing
  // after HideCursor keep the same shape and add nothing.
  EXPECT_EQ(console.ShapeChanges(), 1u);
  console.ShowCursor(0, 7);
  EXPECT_EQ(console.ShapeChanges(), 2u);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(console.Shape(), (CursorShape{0, 7}));
}

TEST(TextConsoleTest, ClearBlanksAllRowsInTheCurrentColourAndHomesTheCursor) {
  TextConsole console(10, 10);
  console.Print("text");
  console.Move(25, 1);
  console.Print("last");
  console.SetColour(kGreen);
  console.Clear();
  // Row 25 is blanked as well, though a scroll leaves it alone.
  for (int row = 1; row <= kRows; ++row) EXPECT_EQ(RowText(console, row), "");
  EXPECT_EQ(console.At(25, 80).colour, kGreen);
  EXPECT_CURSOR(console, 1, 1);
}

TEST(TextConsoleTest, CellsKeepTheColourTheyWerePrintedIn) {
  TextConsole console(1, 1);
  console.Print("a");
  console.SetColour(kGreen);
  console.Print("b");
  EXPECT_EQ(console.At(1, 1).colour, kGrey);
  EXPECT_EQ(console.At(1, 2).colour, kGreen);
}

}  // namespace
}  // namespace zem
