// The error trap seen from outside: every failure code produced through the
// running program, for real where the machine can make the fault and through
// the fault-injecting build otherwise, with the rows it leaves on screen, the
// exit status and what is left on disk.

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "clef";
const std::string kUserFile = "donnees.bin";
// Three blocks: 20,000, 20,000 and 10,000 bytes; the gauge refreshes every 3,500.
constexpr std::size_t kUserLength = 50000;
const std::string kPrompt = "Entrez le fichier \u00e0 crypter: > ";
const std::string kMemoryMessage = "Pas assez de m\u00e9moire pour executer cette t\u00e2che...";

std::string Repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// The gauge row as the transform leaves it at percent, label from column 1.
std::string GaugeRow(int percent) {
  return "Cryptage en cours: " + Repeat("\u2588", percent / 5) + Repeat("\u2591", 20 - percent / 5) + " " +
         std::to_string(percent) + " %";
}

// Every regular file of a directory with its digest.
std::map<std::string, std::uint64_t> Contents(const TempDir& dir) {
  std::map<std::string, std::uint64_t> contents;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    if (entry.is_regular_file()) contents[entry.path().filename().string()] = FileDigest(entry.path());
  }
  return contents;
}

// The cursor, hidden by the gauge, stays hidden while the trap prints; only
// the give-back at the very end shows it again.
void ExpectCursorHiddenThroughTheTrap(const PtySession& session) {
  const std::string& output = session.Output();
  const std::size_t hidden = output.find("\x1b[?25l");
  const std::size_t trap = output.find("Erreur N");
  ASSERT_NE(hidden, std::string::npos);
  ASSERT_NE(trap, std::string::npos);
  EXPECT_LT(hidden, trap);
  EXPECT_GT(output.find("\x1b[?25h", hidden), trap);
}

class TrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = RandomBytes(kUserLength, 61);
    WriteFile(UserPath(), original_);
  }

  fs::path UserPath() const { return dir_.Path() / kUserFile; }
  fs::path WorkPath() const { return dir_.Path() / kWorkFile; }

  SessionOptions Options(std::vector<std::string> argv, const std::string& faults = {}) const {
    SessionOptions options;
    options.argv = std::move(argv);
    options.workingDirectory = dir_.Path();
    options.environment = {{"COMSPEC", std::nullopt}, {"NO_COLOR", std::nullopt}};
    if (!faults.empty()) options.environment["ZEM_FAULTS"] = faults;
    return options;
  }

  // The program on the user's file with the key, both on the command line.
  SessionOptions CommandLine(const std::string& binary, const std::string& faults = {}) const {
    return Options({binary, kUserFile, kKey}, faults);
  }

  void ExpectUserFileUnchanged() const {
    EXPECT_EQ(FileDigest(UserPath()), Digest(original_)) << "the user's file was changed";
  }

  // A work file cut short is scrap: the run that made it deletes it.
  void ExpectNoWorkFileLeft() const {
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kUserFile}) << "the work file cut short was left";
  }

  // The work file holds the first `length` transformed bytes.
  void ExpectWorkFileHolds(std::size_t length) const {
    ASSERT_TRUE(fs::exists(WorkPath())) << "the work file is gone";
    const std::string work = ReadFile(WorkPath());
    EXPECT_EQ(work.size(), length);
    EXPECT_EQ(Digest(work), Digest(Enciphered(original_.substr(0, length), kKey)))
        << "the work file does not hold the blocks written so far";
  }

  TempDir dir_;
  std::string original_;
};

// ---------------------------------------------------------------------------
// Failures during the transform without a file row: the generic row is
// printed right after the gauge's percent sign, on the gauge row.

struct GaugeFault {
  const char* name;
  const char* faults;               // for the fault-injecting build; empty: the real program
  std::optional<long> fileSizeCap;  // a real RLIMIT_FSIZE, with SIGXFSZ ignored
  int code;
  int percent;  // the gauge when the failure came
};

void PrintTo(const GaugeFault& value, std::ostream* out) { *out << value.name; }

