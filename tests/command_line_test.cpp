// The program run with a file name and a key on its command line: the bytes
// it leaves, the gauge and the report on the screen, and its refusals.

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cipher/stream_transform.hpp"
#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

// The normal pair, colour 7 on 0, is the terminal's own default pen.
constexpr Colour kGrey = Colour::Default();
// Equal to kGrey by value, since a cell in the normal pair carries the default on both sides. A
// foreground check and a background check on such a cell compare with the same value.
constexpr Colour kBackground = Colour::Default();

// The byte checks written out below xor this with the input byte and the folded key byte. They
// follow whatever value the program's header gives, so they test how the constant is combined, not
// what it is.
const unsigned char kConstant = zem::CipherConstant();

// GoogleTest builds a new fixture object for each test, so dir_ is made anew as well and no test
// sees the files of another.
class CommandLineTest : public ::testing::Test {
 protected:
  // Joins by the rules of std::filesystem: a name with slashes reaches into subdirectories, but an
  // absolute name would replace the test directory altogether, so only relative names belong here.
  std::filesystem::path File(const std::string& name) const { return dir_.Path() / name; }

  // Takes the arguments by value because the program's path is put in front of them as argv[0];
  // callers pass only what a user would type after the command. The run starts in the test
  // directory, so a bare name means the same file as File(name).
  PipeResult RunPiped(std::vector<std::string> arguments, std::chrono::milliseconds timeout = kDefaultTimeout) const {
    arguments.insert(arguments.begin(), ZEM_BINARY);
    PipeOptions options;
    options.argv = arguments;
    options.workingDirectory = dir_.Path();
    options.timeout = timeout;
    return PipeRun(options);
  }

  TempDir dir_;
};

// Runs on a pseudo terminal, so that single cells, colours and the cursor can be checked. The
// 50001 bytes make two full blocks of 20000 and a partial one of 10001, which takes the key across
// two block edges.
TEST_F(CommandLineTest, EnciphersByTheFormulaAndShowsTheGaugeAtOneHundredAndTheReport) {
  const std::string input = RandomBytes(50001);
  WriteFile(File("DATA.TXT"), input);

  SessionOptions options;
  options.argv = {ZEM_BINARY, "DATA.TXT", "abc"};
  options.workingDirectory = dir_.Path();
  options.screenBefore = "earlier output\r\n";
  PtySession session(options);
  // The screen is examined only after the exit, when nothing more can be drawn. An ASSERT, because
  // the checks below mean nothing after a failed run.
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  const VirtualTerminal& screen = session.Screen();

  const std::string output = ReadFile(File("DATA.TXT"));
  EXPECT_TRUE(SameBytes(Enciphered(input, "abc"), output));
  // The first byte of the second block carries on with the key's third character.
  ASSERT_EQ(output.size(), input.size());
  // The key runs on over the whole file: 20000 % 3 is 2, which picks the third character, c,
  // folded to C. A key restarted with each block would give A here. This states the formula by
  // hand, apart from Enciphered.
  EXPECT_EQ(static_cast<unsigned char>(output[20000]), static_cast<unsigned char>(input[20000]) ^ 'C' ^ kConstant);
  // The entry list must hold the target alone, so a work file left behind fails here.
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"DATA.TXT"});

  // Inline: what was on the screen before stays, and the gauge takes the cursor's row.
  EXPECT_EQ(screen.TrimmedRow(1), "earlier output") << session.Describe();
  // The line printed before the run ends in a line feed and takes row 1, which leaves the cursor
  // on row 2.
  const int gaugeRow = 2;
  // The renderer does not write a blank over a blank, so the label's last
  // cell, a blank the bar is not drawn against, is checked by its character.
  for (int column = 1; column <= 19; ++column) {
    // Screen columns count from 1 and string positions from 0, so column 19 is compared with
    // position 18 of the label.
    const Cell cell = screen.CellAt(gaugeRow, column);
    EXPECT_EQ(cell.character, kGaugeLabel.substr(static_cast<std::size_t>(column - 1), 1)) << "column " << column;
    if (column < 19) {
      EXPECT_EQ(cell.foreground, kGrey) << "column " << column;
      EXPECT_EQ(cell.background, kBackground) << "column " << column;
    }
  }
  // The bar is twenty cells wide, columns 20 to 39. At one hundred per cent all are filled, so a
  // bar that stopped one step short fails at column 39.
  for (int column = 20; column <= 39; ++column) {
    const Cell cell = screen.CellAt(gaugeRow, column);
    EXPECT_EQ(cell.character, kFilledCell) << "column " << column << "\n" << session.Describe();
    EXPECT_EQ(cell.foreground, kGrey) << "column " << column;
    EXPECT_EQ(cell.background, kBackground) << "column " << column;
  }
  // Keyed by column. The blanks at 40 and 44 are listed too, so a number shifted by one cell is
  // caught on either side.
  const std::map<int, std::string> number = {{40, " "}, {41, "1"}, {42, "0"}, {43, "0"}, {44, " "}, {45, "%"}};
  for (const auto& [column, character] : number) {
    const Cell cell = screen.CellAt(gaugeRow, column);
    EXPECT_EQ(cell.character, character) << "column " << column << "\n" << session.Describe();
    EXPECT_EQ(cell.foreground, kGrey) << "column " << column;
    EXPECT_EQ(cell.background, kBackground) << "column " << column;
  }
  // The rest of the row has to be blank up to the right edge; nothing may follow the per cent
  // sign.
  for (int column = 46; column <= kColumns; ++column) {
    EXPECT_EQ(screen.CellAt(gaugeRow, column).character, " ") << "column " << column;
  }

  // One empty row separates the gauge from the report.
  EXPECT_EQ(screen.TrimmedRow(3), "");
  EXPECT_EQ(screen.TrimmedRow(4), "Nombre d'octets Crypt\u00e9s: 50001") << session.Describe();
  EXPECT_EQ(screen.CellAt(4, 1).foreground, kGrey);
  // A run of a second or more adds the time line; its wording is checked with the pipe.
  const bool timeLine = !screen.TrimmedRow(5).empty();
  if (timeLine) {
    EXPECT_EQ(screen.TrimmedRow(5).rfind("Temps de cryptage: ", 0), 0U) << session.Describe();
  }
  // The cursor rests below the last line printed: row 5 after the byte count alone, row 6 when the
  // time line took row 5. The loop below starts from the same row.
  EXPECT_EQ(screen.CursorRow(), timeLine ? 6 : 5) << session.Describe();
  EXPECT_EQ(screen.CursorColumn(), 1);
  for (int row = timeLine ? 6 : 5; row <= kRows; ++row) EXPECT_EQ(screen.TrimmedRow(row), "") << "row " << row;

  // Hidden while the gauge runs, given back at the end.
  EXPECT_NE(session.Output().find("\x1b[?25l"), std::string::npos);
  EXPECT_TRUE(screen.CursorVisible());
  // A colour left set would carry over to whatever the shell prints next.
  EXPECT_TRUE(screen.CurrentPen().IsDefault());
}

