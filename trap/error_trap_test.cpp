/*
 * Calls ErrorTrap directly and checks what it leaves behind: the rows and colours on a scripted
 * console, the returned code, and the files on disk. The fixture supplies the console and file
 * channels over real files in a scratch directory, Trap passes them on, and ExpectRow compares one
 * row cell by cell. The first tests cover the wording and wrapping of the messages, the later ones
 * the closing of files and the fate of the work file, which depend on both the code and the
 * RunPhase. Tests that loop over cases clear the console before each, because its contents and
 * cursor carry over.
 */
#include "trap/error_trap.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/files/faulty_system_calls.hpp"
#include "console/files/file_channel.hpp"
#include "console/files/scratch_directory_test.hpp"
#include "support/scripted_console.hpp"

namespace zem {
namespace {

// A run of cells in one colour.
struct Piece {
  // One byte per cell, in the console's own character set rather than UTF-8, so that ExpectRow can
  // walk it char by char.
  Text text;
  int colour;
};

class ErrorTrapTest : public ScratchDirectoryTest {
 protected:
  int Trap(int code, const Text& name, RunPhase phase = RunPhase::kBeforeWork) {
    return ErrorTrap(code, name, phase, scripted_.console, channels_);
  }

  // The pieces stand in order from column 1 of the row, and the rest of it is blank.
  void ExpectRow(int row, const std::vector<Piece>& pieces) const {
    const TextConsole& model = scripted_.console.Model();
    int column = 1;
    for (const Piece& piece : pieces) {
      for (char character : piece.text) {
        ASSERT_LE(column, kColumns) << "row " << row;
        // Where char is signed, a byte such as \x82 would be negative and never equal the cell's
        // value without the cast.
        EXPECT_EQ(model.At(row, column).character, static_cast<unsigned char>(character))
            << "row " << row << " column " << column;
        EXPECT_EQ(model.At(row, column).colour, piece.colour) << "row " << row << " column " << column;
        ++column;
      }
    }
    // Trailing blanks that were printed count towards the length: "Erreur N\xF8  57 " must give
    // 14. With no pieces the row must be empty.
    EXPECT_EQ(scripted_.RowText(row).size(), static_cast<std::size_t>(column - 1)) << "row " << row;
  }

