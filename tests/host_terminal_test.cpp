// The program in the user's own terminal: its colours, the rows it leaves in
// the scrollback, a shell prompt without a line end before it, and a stop and
// continue from the shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

constexpr Colour kGreen = Colour::Indexed(2);

// The parameters of every SGR sequence (ESC [ ... m) in the bytes.
std::vector<int> SgrParameters(const std::string& bytes) {
  std::vector<int> parameters;
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 2)) {
    std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || bytes[end] != 'm') continue;
    std::stringstream list(bytes.substr(at + 2, end - at - 2));
    std::string parameter;
    while (std::getline(list, parameter, ';')) parameters.push_back(parameter.empty() ? 0 : std::stoi(parameter));
  }
  return parameters;
}

class HostTerminalTest : public ::testing::Test {
 protected:
  PtySession& Run(std::vector<std::string> argv, Environment environment = {}, std::string screenBefore = "") {
    SessionOptions options;
    options.argv = std::move(argv);
    options.environment = std::move(environment);
    options.workingDirectory = dir_.Path();
    options.screenBefore = std::move(screenBefore);
    session_.emplace(options);
    return *session_;
  }

  bool AtFilePrompt(const std::string& typed) {
    return session_->WaitUntil([&](const VirtualTerminal& screen) {
      return screen.TrimmedRow(kFilePromptRow) == TrimTrailingBlanks(kFilePrompt + typed) &&
             CursorAt(screen, kFilePromptRow, kAnswerColumn + static_cast<int>(typed.size()));
    });
  }

  // The run that names the file in green: a directory that is not there.
  PtySession& MissingDirectoryAtThePrompt(Environment environment) {
    PtySession& session = Run({ZEM_BINARY}, std::move(environment));
    EXPECT_TRUE(AtFilePrompt("")) << session.Describe();
    EXPECT_TRUE(WaitForRawMode(session));
    EXPECT_TRUE(session.Type("absent/f.txt\r"));
    EXPECT_EQ(session.WaitForExit(), 76) << session.Describe();
    return session;
  }

  TempDir dir_;
  std::optional<PtySession> session_;
};

// Light or dark, the terminal's own colours serve for the normal pair: no
// grey foreground and no black background are ever set; green stays green.
TEST_F(HostTerminalTest, NormalColoursAreTheTerminalsOwnAndGreenIsAForegroundOnly) {
  WriteFile(dir_.Path() / "DONNEES.TXT", SampleContent(3000));
  PtySession& run = Run({ZEM_BINARY, "DONNEES.TXT", "1234"});
  ASSERT_EQ(run.WaitForExit(), 0) << run.Describe();
  PtySession& failed = MissingDirectoryAtThePrompt({});
  int greenCells = 0;
  int otherColours = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell cell = failed.Screen().CellAt(row, column);
      bool shown = cell.character != " ";
      greenCells += shown && cell.foreground == kGreen ? 1 : 0;
      otherColours += cell.background != Colour::Default() ||
                              (shown && cell.foreground != kGreen && cell.foreground != Colour::Default())
                          ? 1
                          : 0;
    }
  }
  EXPECT_EQ(otherColours, 0) << failed.Describe();
  EXPECT_EQ(greenCells, static_cast<int>(std::string("ABSENT/F.TXT").size())) << failed.Describe();
  for (const std::string& output : {run.Output(), failed.Output()}) {
    std::vector<int> parameters = SgrParameters(output);
    EXPECT_FALSE(parameters.empty());
    for (int parameter : parameters) {
      EXPECT_TRUE(parameter == 0 || parameter == 32 || parameter == 39) << "SGR " << parameter;
      if (parameter != 0 && parameter != 32 && parameter != 39) break;
    }
  }

  PtySession& plain = MissingDirectoryAtThePrompt({{"NO_COLOR", "1"}});
  std::vector<int> parameters = SgrParameters(plain.Output());
  EXPECT_EQ(std::count(parameters.begin(), parameters.end(), 0), static_cast<long>(parameters.size()));
  EXPECT_NE(plain.Screen().Text().find("ABSENT/F.TXT"), std::string::npos) << plain.Describe();
}

// The cursor's shape is given back as the terminal said it was.
TEST_F(HostTerminalTest, CursorStyleIsGivenBackAsFound) {
  PtySession& session = Run({ZEM_BINARY}, {}, "\x1b[6 q");
  ASSERT_TRUE(AtFilePrompt("")) << session.Describe();
  // The prompt's overwrite cursor, then the terminal's own again.
  EXPECT_TRUE(session.WaitUntil([](const VirtualTerminal& screen) { return screen.Shape() == CursorShape::Underline; }))
      << session.Describe();
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().Shape(), CursorShape::Bar);
  EXPECT_EQ(session.Output().find("\x1b[0 q"), std::string::npos);
  EXPECT_NE(session.Output().find("\x1b[6 q"), std::string::npos);
}