TEST_F(CommandLineTest, MissingFileIsRefusedOnTheScreenAndLeavesNothingBehind) {
  SessionOptions options;
  options.argv = {ZEM_BINARY, "ABSENT.TXT", "clef"};
  options.workingDirectory = dir_.Path();
  options.screenBefore = "earlier output\r\n";
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 1) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  EXPECT_EQ(screen.TrimmedRow(1), "earlier output");
  // The refusal opens with an empty line. Through a pipe the same line shows up as the leading
  // line feed in the MissingFile case further down.
  EXPECT_EQ(screen.TrimmedRow(2), "");
  EXPECT_EQ(screen.TrimmedRow(3), "Erreur: Le fichier n'existe pas") << session.Describe();
  EXPECT_EQ(screen.CellAt(3, 1).foreground, kGrey);
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorColumn(), 1);
  for (int row = 4; row <= kRows; ++row) EXPECT_EQ(screen.TrimmedRow(row), "") << "row " << row;
  // Opening a missing file for writing could create it, so the directory must still be empty.
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
}

// On a terminal the console is the one screen: standard error gets nothing,
// even where it is elsewhere.
TEST_F(CommandLineTest, OnATerminalRefusalsStayOnTheScreenAndNoneGoesToStandardError) {
  SessionOptions options;
  // The word after the script becomes $0, so the program's path reaches the shell without being
  // quoted into the script. With exec the program replaces the shell and keeps the terminal, and
  // its exit status is the one the session sees.
  options.argv = {"/bin/sh", "-c", "exec \"$0\" --bogus clef 2>errors", ZEM_BINARY};
  options.workingDirectory = dir_.Path();
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 2) << session.Describe();
  EXPECT_EQ(session.Screen().TrimmedRow(1), "ZEM 4.0 Programme de cryptage/decryptage") << session.Describe();
  // The usage text fills rows 1 to 8, so the refusal comes on row 9 and the cursor ends on row 10.
  EXPECT_EQ(session.Screen().TrimmedRow(9), "Erreur: option inconnue: --bogus") << session.Describe();
  EXPECT_TRUE(CursorAt(session.Screen(), 10, 1)) << session.Describe();
  // The shell creates this file for the redirection before the program starts; empty means that
  // the program wrote nothing to standard error.
  EXPECT_EQ(ReadFile(File("errors")), "");
}

// A finished run through a pipe: the result's bytes and the whole output.
struct FinishedRunCase {
  std::string name;
  std::size_t length;
  std::vector<std::string> arguments;
  // Differs from the argument only for accented keys: there the argument holds several UTF-8 bytes
  // for a letter and this holds one. Small ASCII letters may stay small, as in abc.
  std::string keyCp437;  // the key as it is used
};

