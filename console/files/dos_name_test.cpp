/*
 * Checks the two steps from a name as given to a path on the host. The first half feeds
 * CanonicalNameOf tables of names, each with a current directory, and needs no files: a row
 * expects either a full name or a failure code. The second half makes real entries in a scratch
 * directory and passes the checked name on to ResolveHostPath, which chooses among the entries by
 * spelling and case. Its last test also changes the folder that the shared system calls resolve
 * from, and must set it back.
 */
#include "console/files/dos_name.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "console/files/scratch_directory_test.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

struct NameCase {
  std::string name;
  // A host path in UTF-8, while name is in code page 437.
  std::string currentDirectory;
  int code;              // 0 for a valid name
  std::string fullName;  // of a valid name
};

// The quotes keep an empty name, or one made of spaces, visible in the output.
void PrintTo(const NameCase& row, std::ostream* out) { *out << '"' << row.name << "\" in " << row.currentDirectory; }

// On a failure fullName is left as it was, so it means something only when the result is 0.
int CodeOf(const NameCase& row, Text& fullName) {
  try {
    fullName = CanonicalNameOf(row.name, row.currentDirectory).FullName();
    return 0;
  } catch (const Failure& failure) {
    return failure.code();
  }
}

class NameCheckTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameCheckTest, GivesCodeOrFullName) {
  Text fullName;
  EXPECT_EQ(CodeOf(GetParam(), fullName), GetParam().code);
  // A refused name has no full name to compare; its row leaves the field empty.
  if (GetParam().code == 0) {
    EXPECT_EQ(fullName, GetParam().fullName);
  }
}

// Two parts deep, so two ".." reach the root and a third is refused.
const std::string kCwd = "/tmp/x";

NameCase Valid(std::string name, std::string fullName, std::string cwd = kCwd) {
  return {std::move(name), std::move(cwd), 0, std::move(fullName)};
}

NameCase Refused(std::string name, int code, std::string cwd = kCwd) {
  return {std::move(name), std::move(cwd), code, {}};
}

// A part of 255 bytes of UTF-8: "é" takes two.
const std::string kLongestPart = std::string(127, '\x82') + "N";
// A path of 4,095 bytes: "/" and 15 parts of 255 bytes, then one of 254.
std::string LongestPath() {
  std::string path;
  for (int i = 0; i < 15; ++i) path += "\\" + std::string(255, 'N');
  // The bytes add up as 15 * (1 + 255) + 1 + 254 = 4,095. The last part is one short of its own
  // limit, so one more letter breaks the limit of the path and not that of the part.
  return path + "\\" + std::string(254, 'N');
}