// The work file is handed to the system in pieces of 256 KiB, so the whole of
// this file goes in one write after the last block, when the gauge stands at
// its last refresh in the loop, 98 %. Whatever the work file holds then, the
// first block or part of the one write, it is deleted.
const GaugeFault kGaugeFaults[] = {
    // The one write is cut at the cap: 30,000 bytes placed, then EFBIG.
    {"RealFullDiskAfterTheLastBlock", "", 30000, 61, 98},
    {"NoSpaceAfterTheLastBlock", "write@1:~temp.tmp=ENOSPC", std::nullopt, 61, 98},
    {"DiskErrorReadingSecondBlock", "read@2:donnees=EIO", std::nullopt, 57, 35},
    {"NoMediumReadingSecondBlock", "read@2:donnees=ENOMEDIUM", std::nullopt, 71, 35},
    {"DriveNotReadyAfterTheLastBlock", "write@1:~temp.tmp=ENXIO", std::nullopt, 71, 98},
    {"UnknownMediumReadingSecondBlock", "read@2:donnees=EMEDIUMTYPE", std::nullopt, 72, 35},
    {"ReadRefusedAtSecondBlock", "read@2:donnees=EACCES", std::nullopt, 75, 35},
};

class GaugeFaultTest : public TrapTest, public ::testing::WithParamInterface<GaugeFault> {};

bool OnTmpfs(const fs::path& folder) {
  struct statfs about {};
  return ::statfs(folder.c_str(), &about) == 0 && about.f_type == TMPFS_MAGIC;
}

// A small ext4 file system of its own, loop-mounted over a folder while this
// object lives (as root only), with nothing in it: a file size cap is met
// there by the writes, where tmpfs meets it at the work file's reservation.
class DiskOver {
 public:
  explicit DiskOver(const fs::path& folder) : folder_(folder) {
    if (::geteuid() != 0) {
      why_ = "making a file system needs root";
      return;
    }
    const fs::path image = images_.Path() / "disque.img";
    PipeOptions make;
    make.argv = {"/bin/sh", "-c", "truncate -s 16M \"$0\" && PATH=$PATH:/sbin:/usr/sbin exec mkfs.ext4 -q -F \"$0\"",
                 image.string()};
    const PipeResult made = PipeRun(make);
    if (made.status != 0) {
      why_ = "mkfs.ext4 cannot make an image: " + made.err;
      return;
    }
    PipeOptions mount;
    mount.argv = {"mount", "-o", "loop", image.string(), folder.string()};
    const PipeResult mounted = PipeRun(mount);
    if (mounted.status != 0) {
      why_ = "the image cannot be mounted: " + mounted.err;
      return;
    }
    mounted_ = true;
    fs::remove(folder / "lost+found");
  }
  DiskOver(const DiskOver&) = delete;
  DiskOver& operator=(const DiskOver&) = delete;
  // The loop device goes with the mount, which -o loop set to clear itself.
  ~DiskOver() {
    if (mounted_) ::umount2(folder_.c_str(), 0);
  }

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  fs::path folder_;
  TempDir images_;
  bool mounted_ = false;
  std::string why_;
};

TEST_P(GaugeFaultTest, GenericRowFollowsThePercentSignAndTheWorkFileCutShortIsDeleted) {
  const GaugeFault& fault = GetParam();
  SessionOptions options;
  std::optional<DiskOver> disk;
  if (fault.fileSizeCap) {
    // On tmpfs the reservation of the work file meets the cap before the
    // first block, so the gauge would not show: the run needs a disk.
    disk.emplace(dir_.Path());
    if (disk->Mounted()) {
      WriteFile(UserPath(), original_);
    } else if (OnTmpfs(dir_.Path())) {
      GTEST_SKIP() << "the folder is on tmpfs and no disk can be made here: " << disk->Why();
    }
    PipeOptions probe;
    probe.argv = {"prlimit", "--version"};
    if (PipeRun(probe).status != 0) GTEST_SKIP() << "prlimit is not available to cap the file size";
    options = CommandLine("/bin/sh");
    options.argv = {"/bin/sh",
                    "-c",
                    "trap '' XFSZ; exec prlimit --fsize=$0 -- \"$@\"",
                    std::to_string(*fault.fileSizeCap),
                    ZEM_BINARY,
                    kUserFile,
                    kKey};
  } else {
    options = CommandLine(ZEM_WITH_FAULTS, fault.faults);
  }
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), fault.code) << session.Describe();
  const VirtualTerminal& screen = session.Screen();

  ExpectRow(screen, 1, {{GaugeRow(fault.percent) + GenericRow(fault.code), kGrey}});
  ExpectBlankRow(screen, 2);
  ExpectCursorAt(screen, 2, 1);
  // The gauge hides the cursor.
  ExpectCursorHiddenThroughTheTrap(session);
  ExpectTerminalGivenBack(session);
  ExpectUserFileUnchanged();
  ExpectNoWorkFileLeft();
}