  test::ScriptedConsole scripted_;
  FileChannels channels_{RealSystemCalls()};
};

TEST_F(ErrorTrapTest, CommonFileFailuresNameTheFileInGreenThenTheCode) {
  struct Case {
    int code;
    Text before;
    Text after;
  };
  const Case cases[] = {
      {53, "LE FICHIER ", " EST INTROUVABLE"},
      {76, "LE CHEMIN ", " EST INTROUVABLE"},
      {70, "soi Le disque ou le fichier ",
       " son prot\x82g\x82 en \x82"
       "criture"},
      {64, "le Nom de fichier ", " est incorect "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    scripted_.console.Clear();
    scripted_.console.Move(5, 1);
    // The name is split after \x82 because the following "e" is a hexadecimal digit and would be
    // read as part of the escape. Folding to capitals changes the plain letters and leaves the
    // \x82 byte alone.
    EXPECT_EQ(Trap(c.code,
                   "donn\x82"
                   "es.txt"),
              c.code);
    // The trap ends the current row before it explains a file failure, so from row 5 the text
    // lands on row 6, the code on row 7 and the cursor on row 8.
    ExpectRow(5, {});
    ExpectRow(6, {{c.before, kGrey},
                  {"DONN\x82"
                   "ES.TXT",
                   kGreen},
                  {c.after, kGrey}});
    ExpectRow(7, {{"Erreur N\xF8  " + std::to_string(c.code) + " ", kGrey}});
    EXPECT_EQ(scripted_.console.Row(), 8);
    EXPECT_EQ(scripted_.console.Column(), 1);
  }
}

TEST_F(ErrorTrapTest, OtherCodesShowTheGenericRowOnly) {
  for (int code : {5, 7, 55, 57, 61, 62, 67, 68, 71, 72, 75}) {
    scripted_.console.Clear();
    scripted_.console.Move(3, 1);
    EXPECT_EQ(Trap(code, "f.txt"), code);
    // No row is skipped here, unlike for the file failures. Of the two blanks before the digits,
    // one belongs to the text and the other is the number's sign position.
    ExpectRow(3, {{"Erreur N\xF8  " + std::to_string(code) + " ", kGrey}});
    ExpectRow(4, {});
    EXPECT_EQ(scripted_.console.Row(), 4);
  }
}

TEST_F(ErrorTrapTest, LongNamesAreMovedToRowsOfTheirOwn) {
  const Text name(70, 'n');
  scripted_.console.Move(2, 1);
  Trap(53, name);
  // "LE FICHIER " leaves 69 cells: the name starts a row, and the rest of the
  // text does not fit after it either.
  ExpectRow(3, {{"LE FICHIER ", kGrey}});
  ExpectRow(4, {{Text(70, 'N'), kGreen}});
  // The name leaves 10 cells and this text needs 16, so it moves down whole, its leading blank
  // included.
  ExpectRow(5, {{" EST INTROUVABLE", kGrey}});
  ExpectRow(6, {{"Erreur N\xF8  53 ", kGrey}});
}

TEST_F(ErrorTrapTest, NameThatFillsARowRunsOnAndTheTextFollows) {
  const Text name(100, 'x');
  scripted_.console.Move(2, 1);
  Trap(76, name);
  ExpectRow(3, {{"LE CHEMIN ", kGrey}});
  ExpectRow(4, {{Text(80, 'X'), kGreen}});
  // A name of 100 cannot fit on any row, so it is cut at 80. The remaining 20 and the 16 of the
  // text share the next row.
  ExpectRow(5, {{Text(20, 'X'), kGreen}, {" EST INTROUVABLE", kGrey}});
}

TEST_F(ErrorTrapTest, ExhaustedMemoryClosesTheFilesDeletesTheWorkFileAndShowsNoCode) {
  WriteFile("user.txt", "abc");
  channels_.OpenUserFile(Path("user.txt"));
  channels_.OpenWorkFile(Path("~temp.tmp"));
  channels_.Write(Channel::kWork, "xyz", 3);
  // Code 14 takes the trap's memory branch, which prints its own message instead of the generic
  // row. In this phase it discards the work file, then closes the rest.
  EXPECT_EQ(Trap(14, "user.txt", RunPhase::kTransforming), 14);
  ExpectRow(1, {{"Pas assez de m\x82moire pour executer cette t\x83"
                 "che...",
                 kGrey}});
  ExpectRow(2, {});
  EXPECT_EQ(scripted_.console.Row(), 2);
  EXPECT_FALSE(channels_.IsOpen(Channel::kSource));
  EXPECT_FALSE(channels_.IsOpen(Channel::kWork));
  EXPECT_FALSE(std::filesystem::exists(Path("~temp.tmp")));
  EXPECT_EQ(ReadFile("user.txt"), "abc");
}

TEST_F(ErrorTrapTest, ExhaustedMemoryBeforeTheWorkFileExistsEndsAfterTheMessage) {
  // Nothing is open in either phase, yet the trap still asks to discard the work file and close
  // all channels. The message comes before those steps, so it stands whatever they do.
  for (RunPhase phase : {RunPhase::kBeforeWork, RunPhase::kTransforming}) {
    scripted_.console.Clear();
    EXPECT_EQ(Trap(14, "user.txt", phase), 14);
    ExpectRow(1, {{"Pas assez de m\x82moire pour executer cette t\x83"
                   "che...",
                   kGrey}});
    ExpectRow(2, {});
  }
}

TEST_F(ErrorTrapTest, AFailureOfItsOwnStepEndsTheTrapWithTheFirstCode) {
  // The rule makes the first close fail, here that of the user's file, the only one open. The trap
  // has printed its row by then; it swallows the failure and returns 57, not a code for the close.
  FaultySystemCalls faulty(RealSystemCalls(), "close@1=EIO");
  FileChannels channels(faulty);
  WriteFile("user.txt", "abc");
  channels.OpenUserFile(Path("user.txt"));
  EXPECT_EQ(ErrorTrap(57, "user.txt", RunPhase::kTransforming, scripted_.console, channels), 57);
  ExpectRow(1, {{"Erreur N\xF8  57 ", kGrey}});
  ExpectRow(2, {});
}

// A work file cut short is deleted; a complete one is kept, and once the copy
// back has begun it holds the whole result, which a last row says; before,
// and once it is deleted, no row.
TEST_F(ErrorTrapTest, ThePhaseDecidesWhetherTheWorkFileIsKeptAndNamed) {
  struct Case {
    int code;
    RunPhase phase;
    bool workFileKept;
    bool wholeResultRow;
  };
  // Codes 14 and 57 part at kWorkComplete: exhausted memory still deletes the work file there,
  // while other codes delete it only up to kTransforming. The kDone case has a work file only
  // because the loop makes one for every case; it shows that the trap leaves it alone.
  const Case cases[] = {
      {14, RunPhase::kTransforming, false, false}, {14, RunPhase::kWorkComplete, false, false},
      {14, RunPhase::kCopyingBack, true, true},    {61, RunPhase::kBeforeWork, false, false},
      {57, RunPhase::kTransforming, false, false}, {70, RunPhase::kTransforming, false, false},
      {57, RunPhase::kWorkComplete, true, false},  {57, RunPhase::kCopyingBack, true, true},
      {53, RunPhase::kCopyingBack, true, true},    {57, RunPhase::kDone, true, false},
  };
  const Text wholeResult = "Le r\x82sultat complet est dans ~temp.tmp: ne le supprimez pas.";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " in phase " << static_cast<int>(c.phase));
    // Each case needs channels of its own, since the trap closes those it is given.
    FileChannels channels(RealSystemCalls());
    channels.OpenWorkFile(Path("~temp.tmp"));
    channels.Write(Channel::kWork, "result", 6);
    scripted_.console.Clear();
    EXPECT_EQ(ErrorTrap(c.code, "user.txt", c.phase, scripted_.console, channels), c.code);
    // Each printed line ends by moving the cursor to the next row, so the last message stands one
    // row above it. For 57 in kCopyingBack the code is on row 1, the notice on row 2 and the
    // cursor on row 3.
    const int lastRow = scripted_.console.Row() - 1;
    EXPECT_EQ(scripted_.RowText(lastRow) == wholeResult, c.wholeResultRow) << scripted_.RowText(lastRow);
    EXPECT_EQ(std::filesystem::exists(Path("~temp.tmp")), c.workFileKept);
    if (c.workFileKept) {
      EXPECT_EQ(ReadFile("~temp.tmp"), "result");
    }
    // Clears away a kept file so that the next case starts without one; removing a file that is
    // already gone is no error.
    std::filesystem::remove(Path("~temp.tmp"));
  }
}

}  // namespace
}  // namespace zem