// Some rows mark a border. "KYBD" without its colon is an ordinary file, and "..." is an ordinary
// part, as just "." and ".." are special. "\X" is accepted from a directory that code page 437
// cannot spell, because a name from the root never converts the current directory. Doubled
// separators give an empty part, which is skipped.
INSTANTIATE_TEST_SUITE_P(
    Valid, NameCheckTest,
    ::testing::Values(Valid("A.B", "C:\\tmp\\x\\A.B"), Valid(".", "C:\\tmp\\x"), Valid("..", "C:\\tmp"),
                      Valid("..\\X", "C:\\tmp\\X"), Valid("ABCDEFGH", "C:\\tmp\\x\\ABCDEFGH"),
                      Valid("ABCDEFGHI", "C:\\tmp\\x\\ABCDEFGHI"),
                      Valid("rapport_annuel.txt", "C:\\tmp\\x\\rapport_annuel.txt"),
                      Valid("DATA.TXT", "C:\\tmp\\x\\DATA.TXT"), Valid("C:DATA.TXT", "C:\\tmp\\x\\DATA.TXT"),
                      Valid("c:\\tmp\\x", "C:\\tmp\\x"), Valid("/etc/hosts", "C:\\etc\\hosts"), Valid("\\", "C:\\"),
                      Valid("A\\.\\B", "C:\\tmp\\x\\A\\B"), Valid("KYBD", "C:\\tmp\\x\\KYBD"),
                      Valid("\x80\x82.TXT", "C:\\tmp\\x\\\x80\x82.TXT"), Valid("\\X", "C:\\X", "/tmp/\xd0\x96"),
                      // What the host stores, users have.
                      Valid("archive.tar.gz", "C:\\tmp\\x\\archive.tar.gz"), Valid(".bashrc", "C:\\tmp\\x\\.bashrc"),
                      Valid("...", "C:\\tmp\\x\\..."), Valid("a+b.txt", "C:\\tmp\\x\\a+b.txt"),
                      Valid("[note].txt", "C:\\tmp\\x\\[note].txt"), Valid("x;y=z.txt", "C:\\tmp\\x\\x;y=z.txt"),
                      Valid("\"a\",b<c>|d", "C:\\tmp\\x\\\"a\",b<c>|d"), Valid("   ", "C:\\tmp\\x\\   "),
                      Valid("A\\ \\B", "C:\\tmp\\x\\A\\ \\B"), Valid("A\\\\B", "C:\\tmp\\x\\A\\B"),
                      Valid("//etc//hosts", "C:\\etc\\hosts"), Valid(kLongestPart, "C:\\tmp\\x\\" + kLongestPart),
                      Valid(LongestPath(), "C:" + LongestPath(), "/"),
                      Valid("\\" + std::string(126, 'N'), "C:\\" + std::string(126, 'N'), "/"),
                      Valid(std::string(120, 'N'), "C:\\tmp\\x\\" + std::string(120, 'N')),
                      Valid(std::string(200, 'N'), "C:\\tmp\\x\\" + std::string(200, 'N'))));

// "C:" is refused because nothing follows the drive, "1:X" because a colon is accepted just after
// a letter. The longest part plus "N" has 256 bytes in UTF-8 but only 129 characters, so the limit
// counts bytes. In the last row the name alone would fit, but "/tmp" brings it to 4 + 4,095 =
// 4,099 bytes.
INSTANTIATE_TEST_SUITE_P(
    BadName, NameCheckTest,
    ::testing::Values(Refused("", kBadFileName), Refused("A\001B", kBadFileName), Refused("A\x1f", kBadFileName),
                      Refused("\t", kBadFileName), Refused("AB:C", kBadFileName), Refused("1:X", kBadFileName),
                      Refused("C:X:", kBadFileName), Refused("A*.TXT", kBadFileName), Refused("A?.TXT", kBadFileName),
                      Refused("..\\..\\..", kBadFileName), Refused("\\..", kBadFileName), Refused("A\\", kBadFileName),
                      Refused("C:", kBadFileName), Refused(kLongestPart + "N", kBadFileName),
                      Refused(std::string(256, 'A'), kBadFileName), Refused(std::string(300, 'A'), kBadFileName),
                      Refused(LongestPath() + "N", kBadFileName, "/"),
                      // The current directory counts in the path's length.
                      Refused(LongestPath().substr(1), kBadFileName, "/tmp")));

// A device is known by its four letters in either case and the colon after them; what follows, as
// in "Cons:X", does not matter. Another drive gives the same code when no separator follows its
// colon.
INSTANTIATE_TEST_SUITE_P(Device, NameCheckTest,
                         ::testing::Values(Refused("KYBD:", kDeviceUnavailable), Refused("scrn:", kDeviceUnavailable),
                                           Refused("Cons:X", kDeviceUnavailable), Refused("COM1:", kDeviceUnavailable),
                                           Refused("COM2:", kDeviceUnavailable), Refused("LPT1:", kDeviceUnavailable),
                                           Refused("LPT2:", kDeviceUnavailable), Refused("LPT3:", kDeviceUnavailable),
                                           Refused("PIPE:", kDeviceUnavailable), Refused("D:X", kDeviceUnavailable),
                                           Refused("d:x", kDeviceUnavailable), Refused("D:", kDeviceUnavailable)));