// GoogleTest finds this overload by the type's namespace and uses it to name the parameter in its
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const FinishedRunCase& run, std::ostream* out) { *out << run.name; }

// Joins the fixture's directory and helpers with GetParam, so one test body serves the whole list
// of cases.
class FinishedRunTest : public CommandLineTest, public ::testing::WithParamInterface<FinishedRunCase> {};

TEST_P(FinishedRunTest, LeavesTheFormulaBytesAndReportsTheLength) {
  const FinishedRunCase& run = GetParam();
  const std::string input = RandomBytes(run.length);
  WriteFile(File("DATA.TXT"), input);

  const PipeResult result = RunPiped(run.arguments);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // How long a run takes depends on the machine, so the optional time line is removed before the
  // exact comparison.
  EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(static_cast<std::int64_t>(run.length)));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Enciphered(input, run.keyCp437), ReadFile(File("DATA.TXT"))));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"DATA.TXT"});
}

// 255 printable characters, blanks and "/" among them.
std::string LongestKey() {
  // Holds the 95 characters from blank to tilde. The loop ends even where char is signed, because
  // the tilde is 126 and the step past it, 127, still fits.
  std::string usable;
  for (char c = ' '; c <= '~'; ++c) usable += c;
  std::string key;
  // 37 and 95 share no factor, so each 95 steps use every character once before the order repeats.
  // Step 1 takes position 37, an E; step 3 takes 111 % 95 = 16, a 0.
  for (std::size_t i = 0; i < 255; ++i) key += usable[(i * 37) % usable.size()];
  return key;
}

// The lengths lie around the block edge: a lone byte, a file that ends exactly on an edge after
// one block or two, and a last block of a single byte. The case names become test names, so they
// must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, FinishedRunTest,
    ::testing::Values(FinishedRunCase{"OneByte", 1, {"DATA.TXT", "abc"}, "abc"},
                      FinishedRunCase{"ExactlyOneBlock", 20000, {"DATA.TXT", "abc"}, "abc"},
                      FinishedRunCase{"OneBlockAndOneByte", 20001, {"DATA.TXT", "abc"}, "abc"},
                      FinishedRunCase{"ExactlyTwoBlocks", 40000, {"DATA.TXT", "abc"}, "abc"},
                      // The second argument is the key, whole.
                      FinishedRunCase{"KeyWithBlanksAndSlashes", 50001, {"DATA.TXT", " deux mots/x "}, " deux mots/x "},
                      FinishedRunCase{"RelativePathFromTheCurrentDirectory", 1000, {"./DATA.TXT", "abc"}, "abc"},
                      FinishedRunCase{"KeyOf255Bytes", 1000, {"DATA.TXT", LongestKey()}, LongestKey()},
                      // Accented letters come as UTF-8 and are used as their code page 437 bytes, unfolded.
                      FinishedRunCase{"AccentedSmallLetterKey", 3000, {"DATA.TXT", "\u00e9"}, "\x82"},
                      FinishedRunCase{"AccentedCapitalKey", 3000, {"DATA.TXT", "\u00c9"}, "\x90"},
                      FinishedRunCase{"MixedKey", 3000, {"DATA.TXT", "a\u00df\u00e9"}, "a\xE1\x82"}),
    [](const ::testing::TestParamInfo<FinishedRunCase>& info) { return info.param.name; });

// A path names one file, wherever it points, and a name and a key hold their
// blanks: files in the current directory named like a part of either are
// decoys that must stay as they are.
struct NamedPathCase {
  std::string name;
  std::string target;  // from the test directory
  // A function and not a string, because the list of cases is built before any test directory
  // exists; the test calls it with the real path. The same holds for decoys.
  std::function<std::string(const std::filesystem::path& root)> argument;
  std::string key;
  std::function<std::vector<std::string>(const std::filesystem::path& root)> decoys;
};

void PrintTo(const NamedPathCase& path, std::ostream* out) { *out << path.name; }

class NamedPathTest : public CommandLineTest, public ::testing::WithParamInterface<NamedPathCase> {};

// The working directory of these runs, in the test directory.
const std::string kHere = "ici";

// The first part of an absolute path, as "/" separating words would have made it word 0.
std::string FirstPart(const std::filesystem::path& root) { return std::next(root.begin())->string(); }