INSTANTIATE_TEST_SUITE_P(Faults, GaugeFaultTest, ::testing::ValuesIn(kGaugeFaults),
                         [](const ::testing::TestParamInfo<GaugeFault>& info) { return info.param.name; });

TEST_F(TrapTest, FullDiskAtTheSecondPieceStopsTheGaugeThereAndDeletesTheFirstPiece) {
  // 30 blocks; the gauge refreshes every 42,000 bytes. The second piece of
  // 256 KiB is handed over during block 27 (bytes 520,000 to 540,000), after
  // the refresh at 504,000 bytes, 84 %.
  original_ = RandomBytes(600000, 62);
  WriteFile(UserPath(), original_);
  PtySession session(CommandLine(ZEM_WITH_FAULTS, "write@2:~temp.tmp=ENOSPC"));
  ASSERT_EQ(session.WaitForExit(), 61) << session.Describe();
  ExpectRow(session.Screen(), 1, {{GaugeRow(84) + GenericRow(61), kGrey}});
  ExpectBlankRow(session.Screen(), 2);
  ExpectTerminalGivenBack(session);
  ExpectUserFileUnchanged();
  ExpectNoWorkFileLeft();
}

// ---------------------------------------------------------------------------
// Write protection (70) names the user's file, whichever file failed.

void ExpectWriteProtectionRows(const VirtualTerminal& screen, int row, const std::string& shownName) {
  ExpectRow(screen, row,
            {{"soi Le disque ou le fichier ", kGrey},
             {shownName, kGreen},
             {" son prot\u00e9g\u00e9 en \u00e9criture", kGrey}});
  ExpectRow(screen, row + 1, {{GenericRow(70), kGrey}});
  ExpectCursorAt(screen, row + 2, 1);
}

TEST_F(TrapTest, DiskWriteProtectedDuringTheTransformFinishesTheGaugeRowThenNamesTheUserFile) {
  PtySession session(CommandLine(ZEM_WITH_FAULTS, "write@1:~temp.tmp=EROFS"));
  ASSERT_EQ(session.WaitForExit(), 70) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  // The first line end only ends the gauge row: no empty row between.
  ExpectRow(screen, 1, {{GaugeRow(98), kGrey}});
  ExpectWriteProtectionRows(screen, 2, "DONNEES.BIN");
  ExpectCursorHiddenThroughTheTrap(session);
  ExpectTerminalGivenBack(session);
  ExpectUserFileUnchanged();
  ExpectNoWorkFileLeft();
}

TEST_F(TrapTest, DiskWriteProtectedWhenTheWorkFileIsCreatedNamesTheUserFile) {
  PtySession session(CommandLine(ZEM_WITH_FAULTS, "open@1:~temp.tmp=EROFS"));
  ASSERT_EQ(session.WaitForExit(), 70) << session.Describe();
  ExpectBlankRow(session.Screen(), 1);
  ExpectWriteProtectionRows(session.Screen(), 2, "DONNEES.BIN");
  ExpectUserFileUnchanged();
  EXPECT_FALSE(fs::exists(WorkPath()));
}

// ---------------------------------------------------------------------------
// Missing directories (76) and invalid names (64).