// A separator after the colon makes the name absolute, which turns the code for another drive into
// path not found. In the last row the name is good, but it starts from a directory with a letter
// that code page 437 lacks.
INSTANTIATE_TEST_SUITE_P(Path, NameCheckTest,
                         ::testing::Values(Refused("D:\\X", kPathNotFound), Refused("z:/X", kPathNotFound),
                                           Refused("X", kPathNotFound, "/tmp/\xd0\x96")));

class HostLookUpTest : public ScratchDirectoryTest {
 protected:
  void Touch(const std::string& name) { std::ofstream(directory_ + "/" + name).put('x'); }
  // Makes the missing parents too, so "Alpha/beta" takes one call.
  void MakeDirectory(const std::string& name) { std::filesystem::create_directories(directory_ + "/" + name); }

  // The scratch directory serves as the current directory. Its own parts are taken as the host
  // spells them, without a look-up, so the tests depend just on the entries they make inside it.
  std::string Resolve(const Text& name, std::optional<Text> typed = {}) {
    return ResolveHostPath(CanonicalNameOf(name, directory_), RealSystemCalls(), typed);
  }
  int ResolveFailure(const Text& name) {
    try {
      Resolve(name);
    } catch (const Failure& failure) {
      return failure.code();
    }
    return 0;
  }
};

// No entry is spelled as given, and exactly one is equal once a to z are folded, so that one is
// taken.
TEST_F(HostLookUpTest, CapitalsFindEntrySpelledInSmallLetters) {
  Touch("data.txt");
  EXPECT_EQ(Resolve("DATA.TXT"), directory_ + "/data.txt");
}

// The exact entry is returned as soon as it is met, in whatever order the directory is listed; the
// two others would otherwise make the name ambiguous.
TEST_F(HostLookUpTest, ExactSpellingWinsOverEntriesEqualIgnoringCase) {
  Touch("data.txt");
  Touch("DATA.TXT");
  Touch("Data.Txt");
  EXPECT_EQ(Resolve("Data.Txt"), directory_ + "/Data.Txt");
}

// Two entries match but for case, so neither is chosen. As this is the last part, the given
// spelling is kept, as for a file still to be created.
TEST_F(HostLookUpTest, EntriesDifferingByCaseNeitherSpelledAsGivenAreNotFound) {
  Touch("Data.txt");
  Touch("data.TXT");
  EXPECT_EQ(Resolve("DATA.TXT"), directory_ + "/DATA.TXT");
}

// The same ambiguity in a part that is not the last one is a failure, since a directory is not
// created on the way.
TEST_F(HostLookUpTest, AmbiguousDirectoryPartIsPathNotFound) {
  MakeDirectory("Sub");
  MakeDirectory("sub");
  EXPECT_EQ(ResolveFailure("SUB\\X"), kPathNotFound);
}

// Each part is looked for in the directory found for the part before it, so the spelling found for
// "ALPHA" is needed to list the next one. Both kinds of separator are mixed on purpose.
TEST_F(HostLookUpTest, NestedPathInMixedCaseResolves) {
  MakeDirectory("Alpha/beta");
  Touch("Alpha/beta/Gamma.txt");
  EXPECT_EQ(Resolve("ALPHA\\BETA/gamma.TXT"), directory_ + "/Alpha/beta/Gamma.txt");
}

TEST_F(HostLookUpTest, MissingDirectoryPartIsPathNotFound) { EXPECT_EQ(ResolveFailure("NODIR\\X"), kPathNotFound); }

// Unlike a missing directory, the entry is found here; it is the listing of "data.txt" for the
// next part that fails, with an error other than EACCES.
TEST_F(HostLookUpTest, FileTakenForDirectoryIsPathNotFound) {
  Touch("data.txt");
  EXPECT_EQ(ResolveFailure("DATA.TXT\\X"), kPathNotFound);
}

TEST_F(HostLookUpTest, MissingLastPartKeepsItsSpellingForCreation) {
  EXPECT_EQ(Resolve("New.Txt"), directory_ + "/New.Txt");
}