// The target is transformed while the program runs in a subdirectory filled with decoys. The
// target is checked by its bytes, and all else in that subdirectory by comparing snapshots from
// before and after.
TEST_P(NamedPathTest, TransformsTheNamedFileAndNoOther) {
  const NamedPathCase& path = GetParam();
  const std::filesystem::path here = File(kHere);
  std::filesystem::create_directories(here);
  // When the target lies in the working directory this names the directory just made, which
  // create_directories accepts.
  std::filesystem::create_directories(File(path.target).parent_path());
  const std::string input = RandomBytes(30000);
  WriteFile(File(path.target), input);
  std::vector<std::string> decoys = path.decoys(dir_.Path());
  // The decoys go in before the first snapshot, so a change to one of them shows up as a
  // difference between the two.
  for (const std::string& decoy : decoys) WriteFile(here / decoy, RandomBytes(1000, 9));
  auto before = Snapshot(here);

  PipeOptions options;
  // Built by hand because RunPiped starts in the test directory, and these runs have to start one
  // level below it.
  options.argv = {ZEM_BINARY, path.argument(dir_.Path()), path.key};
  options.workingDirectory = here;
  const PipeResult result = PipeRun(options);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(30000));
  EXPECT_TRUE(SameBytes(Enciphered(input, path.key), ReadFile(File(path.target))));
  auto after = Snapshot(here);
  // A target inside the working directory is in both snapshots and is meant to change, so it is
  // taken out of both. A target elsewhere is in neither.
  if (File(path.target).parent_path() == here) {
    before.erase(File(path.target).filename().string());
    after.erase(File(path.target).filename().string());
  }
  EXPECT_EQ(after, before) << "a decoy was changed, or a work file left";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NamedPathTest,
    ::testing::Values(
        NamedPathCase{"AbsolutePath", "lettres/a.txt",
                      [](const std::filesystem::path& root) { return (root / "lettres/a.txt").string(); }, "clef",
                      [](const std::filesystem::path& root) {
                        // For a test directory /tmp/abc the first part is tmp: path iteration
                        // yields the root slash first, and FirstPart steps over it.
                        return std::vector<std::string>{FirstPart(root), "lettres", "a.txt"};
                      }},
        NamedPathCase{"ParentDirectory", "lettres/a.txt",
                      [](const std::filesystem::path&) { return std::string("../lettres/a.txt"); }, "clef",
                      [](const std::filesystem::path&) {
                        // The target lies beside the working directory, not in it. A run that lost
                        // the directory part of the path would reach the decoy a.txt instead.
                        return std::vector<std::string>{"lettres", "a.txt"};
                      }},
        NamedPathCase{"BlanksInTheNameAndTheKey", kHere + "/mon fichier.txt",
                      [](const std::filesystem::path&) { return std::string("mon fichier.txt"); }, "deux mots",
                      [](const std::filesystem::path&) {
                        // These are the two halves of the name, so splitting the argument at its
                        // blank would hit one of them.
                        return std::vector<std::string>{"mon", "fichier.txt"};
                      }},
        NamedPathCase{"AbsolutePathWithBlanks", "mes lettres/a b.txt",
                      [](const std::filesystem::path& root) { return (root / "mes lettres/a b.txt").string(); }, "k",
                      [](const std::filesystem::path& root) {
                        return std::vector<std::string>{FirstPart(root), "mes", "a"};
                      }}),
    [](const ::testing::TestParamInfo<NamedPathCase>& info) { return info.param.name; });

// Names as Linux users have them, each run twice: enciphered, then given back.
class HostNameTest : public CommandLineTest, public ::testing::WithParamInterface<std::string> {};

// Xor with the same key bytes undoes itself, so the second run must return the input. Comparing
// with the formula in between rules out two runs that change nothing.
TEST_P(HostNameTest, IsTransformedAndGivenBack) {
  const std::string& name = GetParam();
  // For a plain name the parent is the test directory itself; for the long path this makes its
  // three folders.
  std::filesystem::create_directories(File(name).parent_path());
  const std::string input = RandomBytes(30000);
  WriteFile(File(name), input);

  const PipeResult first = RunPiped({name, "clef"});
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(WithoutTimeLine(first.out), PipedReport(30000));
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(SameBytes(Enciphered(input, "clef"), ReadFile(File(name))));
  const PipeResult second = RunPiped({name, "clef"});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(SameBytes(input, ReadFile(File(name))));
  EXPECT_FALSE(std::filesystem::exists(File("~temp.tmp")));
}

// 200 characters, three folders deep.
std::string LongPath() {
  const std::string path = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(40, 'f') + "/";
  // The folders and their slashes take 60 + 1 + 60 + 1 + 40 + 1 = 163 characters. With 4 for the
  // extension that leaves 33 letters, which brings the path to exactly 200.
  return path + std::string(200 - path.size() - 4, 'g') + ".txt";
}

// Three dots are an ordinary name on Linux, unlike one or two, and the blanks around blancs belong
// to the name and must not be trimmed.
INSTANTIATE_TEST_SUITE_P(Names, HostNameTest,
                         ::testing::Values("archive.tar.gz", ".bashrc", "a+b.txt", "[note].txt", "rapport.v2.final.txt",
                                           "x;y=z.txt", "\"cit\u00e9\",<a>|b.txt", "...", " blancs ", LongPath()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Test names allow no dots, blanks or slashes, so the position in the
                           // list is used: Name7 is the three dots, Name9 the long path.
                           return "Name" + std::to_string(info.index);
                         });