// Each "Mauvais Fichier..." starts the dialogue again on a screen cleared in
// place: only what the terminal showed before the program goes up, once.
TEST_F(HostTerminalTest, FilePromptRetriesPushOnlyTheEarlierRowsIntoTheScrollback) {
  PtySession& session = Run({ZEM_BINARY}, {}, "avant 1\r\navant 2\r\navant 3\r\n");
  for (int retry = 1; retry <= 3; ++retry) {
    ASSERT_TRUE(AtFilePrompt("")) << session.Describe();
    ASSERT_TRUE(WaitForRawMode(session));
    ASSERT_TRUE(session.Type("absent.txt\r"));
    ASSERT_TRUE(session.WaitUntil([&](const VirtualTerminal& screen) { return screen.BellCount() == retry; }))
        << session.Describe();
  }
  ASSERT_TRUE(AtFilePrompt("")) << session.Describe();
  ASSERT_TRUE(WaitForRawMode(session));
  ASSERT_TRUE(session.Send("\r"));
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().Scrollback(), (std::vector<std::string>{"avant 1", "avant 2", "avant 3"}))
      << session.Describe();
}

// A shell prompt left the cursor past column 1: the program starts on the
// next row and the shell's row stays as it was.
TEST_F(HostTerminalTest, StartPastColumnOneBeginsOnTheNextRow) {
  const std::string content = SampleContent(5000);
  WriteFile(dir_.Path() / "DONNEES.TXT", content);
  PtySession& session = Run({"sh", "-c", "printf '$ abc'; exec \"$0\" \"$@\"", ZEM_BINARY, "DONNEES.TXT", "1234"});
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(1), "$ abc") << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(2).rfind("Cryptage en cours: ", 0), 0u) << session.Describe();
  ExpectEncipheredWith(content, ReadFile(dir_.Path() / "DONNEES.TXT"), "1234");
}

// Ctrl+Z at the file prompt stops the program in a shell with job control;
// after fg the whole console is drawn again and typing goes on where it was.
TEST_F(HostTerminalTest, StopAndForegroundAtTheFilePromptRedrawsAndTypingGoesOn) {
  const std::string content = SampleContent(5000);
  WriteFile(dir_.Path() / "DONNEES.TXT", content);
  PtySession& shell =
      Run({"bash", "--norc", "--noprofile", "-i"}, {{"PS1", "$ "}, {"ZEM", ZEM_BINARY}, {"HISTFILE", "/dev/null"}});
  ASSERT_TRUE(shell.WaitUntil([](const VirtualTerminal& screen) {
    return screen.TrimmedRow(screen.CursorRow()) == "$" && screen.CursorColumn() == 3;
  })) << shell.Describe();
  ASSERT_TRUE(shell.Type("\"$ZEM\"\r"));
  ASSERT_TRUE(AtFilePrompt("")) << shell.Describe();
  ASSERT_TRUE(WaitForRawMode(shell));
  ASSERT_TRUE(shell.Type("DONN"));
  ASSERT_TRUE(AtFilePrompt("DONN")) << shell.Describe();

  ASSERT_TRUE(shell.Send(key::Ctrl('z')));
  ASSERT_TRUE(shell.WaitForScreenText("Stopped")) << shell.Describe();
  ASSERT_TRUE(shell.WaitForQuiet(std::chrono::milliseconds(200)));
  ASSERT_TRUE(shell.Type("fg\r"));
  ASSERT_TRUE(AtFilePrompt("DONN")) << shell.Describe();
  for (int row = 1; row <= static_cast<int>(kTitleRows.size()); ++row) {
    ExpectRowCells(shell.Screen(), row, kTitleRows[static_cast<std::size_t>(row - 1)]);
  }

  ASSERT_TRUE(shell.Type("EES.TXT"));
  ASSERT_TRUE(AtFilePrompt("DONNEES.TXT")) << shell.Describe();
  ASSERT_TRUE(shell.Type("\r"));
  ASSERT_TRUE(shell.WaitUntil([](const VirtualTerminal& screen) {
    return screen.Row(kFilePromptRow + 1).rfind(kKeyPrompt, 0) == 0 && CursorAt(screen, kFilePromptRow + 1, kKeyColumn);
  })) << shell.Describe();
  ASSERT_TRUE(WaitForRawMode(shell));
  ASSERT_TRUE(shell.Type("1234\r"));
  ASSERT_TRUE(shell.WaitUntil([](const VirtualTerminal& screen) {
    return screen.TrimmedRow(screen.CursorRow()) == "$";
  })) << shell.Describe();
  ExpectEncipheredWith(content, ReadFile(dir_.Path() / "DONNEES.TXT"), "1234");
  ASSERT_TRUE(shell.Type("exit\r"));
  EXPECT_TRUE(shell.WaitForExit().has_value()) << shell.Describe();
}

}  // namespace
}  // namespace zem::test