TEST_F(TrapTest, MissingDirectoryOnTheCommandLineShowsNoNameBetweenTheTexts) {
  const auto before = Contents(dir_);
  // A slash would separate words on the command line; the backslash separates directories.
  PtySession session(Options({ZEM_BINARY, "absent\\fichier.txt", kKey}));
  ASSERT_EQ(session.WaitForExit(), 76) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectBlankRow(screen, 1);
  // The probe failed before the name was taken: the green piece is empty.
  ExpectRow(screen, 2, {{"LE CHEMIN ", kGrey}, {" EST INTROUVABLE", kGrey}});
  EXPECT_EQ(screen.TrimmedRow(2), "LE CHEMIN  EST INTROUVABLE");
  ExpectRow(screen, 3, {{GenericRow(76), kGrey}});
  ExpectCursorAt(screen, 4, 1);
  ExpectTerminalGivenBack(session);
  EXPECT_EQ(Contents(dir_), before);
}

struct PromptFault {
  const char* name;
  const char* typed;
  int code;
  const char* firstText;
  const char* shownName;  // upper-cased a to z, accented letters as typed
  const char* secondText;
};

void PrintTo(const PromptFault& value, std::ostream* out) { *out << value.name; }

const PromptFault kPromptFaults[] = {
    {"MissingDirectory", "absent\u00e9/fich\u00e9.txt", 76, "LE CHEMIN ", "ABSENT\u00e9/FICH\u00e9.TXT",
     " EST INTROUVABLE"},
    {"AsteriskInTheName", "donnees*1.bin", 64, "le Nom de fichier ", "DONNEES*1.BIN", " est incorect "},
    {"QuestionMarkInTheName", "donnee?.bin", 64, "le Nom de fichier ", "DONNEE?.BIN", " est incorect "},
};

class PromptFaultTest : public TrapTest, public ::testing::WithParamInterface<PromptFault> {};