// The typed name differs from the given one just by case, so its small letters are used for the
// new file.
TEST_F(HostLookUpTest, TypedSpellingNamesTheFileToCreate) {
  EXPECT_EQ(Resolve("NEW.TXT", "new.txt"), directory_ + "/new.txt");
}

// Without the typed spelling, the exact match would be "DATA.TXT"; the typed one is put in its
// place before the entries are compared.
TEST_F(HostLookUpTest, TypedSpellingWinsTheExactMatch) {
  Touch("DATA.TXT");
  Touch("data.txt");
  EXPECT_EQ(Resolve("DATA.TXT", "data.txt"), directory_ + "/data.txt");
}

// Both names have seven characters, so the lengths do not tell them apart; the comparison after
// folding does.
TEST_F(HostLookUpTest, TypedSpellingOfAnotherNameIsIgnored) {
  EXPECT_EQ(Resolve("NEW.TXT", "old.txt"), directory_ + "/NEW.TXT");
}

// Byte 82 hex in code page 437 is é, which the host stores as the two bytes C3 A9. The entry's
// name is converted to the code page before it is compared.
TEST_F(HostLookUpTest, CodePage437PartFindsItsUtf8Entry) {
  Touch("caf\xc3\xa9.txt");
  EXPECT_EQ(Resolve("CAF\x82.TXT"), directory_ + "/caf\xc3\xa9.txt");
}

// The lone byte FF on the host is not valid UTF-8, so that entry is passed over although its bytes
// equal the name's. In code page 437 FF is the no-break space, so the name to create gets its
// UTF-8 form, C2 A0.
TEST_F(HostLookUpTest, EntryWithoutCodePage437FormNeverMatches) {
  Touch("data\xff.txt");
  EXPECT_EQ(Resolve("data\xff.txt"), directory_ + "/data\xc2\xa0.txt");
}

// From the folder held since the start, a name from the current directory
// stays relative, so that the folder may move meanwhile.
TEST_F(HostLookUpTest, NameFromTheCurrentDirectoryStaysRelativeToTheFolderHeld) {
  MakeDirectory("ici/sous");
  MakeDirectory("ailleurs");
  Touch("ici/data.txt");
  Touch("ici/sous/f.txt");
  Touch("ailleurs/g.txt");
  // O_PATH gives a descriptor that marks a place in the file system, which is enough to resolve
  // names from.
  const int folder = ::open((directory_ + "/ici").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // From here on, relative paths given to these system calls start at the folder and not at the
  // working directory. The ASSERT before it ends the test while the setting is still unchanged.
  RealSystemCalls().ResolveFrom(folder);
  // The current directory given here must be the folder held, because its parts are left out of
  // the result.
  auto relative = [&](const Text& name) {
    return ResolveHostPath(CanonicalNameOf(name, directory_ + "/ici"), RealSystemCalls(), std::nullopt, true);
  };
  EXPECT_EQ(relative("DATA.TXT"), "data.txt");
  EXPECT_EQ(relative("SOUS\\F.TXT"), "sous/f.txt");
  // The ".." takes away a part of the current directory, which counts as one climb and gives
  // "../"; AILLEURS is then looked up there.
  EXPECT_EQ(relative("..\\AILLEURS\\G.TXT"), "../ailleurs/g.txt");
  // Here ".." takes away SOUS, a part of the name itself, so nothing is climbed and no "../"
  // appears.
  EXPECT_EQ(relative("SOUS\\..\\DATA.TXT"), "data.txt");
  // No part is left to add, and an empty path would name nothing, so "." stands for the folder.
  EXPECT_EQ(relative("."), ".");
  // A leading separator makes the name start at the root, so the folder plays no part and the path
  // stays absolute.
  EXPECT_EQ(relative("\\TMP"), "/tmp");
  // Set back before the folder is closed, so that later tests do not resolve names from a closed
  // descriptor.
  RealSystemCalls().ResolveFrom(AT_FDCWD);
  ::close(folder);
}

}  // namespace
}  // namespace zem