// Names the host cannot store or the program cannot use: refused, nothing made.
class UnusableNameTest : public CommandLineTest, public ::testing::WithParamInterface<std::string> {};

// An ordinary file is present beside the refused name, so the comparison of snapshots also shows
// that a refusal does not touch its neighbours.
TEST_P(UnusableNameTest, IsBadFileName) {
  WriteFile(File("DATA.TXT"), RandomBytes(1000));
  const auto before = Snapshot(dir_.Path());
  const PipeResult result = RunPiped({GetParam(), "clef"});
  // Distinct from the 1 of a missing file: the name itself is refused, which a file that merely is
  // not there must not lead to.
  EXPECT_EQ(result.status, 64) << result.out << result.err;
  EXPECT_EQ(Snapshot(dir_.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Names, UnusableNameTest,
                         ::testing::Values(
                             "a*b.txt", "ab:c.txt", "tab\there", "\u65e5\u672c.txt", std::string(256, 'n'),
                             [] {
                               // The host would accept this path, since going up from the root
                               // stays at the root, and would look for /x. The refusal therefore
                               // has to come from the program's own reading of the path.
                               std::string above;
                               for (int i = 0; i < 40; ++i) above += "../";
                               return above + "x";
                             }(),
                             "dossier/",
                             [] {
                               std::string path;
                               // Each part of 250 characters is within the host's limit of 255 for
                               // one name, but 17 parts with their slashes and the last letter
                               // make 4268, past the 4096 Linux allows for a path.
                               for (int i = 0; i < 17; ++i) path += std::string(250, 'p') + "/";
                               return path + "f";
                             }()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Name4 is the name of 256 characters, one above the host's limit;
                           // Name5 is the climb above the root and Name7 the overlong path.
                           return "Name" + std::to_string(info.index);
                         });

TEST_F(CommandLineTest, FilesNamedLikeOptionsAreReachedAfterTheEndOfOptions) {
  // The last name is the end-of-options mark itself: only the first one on the command line ends
  // the options, and the second is then a file like any other.
  for (const std::string name : {"-h", "--version", "--"}) {
    const std::string input = RandomBytes(3000);
    WriteFile(File(name), input);
    const PipeResult result = RunPiped({"--", name, "clef"});
    EXPECT_EQ(result.status, 0) << name << "\n" << result.out << result.err;
    EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(3000)) << name;
    EXPECT_TRUE(SameBytes(Enciphered(input, "clef"), ReadFile(File(name)))) << name;
    std::filesystem::remove(File(name));
  }
}

// The key field keeps 255 characters: a longer key on the command line is cut
// there too, so that a file enciphered with it is deciphered with it piped.
TEST_F(CommandLineTest, KeyLongerThan255CharactersEnciphersAsTheSameKeyPiped) {
  std::string key;
  // Steps of 7 through 26 letters make neighbours differ. Position 255 holds an r and position 0
  // an a, so a key that was not cut gives other bytes from file offset 255 onwards, well within
  // the 3000 bytes.
  for (std::size_t i = 0; i < 300; ++i) key += static_cast<char>('a' + (i * 7) % 26);
  const std::string input = RandomBytes(3000);
  WriteFile(File("ARG.TXT"), input);
  WriteFile(File("PIPED.TXT"), input);
  const PipeResult argument = RunPiped({"ARG.TXT", key});
  ASSERT_EQ(argument.status, 0) << argument.out << argument.err;
  PipeOptions options;
  options.argv = {ZEM_BINARY, "PIPED.TXT"};
  options.workingDirectory = dir_.Path();
  // The whole key is piped, all 300 characters. MaskedInput neither keeps nor echoes what comes
  // after the 255th and goes on reading until Enter.
  options.input = key + "\n";
  const PipeResult piped = PipeRun(options);
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_TRUE(SameBytes(ReadFile(File("PIPED.TXT")), ReadFile(File("ARG.TXT"))));
  // The check above would also pass if both ways cut the key at the same wrong place; this one
  // fixes the cut at 255.
  EXPECT_TRUE(SameBytes(Enciphered(input, key.substr(0, 255)), ReadFile(File("ARG.TXT"))));
}

TEST_F(CommandLineTest, EmptySecondArgumentAsksForTheKey) {
  const std::string input = RandomBytes(3000);
  WriteFile(File("DATA.TXT"), input);
  PipeOptions options;
  // An empty key argument counts as none given: the run goes on to AskKey and does not encipher
  // with an empty key or refuse.
  options.argv = {ZEM_BINARY, "DATA.TXT", ""};
  options.workingDirectory = dir_.Path();
  options.input = "abc\n";
  const PipeResult result = PipeRun(options);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // One star for each character kept, then the line end that MaskedInput prints before it returns.
  // The key itself never appears in the output.
  EXPECT_EQ(WithoutTimeLine(result.out), "Entrez la clef: ***\n" + PipedReport(3000));
  // AskKey has MaskedInput fold each keystroke to capitals, so abc typed at the prompt is used as
  // ABC.
  EXPECT_TRUE(SameBytes(Enciphered(input, "ABC"), ReadFile(File("DATA.TXT"))));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"DATA.TXT"});
}