TEST_P(PromptFaultTest, FileRowShowsTheTypedNameInGreenBelowAnEmptyRow) {
  const PromptFault& fault = GetParam();
  const auto before = Contents(dir_);
  PtySession session(Options({ZEM_BINARY}));
  ASSERT_TRUE(session.WaitForText(14, kPrompt)) << session.Describe();
  session.Type(fault.typed);
  session.Send(key::kEnter);
  ASSERT_EQ(session.WaitForExit(), fault.code) << session.Describe();
  const VirtualTerminal& screen = session.Screen();

  ExpectRow(screen, 14, {{kPrompt + fault.typed, kGrey}});
  ExpectBlankRow(screen, 15);
  ExpectRow(screen, 16, {{fault.firstText, kGrey}, {fault.shownName, kGreen}, {fault.secondText, kGrey}});
  ExpectRow(screen, 17, {{GenericRow(fault.code), kGrey}});
  ExpectCursorAt(screen, 18, 1);
  ExpectTerminalGivenBack(session);
  EXPECT_EQ(Contents(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(Names, PromptFaultTest, ::testing::ValuesIn(kPromptFaults),
                         [](const ::testing::TestParamInfo<PromptFault>& info) { return info.param.name; });

// A name too long for the rest of the row starts on the next one, and so does
// the second text when it no longer fits after the name.
struct LongName {
  const char* name;
  std::size_t directoryLength;  // the missing directory's name; "/f.txt" follows
  std::vector<std::vector<Piece>> rows;
};

void PrintTo(const LongName& value, std::ostream* out) { *out << value.name; }

std::string LongDirectory(std::size_t length) { return std::string(length, 'r'); }

const LongName kLongNames[] = {
    // 72 characters do not fit after "LE CHEMIN " (70 left); the second text
    // has only 8 columns left after them.
    {"NameMovesToTheNextRow",
     66,
     {{{"LE CHEMIN ", kGrey}}, {{std::string(66, 'R') + "/F.TXT", kGreen}}, {{" EST INTROUVABLE", kGrey}}}},
    // 60 characters fit and end in column 70; the second text does not.
    {"SecondTextMovesToTheNextRow",
     54,
     {{{"LE CHEMIN ", kGrey}, {std::string(54, 'R') + "/F.TXT", kGreen}}, {{" EST INTROUVABLE", kGrey}}}},
};

class LongNameTest : public TrapTest, public ::testing::WithParamInterface<LongName> {};

TEST_P(LongNameTest, PiecesThatDoNotFitStartOnTheNextRow) {
  const LongName& longName = GetParam();
  PtySession session(Options({ZEM_BINARY}));
  ASSERT_TRUE(session.WaitForText(14, kPrompt)) << session.Describe();
  session.Type(LongDirectory(longName.directoryLength) + "/f.txt", std::chrono::milliseconds{1});
  session.Send(key::kEnter);
  ASSERT_EQ(session.WaitForExit(), 76) << session.Describe();
  const VirtualTerminal& screen = session.Screen();

  // The answer wrapped onto row 15 and Enter left the cursor on row 16, which
  // the trap's first line end leaves empty.
  const int first = 17;
  ExpectBlankRow(screen, first - 1);
  int row = first;
  for (const auto& pieces : longName.rows) ExpectRow(screen, row++, pieces);
  ExpectRow(screen, row, {{GenericRow(76), kGrey}});
  ExpectCursorAt(screen, row + 1, 1);
  ExpectUserFileUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Placement, LongNameTest, ::testing::ValuesIn(kLongNames),
                         [](const ::testing::TestParamInfo<LongName>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Failures with the generic row only, before anything is processed: the row
// stands where the cursor was, in column 1 of row 1.

struct EarlyFault {
  const char* name;
  std::vector<std::string> arguments;  // after the program
  const char* faults;                  // empty: the real program
  int code;
};

void PrintTo(const EarlyFault& value, std::ostream* out) { *out << value.name; }

const EarlyFault kEarlyFaults[] = {
    {"DirectoryNamedAsTheFile", {"dossier", kKey}, "", 75},
    {"WorkFileNamedAsTheUserFile", {kWorkFile, kKey}, "", 55},
    {"DeviceName", {"LPT1:X", kKey}, "", 68},
    {"DriveThatDoesNotExist", {"D:X", kKey}, "", 68},
    {"FullDirectoryCreatingTheWorkFile", {kUserFile, kKey}, "open@1:~temp.tmp=ENOSPC", 67},
    {"TooManyOpenFilesCreatingTheWorkFile", {kUserFile, kKey}, "open@1:~temp.tmp=EMFILE", 67},
    {"DriveNotReadyCreatingTheWorkFile", {kUserFile, kKey}, "open@1:~temp.tmp=ENOMEDIUM", 71},
    {"UnknownMediumCreatingTheWorkFile", {kUserFile, kKey}, "open@1:~temp.tmp=EMEDIUMTYPE", 72},
    {"DiskErrorCreatingTheWorkFile", {kUserFile, kKey}, "open@1:~temp.tmp=EIO", 57},
    // The work file's blocks are reserved before the first block is read, so
    // a disk that cannot hold the result is reported before the gauge; the
    // empty work file goes.
    {"NoRoomToReserveTheWorkFile", {kUserFile, kKey}, "fallocate@1:~temp.tmp=ENOSPC", 61},
    // Made, then failing before it is used: deleted too.
    {"DiskErrorLockingTheWorkFile", {kUserFile, kKey}, "flock@1:~temp.tmp=EIO", 57},
    {"DiskErrorFlushingTheFolderOfTheWorkFile", {kUserFile, kKey}, "fsync@1=EIO", 57},
};

class EarlyFaultTest : public TrapTest, public ::testing::WithParamInterface<EarlyFault> {};

TEST_P(EarlyFaultTest, GenericRowStandsWhereTheCursorWasAndNoFileChanges) {
  const EarlyFault& fault = GetParam();
  fs::create_directory(dir_.Path() / "dossier");
  WriteFile(WorkPath(), "the user's own file that happens to bear this name");
  if (fault.arguments[0] != kWorkFile) fs::remove(WorkPath());
  const auto before = Contents(dir_);

  std::vector<std::string> argv = {*fault.faults ? ZEM_WITH_FAULTS : ZEM_BINARY};
  argv.insert(argv.end(), fault.arguments.begin(), fault.arguments.end());
  PtySession session(Options(argv, fault.faults));
  ASSERT_EQ(session.WaitForExit(), fault.code) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectRow(screen, 1, {{GenericRow(fault.code), kGrey}});
  ExpectBlankRow(screen, 2);
  ExpectCursorAt(screen, 2, 1);
  ExpectTerminalGivenBack(session);

  EXPECT_EQ(Contents(dir_), before) << "a file was changed, created or removed";
  ExpectUserFileUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Faults, EarlyFaultTest, ::testing::ValuesIn(kEarlyFaults),
                         [](const ::testing::TestParamInfo<EarlyFault>& info) { return info.param.name; });

// ---------------------------------------------------------------------------

TEST_F(TrapTest, PipedAnswerEndingBeforeItsCarriageReturnIsInputPastEnd) {
  WriteFile(dir_.Path() / "reponse.txt", "donnees.bin");
  SessionOptions options = Options({"/bin/sh", "-c", "exec \"$0\" < reponse.txt", ZEM_BINARY});
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 62) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  // The generic row follows the answer read so far, on the prompt row.
  ExpectRow(screen, 14, {{kPrompt + "donnees.bin" + GenericRow(62), kGrey}});
  ExpectCursorAt(screen, 15, 1);
  ExpectTerminalGivenBack(session);
  ExpectUserFileUnchanged();
  EXPECT_FALSE(fs::exists(WorkPath()));
}

TEST_F(TrapTest, CopyCommandLongerThan124CharactersIsReportedBeforeAnythingIsMade) {
  // "copy ~temp.tmp " and ">nul" around a quoted name of 106 characters make 125.
  const std::string name = std::string(50, 'n') + "&" + std::string(49, 'n') + ".bin";
  ASSERT_EQ(name.size(), 104U);
  const std::string original = RandomBytes(1000, 5);
  WriteFile(dir_.Path() / name, original);
  fs::remove(UserPath());

  SessionOptions options = Options({ZEM_BINARY, name, kKey});
  // Never started: the command is refused before.
  options.environment["COMSPEC"] = "/bin/false";
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 5) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectRow(screen, 1, {{GenericRow(5), kGrey}});
  ExpectCursorAt(screen, 2, 1);
  ExpectTerminalGivenBack(session);
  EXPECT_EQ(FileDigest(dir_.Path() / name), Digest(original));
  EXPECT_FALSE(fs::exists(WorkPath())) << "work was done for a copy back that cannot be made";
}

TEST_F(TrapTest, WorkFileMissingAtItsDeletionNamesTheUserFileAfterTheCopyBack) {
  PtySession session(CommandLine(ZEM_WITH_FAULTS, "unlink@1:~temp.tmp=ENOENT"));
  ASSERT_EQ(session.WaitForExit(), 53) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectRow(screen, 1, {{GaugeRow(100), kGrey}});
  ExpectBlankRow(screen, 2);
  ExpectRow(screen, 3, {{"Nombre d'octets Crypt\u00e9s: 50000 ", kGrey}});
  ExpectBlankRow(screen, 4);
  ExpectRow(screen, 5, {{"LE FICHIER ", kGrey}, {"DONNEES.BIN", kGreen}, {" EST INTROUVABLE", kGrey}});
  ExpectRow(screen, 6, {{GenericRow(53), kGrey}});
  ExpectRow(screen, 7, {{kWholeResultLine, kGrey}});
  ExpectCursorAt(screen, 8, 1);
  ExpectTerminalGivenBack(session);
  // This failure comes after the copy back: the result is in place.
  EXPECT_EQ(FileDigest(UserPath()), Digest(Enciphered(original_, kKey)));
  ExpectWorkFileHolds(kUserLength);
}

// ---------------------------------------------------------------------------
// The memory branch.

TEST_F(TrapTest, NoRoomForTheBlockPrintsTheMemoryMessageOnlyAndDeletesTheWorkFile) {
  PtySession session(CommandLine(ZEM_WITH_FAULTS, "memory@1=fail"));
  ASSERT_EQ(session.WaitForExit(), 14) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectRow(screen, 1, {{kMemoryMessage, kGrey}});
  ExpectBlankRow(screen, 2);
  ExpectCursorAt(screen, 2, 1);
  EXPECT_EQ(screen.Text().find("Erreur"), std::string::npos) << screen.Dump();
  ExpectTerminalGivenBack(session);
  ExpectUserFileUnchanged();
  EXPECT_FALSE(fs::exists(WorkPath()));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kUserFile});
}

// The system's own memory running out inside a call is the memory branch
// too, whichever call: a look at a folder (opendir under a tight ulimit -v),
// a status, the work file's creation, a read of the file.
class SystemMemoryTest : public TrapTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SystemMemoryTest, PrintsTheMemoryMessageAndLeavesNoWorkFile) {
  PtySession session(CommandLine(ZEM_WITH_FAULTS, GetParam()));
  ASSERT_EQ(session.WaitForExit(), 14) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  EXPECT_NE(screen.Text().find(kMemoryMessage), std::string::npos) << screen.Dump();
  EXPECT_EQ(screen.Text().find("Erreur"), std::string::npos) << screen.Dump();
  ExpectTerminalGivenBack(session);
  ExpectUserFileUnchanged();
  ExpectNoWorkFileLeft();
}

