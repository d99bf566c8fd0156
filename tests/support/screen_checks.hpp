#pragma once

// Checks of what the screen shows: cells with their characters and colours,
// rows, the cursor, and the terminal as the program gives it back.

#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "screen_reader.hpp"
#include "support/pty_session.hpp"

namespace zem::test {

// The normal pair, colour 7 on 0, is the terminal's own default pen; green is
// a foreground only.
inline constexpr Colour kGrey = Colour::Default();
inline constexpr Colour kGreen = Colour::Indexed(2);
inline constexpr Colour kBackground = Colour::Default();

// The characters of a UTF-8 text, one per cell.
inline std::vector<std::string> Utf8Cells(std::string_view text) {
  std::vector<std::string> cells;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = start + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    cells.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return cells;
}

inline std::size_t CellCount(std::string_view text) { return Utf8Cells(text).size(); }

// Every cell of the row: the text's characters, blanks after them, and every
// printed character in the normal pair, the terminal's own colours.
inline void ExpectRowCells(const VirtualTerminal& screen, int row, std::string_view text) {
  const std::vector<std::string> cells = Utf8Cells(text);
  ASSERT_LE(cells.size(), static_cast<std::size_t>(kColumns));
  for (int column = 1; column <= kColumns; ++column) {
    const std::size_t index = static_cast<std::size_t>(column - 1);
    const std::string expected = index < cells.size() ? cells[index] : " ";
    const Cell cell = screen.CellAt(row, column);
    EXPECT_EQ(cell.character, expected) << "row " << row << " column " << column;
    if (expected != " ") {
      EXPECT_EQ(cell.foreground, kGrey) << "row " << row << " column " << column;
      EXPECT_EQ(cell.background, kBackground) << "row " << row << " column " << column;
    }
  }
}

inline int CountOnScreen(const VirtualTerminal& screen, std::string_view character) {
  int count = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (screen.CellAt(row, column).character == character) ++count;
    }
  }
  return count;
}

inline bool CursorAt(const VirtualTerminal& screen, int row, int column) {
  return screen.CursorRow() == row && screen.CursorColumn() == column;
}

// A run of text printed in one colour, as it must stand in the cells.
struct Piece {
  std::string text;  // UTF-8, one character per cell
  Colour colour;
};

// The pieces stand in order from column `column` of `row`, each character in
// its colour on the default background; every cell after them on the row is
// blank.
inline void ExpectRowFrom(const VirtualTerminal& screen, int row, int column, const std::vector<Piece>& pieces) {
  int at = column;
  for (const Piece& piece : pieces) {
    for (const std::string& character : Utf8Cells(piece.text)) {
      ASSERT_LE(at, kColumns) << "row " << row << " overflows\n" << screen.Dump();
      const Cell cell = screen.CellAt(row, at);
      EXPECT_EQ(cell.character, character) << "row " << row << " column " << at << "\n" << screen.Dump();
      // A blank shows no colour, and the renderer may skip it.
      if (character != " ") {
        EXPECT_EQ(cell.foreground, piece.colour) << "'" << character << "' at row " << row << " column " << at;
        EXPECT_EQ(cell.background, kBackground) << "'" << character << "' at row " << row << " column " << at;
      }
      ++at;
    }
  }
  for (; at <= kColumns; ++at) {
    EXPECT_EQ(screen.CellAt(row, at).character, " ") << "row " << row << " column " << at << "\n" << screen.Dump();
  }
}

inline void ExpectRow(const VirtualTerminal& screen, int row, const std::vector<Piece>& pieces) {
  ExpectRowFrom(screen, row, 1, pieces);
}

inline void ExpectBlankRow(const VirtualTerminal& screen, int row) { ExpectRow(screen, row, {}); }

inline void ExpectCursorAt(const VirtualTerminal& screen, int row, int column) {
  EXPECT_EQ(screen.CursorRow(), row) << screen.Dump();
  EXPECT_EQ(screen.CursorColumn(), column) << screen.Dump();
}

// Cursor visible, colours reset and the line discipline back in its cooked
// modes, as the program found them.
inline void ExpectTerminalGivenBack(const PtySession& session) {
  EXPECT_TRUE(session.Screen().CursorVisible()) << session.Describe();
  EXPECT_TRUE(session.Screen().CurrentPen().IsDefault()) << "pen " << session.Screen().CurrentPen().foreground;
  const termios modes = session.SlaveTermios();
  EXPECT_NE(modes.c_lflag & ICANON, 0U);
  EXPECT_NE(modes.c_lflag & ECHO, 0U);
  EXPECT_NE(modes.c_lflag & ISIG, 0U);
  EXPECT_NE(modes.c_iflag & ICRNL, 0U);
}

// The program reads keys in raw mode: keystrokes sent before it entered it
// would be echoed and turned by the line discipline.
inline bool WaitForRawMode(PtySession& session) {
  return session.WaitUntil([&](const VirtualTerminal&) { return (session.SlaveTermios().c_lflag & ICANON) == 0; });
}

inline bool LineModeGivenBack(const PtySession& session) {
  const termios modes = session.SlaveTermios();
  return (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ISIG) != 0;
}

// The screen as it stood once the program had written the first `length`
// bytes of its output, for states that last too short to be caught live.
inline std::unique_ptr<VirtualTerminal> ScreenAfter(const PtySession& session, std::size_t length) {
  auto screen = std::make_unique<VirtualTerminal>();
  screen->Feed(std::string_view(session.Output()).substr(0, length));
  return screen;
}

// Waits for a condition on something other than the screen (a file, a
// process), pumping the session's output meanwhile.
inline bool PollUntil(PtySession& session, const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = kDefaultTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    session.WaitUntil([](const VirtualTerminal&) { return false; }, std::chrono::milliseconds{2});
  }
}

// CPU time (user plus system) that a running process has used, in clock ticks.
inline long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields counted here follow its ')'.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // State is field 3 of the file; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) stime = std::stol(field);
  }
  return utime + stime;
}

}  // namespace zem::test