TEST_F(CommandLineTest, KeyIsGoneFromTheProcessArgumentsWhileTheRunGoesOn) {
  const std::string input = RandomBytes(30000);
  WriteFile(File("DATA.TXT"), input);
  // The command interpreter of the copy back reads its parent's arguments as
  // the process list shows them, then copies.
  TempDir tools;
  // Both files sit in a directory of their own, away from the one the program works in.
  const std::filesystem::path seen = tools.Path() / "cmdline";
  const std::filesystem::path script = tools.Path() / "interpreter";
  // PPID is the process that started the script, here the program itself, and its cmdline entry in
  // /proc holds the arguments as they stand at that moment. The second cat does the copy back the
  // run relies on; without it DATA.TXT would not receive the result.
  WriteFile(script, "#!/bin/sh\ncat /proc/$PPID/cmdline > '" + seen.string() + "'\ncat ./~temp.tmp > DATA.TXT\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string key = "mot de passe/secret";

  PipeOptions options;
  options.argv = {ZEM_BINARY, "DATA.TXT", key};
  options.workingDirectory = dir_.Path();
  // Makes the program start the script above for its copy back, at a time when the key is already
  // in use.
  options.environment = {{"COMSPEC", script.string()}};
  const PipeResult result = PipeRun(options);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(SameBytes(Enciphered(input, key), ReadFile(File("DATA.TXT"))));
  const std::string arguments = ReadFile(seen);
  // The program's path must still be there. This shows that the script read the right process, so
  // that the two searches below do not pass merely on an empty file.
  EXPECT_EQ(arguments.rfind(ZEM_BINARY, 0), 0U) << arguments;
  EXPECT_EQ(arguments.find("secret"), std::string::npos) << arguments;
  EXPECT_EQ(arguments.find("passe"), std::string::npos) << arguments;
}

TEST_F(CommandLineTest, SecondRunWithTheKeyInOtherCaseRestoresTheFile) {
  const std::string input = RandomBytes(50001);
  WriteFile(File("DATA.TXT"), input);
  ASSERT_EQ(RunPiped({"DATA.TXT", "Clef"}).status, 0);
  // Without this a program that left the file alone would pass the final comparison.
  ASSERT_NE(ReadFile(File("DATA.TXT")), input);
  const PipeResult second = RunPiped({"DATA.TXT", "cLEF"});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(SameBytes(input, ReadFile(File("DATA.TXT"))));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"DATA.TXT"});
}

TEST_F(CommandLineTest, KeysDifferingOnlyInAsciiCaseGiveTheSameFile) {
  const std::string input = RandomBytes(30000);
  const std::vector<std::string> keys = {"zem4", "ZEM4", "ZeM4"};
  // Each key gets its own copy of one input, F0 to F2, so any difference between the results can
  // come only from the key.
  for (std::size_t i = 0; i < keys.size(); ++i) WriteFile(File("F" + std::to_string(i)), input);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(RunPiped({"F" + std::to_string(i), keys[i]}).status, 0) << keys[i];
  }
  const std::string first = ReadFile(File("F0"));
  // Ties the first result to the formula with the capital key; the loop below then needs only to
  // compare the others with it.
  EXPECT_TRUE(SameBytes(Enciphered(input, "ZEM4"), first));
  for (std::size_t i = 1; i < keys.size(); ++i) {
    EXPECT_TRUE(SameBytes(first, ReadFile(File("F" + std::to_string(i))))) << keys[i];
  }
}

// A run that must leave the directory exactly as it was.
struct UntouchedRunCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string out;
  std::string err;  // what reports the refusal or the failure
  int status;
  // Prepares the directory before the first snapshot, so what it writes counts as the state to be
  // kept.
  std::function<void(const std::filesystem::path&)> setUp;
};

void PrintTo(const UntouchedRunCase& run, std::ostream* out) { *out << run.name; }

class UntouchedRunTest : public CommandLineTest, public ::testing::WithParamInterface<UntouchedRunCase> {};

// Standard output and standard error are compared separately and in full, so a refusal that moved
// to the other stream, or any extra line, fails the case.
TEST_P(UntouchedRunTest, PrintsExactlyThisAndChangesNoFile) {
  const UntouchedRunCase& run = GetParam();
  run.setUp(dir_.Path());
  const auto before = Snapshot(dir_.Path());
  const PipeResult result = RunPiped(run.arguments);
  EXPECT_EQ(result.status, run.status) << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, run.out);
  EXPECT_EQ(result.err, run.err);
  EXPECT_EQ(Snapshot(dir_.Path()), before);
}

