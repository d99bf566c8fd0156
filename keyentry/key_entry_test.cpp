/*
 * Feeds scripted keystrokes or piped bytes to the masked key field and to the question asked after
 * an empty key, then compares the returned text with the screen model. A test queues its whole
 * input first and calls the entry function afterwards, because that call reads on until Enter or
 * until the input runs out. Running out is itself used as a stop: it surfaces as ScriptEnded on a
 * scripted terminal and as RunEnd with status 1 when AskKey reads a pipe. The screen checks matter
 * as much as the text, since echo, erasing and wrapping have to agree with what is kept.
 */
#include "keyentry/key_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen/run_end.hpp"
#include "support/scripted_console.hpp"

namespace zem {
namespace {

using test::ScriptedConsole;
namespace key = test::key;

// Sixteen cells wide, so from column 1 the first echo lands in column 17 and the 64th in column
// 80. The right-edge tests depend on that width.
const Text kPrompt = "Entrez la clef: ";

Text Masked(ScriptedConsole& scripted, int maxLength = 255) {
  return MaskedInput(scripted.console, kPrompt, "*", 1, maxLength);
}

TEST(MaskedInputTest, EachKindOfKeystrokeIsKeptOrIgnoredByItsCode) {
  struct Case {
    const char* name;
    std::string typed;  // bytes as a terminal sends them, one keystroke
    Text kept;          // what the field keeps of it
  };
  // The two bytes C3 A9 come back as the single byte 82, so one star is expected for them. Folding
  // leaves that byte alone: the small e acute does not become its capital, 90.
  const std::vector<Case> cases = {
      {"small letter, as a capital", "q", "Q"},
      {"capital", "Q", "Q"},
      {"digit", "7", "7"},
      {"blank", " ", " "},
      {"e acute, code 130 as typed", "\xC3\xA9", "\x82"},
      {"Ctrl+N", "\x0E", "\x0E"},
      {"Ctrl+Z", "\x1A", "\x1A"},
      {"code 28", "\x1C", "\x1C"},
      {"code 127 is Backspace from a terminal", "\x7F", ""},
      {"Ctrl+A", "\x01", ""},
      {"Ctrl+G", "\x07", ""},
      {"Tab", "\t", ""},
      {"Ctrl+J", "\n", ""},
      {"Ctrl+L", "\x0C", ""},
      {"Up", std::string(key::kUp), ""},
      {"Left", std::string(key::kLeft), ""},
      {"F1", std::string(key::Function(1)), ""},
      {"Delete", std::string(key::kDelete), ""},
  };
  for (const Case& c : cases) {
    ScriptedConsole scripted;
    scripted.terminal.Type(c.typed);
    scripted.terminal.Type(key::kEnter);
    EXPECT_EQ(Masked(scripted), c.kept) << c.name;
    // For an ignored keystroke kept is empty, so the row must hold the bare prompt: nothing was
    // echoed.
    EXPECT_EQ(scripted.RowText(1), kPrompt + Text(c.kept.size(), '*')) << c.name;
    EXPECT_EQ(scripted.console.Row(), 2) << c.name;
    EXPECT_EQ(scripted.console.Column(), 1) << c.name;
  }
}

TEST(MaskedInputTest, EscapeIsAKeyCharacter) {
  ScriptedConsole scripted;
  scripted.terminal.Type(key::kEscape);
  // Separates the lone Escape from the Enter behind it; terminals also send an escape byte as the
  // start of longer key sequences.
  scripted.terminal.Pause();
  scripted.terminal.Type(key::kEnter);
  EXPECT_EQ(Masked(scripted), "\x1B");
  EXPECT_EQ(scripted.RowText(1), kPrompt + "*");
}

TEST(MaskedInputTest, WorkedExampleBackspaceFreesTheLastCell) {
  ScriptedConsole scripted;
  scripted.console.Move(10, 1);
  for (const char* key : {"a", "b"}) scripted.terminal.Type(key);
  scripted.terminal.Type(key::kBackspace);
  scripted.terminal.Type("c");
  scripted.terminal.Type(key::kEnter);
  EXPECT_EQ(Masked(scripted), "AC");
  // The star of "b" is erased and its cell taken by the echo of "c", so three letters and one
  // Backspace leave two stars.
  EXPECT_EQ(scripted.RowText(10), kPrompt + "**");
  EXPECT_EQ(scripted.console.Row(), 11);
  EXPECT_EQ(scripted.console.Column(), 1);
  EXPECT_TRUE(scripted.console.Model().CursorVisible());
  EXPECT_EQ(scripted.console.Model().Shape(), (CursorShape{5, 5}));
}

TEST(MaskedInputTest, BackspaceOnAnEmptyFieldChangesNothing) {
  ScriptedConsole scripted;
  scripted.console.Move(3, 1);
  // Text in the row above the field would show damage if an erase on an empty field moved back
  // past the prompt.
  scripted.console.Print("xy");
  scripted.console.PrintLineEnd();
  for (int i = 0; i < 3; ++i) scripted.terminal.Type(key::kBackspace);
  scripted.terminal.Type("k");
  scripted.terminal.Type(key::kEnter);
  EXPECT_EQ(Masked(scripted), "K");
  EXPECT_EQ(scripted.RowText(3), "xy");
  EXPECT_EQ(scripted.RowText(4), kPrompt + "*");
}

TEST(MaskedInputTest, FullFieldIgnoresCharactersUntilABackspaceFreesAPlace) {
  ScriptedConsole scripted;
  // With room for 255, the 256th "z" is dropped. Backspace leaves 254, "y" fills the place again
  // and "x" is dropped in turn, giving 254 "Z" and one "Y".
  for (int i = 0; i < 256; ++i) scripted.terminal.Type("z");
  scripted.terminal.Type(key::kBackspace);
  scripted.terminal.Type("y");
  scripted.terminal.Type("x");
  scripted.terminal.Type(key::kEnter);
  Text key = Masked(scripted);
  EXPECT_EQ(key, Text(254, 'Z') + "Y");
  // The prompt and 255 echoes fill three rows and 31 cells of a fourth.
  EXPECT_EQ(scripted.RowText(4), Text(16 + 255 - 240, '*'));
  EXPECT_EQ(scripted.console.Row(), 5);
}

TEST(MaskedInputTest, WorkedExampleAtTheRightEdgeEndsWithTheLastCellsBlank) {
  ScriptedConsole scripted;
  scripted.console.Move(10, 1);
  // Prompt and echoes take 16 + 65 = 81 cells, so the last star stands in row 11, column 1. Three
  // erasures blank that cell, then columns 80 and 79 of row 10, and Enter moves from row 10 to row
  // 11.
  for (int i = 0; i < 65; ++i) scripted.terminal.Type("m");
  for (int i = 0; i < 3; ++i) scripted.terminal.Type(key::kBackspace);
  scripted.terminal.Type(key::kEnter);
  EXPECT_EQ(Masked(scripted), Text(62, 'M'));
  // The erased echoes are blanks printed over them.
  EXPECT_EQ(scripted.RowText(10), kPrompt + Text(62, '*') + "  ");
  EXPECT_EQ(scripted.RowText(11), " ");
  EXPECT_EQ(scripted.console.Row(), 11);
  EXPECT_EQ(scripted.console.Column(), 1);
}

TEST(MaskedInputTest, RightEdgeCursorAfterEachKeystroke) {
  // Echo 64 lands in column 80 and waits to wrap; echo 65 is in row 11.
  struct Case {
    int characters;
    int backspaces;
    int row;
    int column;
    bool waiting;
  };
  // The first and fourth cases share row 10, column 80 and differ in the wrap flag: printing into
  // the last cell leaves a wrap pending, while stepping back onto it must not.
  for (Case c : {Case{64, 0, 10, 80, true}, Case{65, 0, 11, 2, false}, Case{65, 1, 11, 1, false},
                 Case{65, 2, 10, 80, false}, Case{65, 3, 10, 79, false}}) {
    ScriptedConsole scripted;
    scripted.console.Move(10, 1);
    for (int i = 0; i < c.characters; ++i) scripted.terminal.Type("m");
    for (int i = 0; i < c.backspaces; ++i) scripted.terminal.Type(key::kBackspace);
    // Ending the script stops the entry where it stands.
    EXPECT_THROW(Masked(scripted), test::ScriptEnded);
    const TextConsole& model = scripted.console.Model();
    EXPECT_EQ(model.CursorCellRow(), c.row) << c.characters << " " << c.backspaces;
    EXPECT_EQ(model.CursorCellColumn(), c.column) << c.characters << " " << c.backspaces;
    EXPECT_EQ(model.WaitingToWrap(), c.waiting) << c.characters << " " << c.backspaces;
  }
}

TEST(MaskedInputTest, BackspaceAfterAnEchoInColumnEightyOfTheBottomRow) {
  ScriptedConsole scripted;
  // In the bottom row a wrap would have to scroll, so finding the stars still in row 24 shows that
  // the erase did not wrap.
  scripted.console.Move(24, 1);
  for (int i = 0; i < 64; ++i) scripted.terminal.Type("m");
  scripted.terminal.Type(key::kBackspace);
  EXPECT_THROW(Masked(scripted), test::ScriptEnded);
  const TextConsole& model = scripted.console.Model();
  EXPECT_EQ(model.At(24, 80).character, ' ');
  EXPECT_EQ(model.At(24, 79).character, '*');
  EXPECT_EQ(model.CursorCellRow(), 24);
  EXPECT_EQ(model.CursorCellColumn(), 80);
  EXPECT_FALSE(model.WaitingToWrap());
}

TEST(MaskedInputTest, PipedCharactersUpToTheCarriageReturn) {
  ScriptedConsole scripted(false);
  scripted.terminal.Pipe("abc\r\nrest");
  EXPECT_EQ(Masked(scripted), "ABC");
  // The line feed after the carriage return is left unread.
  EXPECT_EQ(scripted.terminal.ReadByte(), '\n');
}

TEST(AskKeyTest, RetryQuestionTakesOnlySmallOAndN) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // after the first, empty, entry
    bool givesUp;
    Text key;
  };
  const Case cases[] = {
      {"o asks again", {"o", "k", std::string(key::kEnter)}, false, "K"},
      {"O, N and others are ignored",
       {"O", "N", "x", std::string(key::Function(1)), "o", "k", std::string(key::kEnter)},
       false,
       "K"},
      {"n ends the run", {"N", "n"}, true, ""},
  };
  for (const Case& c : cases) {
    ScriptedConsole scripted;
    // An empty first entry is what brings up the retry question.
    scripted.terminal.Type(key::kEnter);
    for (const std::string& key : c.keys) scripted.terminal.Type(key);
    Text key;
    if (c.givesUp) {
      // Giving up leaves AskKey by an exception, so a plain return has to be reported as a failure
      // here.
      try {
        AskKey(scripted.console, key);
        ADD_FAILURE() << c.name << ": returned";
      } catch (const RunEnd& end) {
        EXPECT_EQ(end.exitStatus, 0) << c.name;
      }
    } else {
      AskKey(scripted.console, key);
      EXPECT_EQ(key, c.key) << c.name;
    }
    EXPECT_EQ(scripted.RowText(1), kPrompt) << c.name;
    EXPECT_EQ(scripted.RowText(2), "Erreur vous n'avez entr\x82 aucune clef...") << c.name;
    EXPECT_EQ(scripted.RowText(3), "") << c.name;
    // The accepted answer alone is echoed, once.
    EXPECT_EQ(scripted.RowText(4), Text("Entrer une nouvelle clef [O/N]? ") + (c.givesUp ? "n" : "o")) << c.name;
    EXPECT_EQ(scripted.RowText(5), c.givesUp ? "" : kPrompt + "*") << c.name;
  }
}

TEST(AskKeyTest, PipedInputThatEndsIsNoGivingUp) {
  // "ab" has no carriage return, so the two characters are not taken as a key. In "\rN" the empty
  // entry leads to the question, which ignores the capital and then meets the end of the input.
  for (const char* input : {"", "ab", "\r", "\rN"}) {
    ScriptedConsole scripted(false);
    scripted.terminal.Pipe(input);
    Text key;
    try {
      AskKey(scripted.console, key);
      ADD_FAILURE() << '"' << input << "\" returned";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitStatus, 1) << '"' << input << '"';
    }
    // The literal is split after \x82 because a hexadecimal escape takes in every hex digit that
    // follows, and the next letter, "e", is one.
    const Text last =
        "Erreur: Fin de l'entr\x82"
        "e, aucune clef n'a \x82t\x82 lue";
    // The inputs leave the cursor in different rows, so the message is looked for just above the
    // place where the cursor ended.
    int row = scripted.console.Row() - 1;
    EXPECT_EQ(scripted.RowText(row), last) << '"' << input << '"';
    EXPECT_EQ(scripted.console.Column(), 1);
  }
}

}  // namespace
}  // namespace zem