INSTANTIATE_TEST_SUITE_P(Calls, SystemMemoryTest,
                         ::testing::Values("listdir@1=ENOMEM", "stat@1=ENOMEM", "open@1:~temp.tmp=ENOMEM",
                                           "read@2:donnees=ENOMEM"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string rule = info.param;
                           return rule.substr(0, rule.find('@'));
                         });

TEST_F(TrapTest, NoRoomForTheKeyBeforeTheWorkFileExistsEndsWithTheMessageAlone) {
  PtySession session(Options({ZEM_WITH_FAULTS, kUserFile}, "memory@1=fail"));
  ASSERT_EQ(session.WaitForExit(), 14) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  // Memory runs out before the key prompt is printed; the deletion of a work
  // file that does not exist yet ends the run without a generic row.
  ExpectRow(screen, 1, {{kMemoryMessage, kGrey}});
  ExpectBlankRow(screen, 2);
  EXPECT_EQ(screen.Text().find("Erreur"), std::string::npos) << screen.Dump();
  EXPECT_EQ(screen.Text().find("Entrez la clef"), std::string::npos) << screen.Dump();
  ExpectTerminalGivenBack(session);
  ExpectUserFileUnchanged();
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kUserFile});
}

// A failure of the trap's own steps ends the run there: it is not reported
// again and the exit status stays the first failure's.
struct TrapStepFault {
  const char* name;
  const char* faults;
  int code;
  std::vector<Piece> firstRow;
  std::size_t workLength;
};