// Written as UTF-8, which is what a pipe receives, although the program's own texts hold their
// accents as code page 437 bytes.
const std::string kUsage =
    "ZEM 4.0 Programme de cryptage/decryptage\n"
    "Par les d\u00e9veloppeurs de ZEM. Logiciel libre, sans aucune garantie.\n"
    "\n"
    "\u00e9crivez dans votre ligne de commande:\n"
    "                      ZEM.EXE Fichier.ext clef\n"
    "\n"
    "Fichier   le fichier \u00e0 crypter\n"
    "clef      le clef de cryptage\n";

const std::string kOneFileOneKey = "Erreur: ZEM ne prend qu'un fichier et une clef\n";

// The test calls setUp without looking whether it is set, and an empty std::function throws when
// called, so cases without files need this.
void NoFiles(const std::filesystem::path&) {}

// Gives the refused run a file it could have transformed; had it gone ahead, the snapshots would
// differ.
void DataFile(const std::filesystem::path& dir) { WriteFile(dir / "DATA.TXT", RandomBytes(1000)); }

// Asked-for help and version end with 0 and leave standard error empty, while a command line that
// is refused ends with 2 and puts its reason there after the usage. A numbered error uses its
// number as the status, as 55 and 75 do. A third argument outweighs the question mark: that case
// ends with 2, not 0.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UntouchedRunTest,
    ::testing::Values(
        UntouchedRunCase{"MissingFile", {"ABSENT.TXT", "clef"}, "", "\nErreur: Le fichier n'existe pas\n", 1, NoFiles},
        UntouchedRunCase{"EmptyFileStays",
                         {"DATA.TXT", "clef"},
                         "",
                         "\nErreur: Le fichier n'existe pas\n",
                         1,
                         [](const std::filesystem::path& dir) { WriteFile(dir / "DATA.TXT", ""); }},
        UntouchedRunCase{"WorkFileNamedAsTheFile",
                         {"~temp.tmp", "clef"},
                         "",
                         "Erreur N\u00b0  55 \n",
                         55,
                         [](const std::filesystem::path& dir) { WriteFile(dir / "~temp.tmp", RandomBytes(1000)); }},
        UntouchedRunCase{"DirectoryNamedAsTheFile",
                         {"SUBDIR", "clef"},
                         "",
                         "Erreur N\u00b0  75 \n",
                         75,
                         [](const std::filesystem::path& dir) { std::filesystem::create_directory(dir / "SUBDIR"); }},
        UntouchedRunCase{"QuestionMarkInTheNameShowsTheUsage", {"DATA?.TXT", "clef"}, kUsage, "", 0, DataFile},
        // One file and one key: nothing is opened past a third argument.
        UntouchedRunCase{"ThirdArgument", {"DATA.TXT", "clef", "encore"}, kUsage, kOneFileOneKey, 2, DataFile},
        UntouchedRunCase{"EmptyThirdArgument", {"DATA.TXT", "clef", ""}, kUsage, kOneFileOneKey, 2, DataFile},
        // zem *.txt
        UntouchedRunCase{"ShellPatternMatchingThreeFiles",
                         {"a.txt", "b.txt", "c.txt"},
                         kUsage,
                         kOneFileOneKey,
                         2,
                         [](const std::filesystem::path& dir) {
                           for (const char* name : {"a.txt", "b.txt", "c.txt"})
                             WriteFile(dir / name, RandomBytes(1000));
                         }},
        UntouchedRunCase{"QuestionMarkAndThirdArgument", {"?", "a", "b"}, kUsage, kOneFileOneKey, 2, DataFile},
        UntouchedRunCase{"ThreeWordsAfterTheEndOfOptions",
                         {"--", "DATA.TXT", "clef", "encore"},
                         kUsage,
                         kOneFileOneKey,
                         2,
                         DataFile},
        UntouchedRunCase{"LongHelpOption", {"--help"}, kUsage, "", 0, DataFile},
        UntouchedRunCase{"ShortHelpOption", {"-h"}, kUsage, "", 0, DataFile},
        UntouchedRunCase{"VersionOption", {"--version"}, "ZEM 4.0 Programme de cryptage/decryptage\n", "", 0, DataFile},
        // An option the program does not know is never taken for a file.
        UntouchedRunCase{
            "UnknownLongOption", {"--bogus", "clef"}, kUsage, "Erreur: option inconnue: --bogus\n", 2, DataFile},
        UntouchedRunCase{"UnknownShortOption", {"-x"}, kUsage, "Erreur: option inconnue: -x\n", 2, DataFile},
        UntouchedRunCase{"UnknownOptionNamedLikeAFile",
                         {"-DATA.TXT", "clef"},
                         kUsage,
                         "Erreur: option inconnue: -DATA.TXT\n",
                         2,
                         [](const std::filesystem::path& dir) { WriteFile(dir / "-DATA.TXT", RandomBytes(1000)); }},
        UntouchedRunCase{"LoneDash", {"-", "clef"}, kUsage, "Erreur: option inconnue: -\n", 2, DataFile},
        // After "--" an argument is a file, whatever it begins with.
        UntouchedRunCase{"MissingFileAfterTheEndOfOptions",
                         {"--", "-h", "clef"},
                         "",
                         "\nErreur: Le fichier n'existe pas\n",
                         1,
                         DataFile}),
    [](const ::testing::TestParamInfo<UntouchedRunCase>& info) { return info.param.name; });

