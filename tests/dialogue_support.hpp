#pragma once

// Shared by the tests of the file prompt and of the key entry: the texts the
// dialogues show, files on disk, and the checks of an enciphered result.

#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pty_harness.hpp"

namespace zem::test {

inline const std::string kFilePrompt = "Entrez le fichier à crypter: > ";
inline constexpr int kFilePromptRow = 14;
// The prompt is 31 characters wide, so the answer starts in column 32.
inline constexpr int kAnswerColumn = 32;
inline const std::string kKeyPrompt = "Entrez la clef: ";
inline constexpr int kKeyColumn = 17;
inline const std::string kNoKeyLine = "Erreur vous n'avez entré aucune clef...";
inline const std::string kRetryQuestion = "Entrer une nouvelle clef [O/N]? ";
// When standard input ends before a key was read.
inline const std::string kInputEndedLine = "Erreur: Fin de l'entrée, aucune clef n'a été lue";

// Rows 1 to 12 of the title screen, as the program draws them.
inline const std::vector<std::string> kTitleRows = {
    "                    ═════════╗  ╔════════  ╔╗       ╔╗",
    "                           ╔═╝  ║          ║╚╗     ╔╝║",
    "                         ╔═╝    ║          ║ ╚╗   ╔╝ ║",
    "                       ╔═╝      ╚══════    ║  ╚╗ ╔╝  ║",
    "                     ╔═╝        ╔══════    ║   ╚═╝   ║",
    "                    ╔╝          ║          ║         ║",
    "                    ╚═════════  ╚════════  ║         ║",
    "                             ...ZEM V4.0...",
    "",
    "ZEM 4.0 Programme de cryptage/decryptage (Aout 2001).",
    "Auteurs: les développeurs du projet ZEM.",
    "Site web: voir le fichier README du projet.",
};

// The keys of the harness as owning strings, for tables and concatenation.
namespace pressed {
inline const std::string kEnter{key::kEnter};
inline const std::string kBackspace{key::kBackspace};
inline const std::string kEscape{key::kEscape};
inline const std::string kTab{key::kTab};
inline const std::string kUp{key::kUp};
inline const std::string kDown{key::kDown};
inline const std::string kRight{key::kRight};
inline const std::string kLeft{key::kLeft};
inline const std::string kHome{key::kHome};
inline const std::string kEnd{key::kEnd};
inline const std::string kInsert{key::kInsert};
inline const std::string kDelete{key::kDelete};
inline const std::string kPageUp{key::kPageUp};
inline const std::string kPageDown{key::kPageDown};
}  // namespace pressed

// The normal pair, colour 7 on 0, is the terminal's own default pen.
inline constexpr Colour kGrey = Colour::Default();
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

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that no key and no text repeat in step with: 0 to 255 over and over.
inline std::string SampleContent(std::size_t length) {
  std::string content(length, '\0');
  for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<char>((i * 7 + 3) % 256);
  return content;
}

// The result holds original byte j XOR key byte j mod L XOR one constant
// byte, the same for every j. The constant is the build's and is found from
// byte 0; keys mixing letters with other bytes then tell their case apart.
inline void ExpectEncipheredWith(std::string_view original, std::string_view result, std::string_view key) {
  ASSERT_FALSE(key.empty());
  ASSERT_EQ(result.size(), original.size());
  ASSERT_GE(original.size(), key.size()) << "too short to prove every key byte";
  const auto byte = [](char c) { return static_cast<unsigned char>(c); };
  const unsigned char constant = byte(original[0]) ^ byte(result[0]) ^ byte(key[0]);
  int mismatches = 0;
  for (std::size_t j = 0; j < original.size() && mismatches < 5; ++j) {
    const unsigned char expected = byte(original[j]) ^ byte(key[j % key.size()]) ^ constant;
    if (byte(result[j]) != expected) {
      ++mismatches;
      ADD_FAILURE() << "byte " << j << " is " << int{byte(result[j])} << ", key byte " << j % key.size() << " ("
                    << int{byte(key[j % key.size()])} << ") gives " << int{expected};
    }
  }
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