void PrintTo(const TrapStepFault& value, std::ostream* out) { *out << value.name; }

const TrapStepFault kTrapStepFaults[] = {
    {"DeletingTheWorkFileInTheMemoryBranch", "memory@1=fail,unlink@1:~temp.tmp=EIO", 14, {{kMemoryMessage, kGrey}}, 0},
    {"DeletingTheWorkFileAfterTheGenericRow",
     "write@1:~temp.tmp=ENOSPC,unlink@1:~temp.tmp=EIO",
     61,
     {{GaugeRow(98) + GenericRow(61), kGrey}},
     0},
};

class TrapStepFaultTest : public TrapTest, public ::testing::WithParamInterface<TrapStepFault> {};

TEST_P(TrapStepFaultTest, EndsAtOnceWithoutASecondReport) {
  const TrapStepFault& fault = GetParam();
  PtySession session(CommandLine(ZEM_WITH_FAULTS, fault.faults));
  ASSERT_EQ(session.WaitForExit(), fault.code) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectRow(screen, 1, fault.firstRow);
  ExpectBlankRow(screen, 2);
  ExpectCursorAt(screen, 2, 1);
  ExpectTerminalGivenBack(session);
  ExpectUserFileUnchanged();
  ExpectWorkFileHolds(fault.workLength);
}

INSTANTIATE_TEST_SUITE_P(Faults, TrapStepFaultTest, ::testing::ValuesIn(kTrapStepFaults),
                         [](const ::testing::TestParamInfo<TrapStepFault>& info) { return info.param.name; });

}  // namespace
}  // namespace zem::test