// Lengths past 32 bits: a sparse file, so that only the run itself costs time.
TEST_F(CommandLineTest, FileLargerThanFourGibibytesIsTransformedWhole) {
  // 4294967299 bytes. Held in 32 bits this would shrink to 3, so a narrowed length shows at once
  // in the report and in the file's size.
  constexpr std::int64_t kLength = (std::int64_t{1} << 32) + 3;
  // The work file and the copied result are written out whole: two files of
  // 4 GiB on the disk at once.
  struct statvfs disk {};
  ASSERT_EQ(statvfs(dir_.Path().c_str(), &disk), 0);
  // f_bavail counts the blocks an ordinary user may still take, in units of f_frsize. Three
  // lengths are asked for where two are written, which leaves room for other use of the disk.
  if (static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize) < 3 * kLength) {
    GTEST_SKIP() << "less than 12 GiB free for the work file and the result";
  }
  // The bytes sit at the very start, on both sides of 2 GiB and 4 GiB, and at the very end. Their
  // values all differ, so data that lands at the wrong offset cannot pass for the right one.
  const std::map<std::int64_t, unsigned char> planted = {
      {0, 0x11},
      {(std::int64_t{1} << 31) - 1, 0x22},
      {std::int64_t{1} << 31, 0x33},
      {(std::int64_t{1} << 32) - 1, 0x44},
      {std::int64_t{1} << 32, 0x55},
      {kLength - 1, 0x66},
  };
  {
    // The enclosing block closes this descriptor before the program runs. O_EXCL makes the open
    // fail if the file is already there.
    UniqueDescriptor file = Owned(open(File("BIG.BIN").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_GE(file.get(), 0);
    // Extends the empty file without writing data: the gap reads as zero bytes, which the expected
    // value below counts on.
    ASSERT_EQ(ftruncate(file.get(), kLength), 0);
    for (const auto& [offset, byte] : planted) ASSERT_EQ(pwrite(file.get(), &byte, 1, offset), 1);
  }

  // The default time limit is replaced because reading and writing several gigabytes can take
  // minutes on a slow disk.
  const PipeResult result = RunPiped({"BIG.BIN", "xyz"}, std::chrono::minutes(10));
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(kLength));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"BIG.BIN"});
  ASSERT_EQ(std::filesystem::file_size(File("BIG.BIN")), static_cast<std::uintmax_t>(kLength));

  // Windows around the planted bytes: both sides of 2 GiB, 4 GiB and the end.
  constexpr std::int64_t kWindow = 4096;
  UniqueDescriptor file = Owned(open(File("BIG.BIN").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  for (const auto& [offset, byte] : planted) {
    // Clamped to the file: the window for offset 0 runs from 0 to 4096, and the one for the last
    // byte stops at the end of the file.
    const std::int64_t from = std::max<std::int64_t>(0, offset - kWindow);
    const std::int64_t to = std::min<std::int64_t>(kLength, offset + kWindow);
    std::string window(static_cast<std::size_t>(to - from), '\0');
    ASSERT_EQ(pread(file.get(), window.data(), window.size(), from), static_cast<ssize_t>(window.size()));
    for (std::int64_t j = from; j < to; ++j) {
      // Windows overlap, so a byte other than the one in the middle may be planted too: the window
      // around the last byte below 2 GiB also holds the 0x33 just after it. Everything else was a
      // zero.
      const unsigned char in = j == offset ? byte : (planted.count(j) != 0 ? planted.at(j) : 0);
      // The key position comes from the full 64-bit offset. At 4 GiB, 4294967296 % 3 is 1, which
      // picks y; an offset that wrapped to 0 there would pick x.
      const auto expected = static_cast<unsigned char>(in ^ FoldedKeyByte("xyz"[j % 3]) ^ kConstant);
      // Stops at the first wrong byte, since a shifted key would otherwise report thousands of
      // them.
      ASSERT_EQ(static_cast<unsigned char>(window[static_cast<std::size_t>(j - from)]), expected) << "byte " << j;
    }
  }
}

}  // namespace
}  // namespace zem::test
