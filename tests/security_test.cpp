// Attacks by another user of the machine and by a hostile input: a program
// planted in a shared folder under the command interpreter's name, folder
// names that would change the interpreter's command, the folder's lock held
// by another user, a script's refused answer followed by its key, names and
// keys holding characters that code page 437 has not. Each run is checked by
// the files on disk, its status and what it showed.

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/text.hpp"
#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
const std::string kKey = "clef";
const std::string kWaitLine = "Un autre ZEM travaille dans ce dossier: attente...";

// A stand-in for the command interpreter: it copies the work file over the
// named file, as a real one would, after leaving its mark.
std::string CopyingInterpreter(const fs::path& mark) {
  return "#!/bin/sh\n: > '" + mark.string() +
         "'\n"
         "name=${2#\"copy ~temp.tmp \"}\n"
         "name=${name%\">nul\"}\n"
         "case $name in \\\"*\\\") name=${name#\\\"}; name=${name%\\\"} ;; esac\n"
         "cat ./~temp.tmp > \"$name\"\n";
}

void WriteProgram(const fs::path& path, const std::string& text) {
  WriteFile(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// A folder that every user may write, sticky as /tmp is, in a tree that the
// other user may walk.
class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNotAs(kOtherUser, ZEM_BINARY); !why.empty()) GTEST_SKIP() << why;
    fs::permissions(root_.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(Shared());
    fs::permissions(Shared(), fs::perms::all | fs::perms::sticky_bit);
    if (const std::string why = WhyNotAs(kOtherUser, Shared()); !why.empty()) GTEST_SKIP() << why;
  }

  fs::path Shared() const { return root_.Path() / "shared"; }

  TempDir root_;
};

struct PlantCase {
  std::string name;
  std::string comspec;
  // What the other user plants in the shared folder.
  std::string planted;
  // PATH, with @ for a folder of root's that holds no interpreter and % for
  // one that holds the real one under the value's name.
  std::string searchPath;
  int status;
};

void PrintTo(const PlantCase& c, std::ostream* out) { *out << c.name; }

class PlantedInterpreterTest : public SharedFolderTest, public ::testing::WithParamInterface<PlantCase> {};

// The planted program does the copy too, so that only its mark tells that it ran.
TEST_P(PlantedInterpreterTest, RootsRunInTheSharedFolderNeverRunsIt) {
  const PlantCase& c = GetParam();
  const fs::path planted = Shared() / c.planted;
  const fs::path plantedMark = Shared() / "PLANTED-RAN";
  AsUser(kOtherUser, [&] {
    WriteFile(planted, CopyingInterpreter(plantedMark));
    if (::chmod(planted.c_str(), 0755) != 0) ::_exit(1);
  });
  const fs::path empty = root_.Path() / "empty";
  const fs::path tools = root_.Path() / "tools";
  fs::create_directory(empty);
  fs::create_directory(tools);
  WriteProgram(tools / c.comspec, CopyingInterpreter(root_.Path() / "REAL-RAN"));
  std::string searchPath;
  for (char part : c.searchPath) {
    if (part == '@') {
      searchPath += empty.string();
    } else if (part == '%') {
      searchPath += tools.string();
    } else {
      searchPath += part;
    }
  }
  const std::string original = RandomBytes(5000, 31);
  WriteFile(Shared() / "F.TXT", original);

  PipeOptions options;
  options.argv = {ZEM_BINARY, "F.TXT", kKey};
  options.workingDirectory = Shared();
  // The system's folders last, for the stand-ins' own commands.
  options.environment = {{"COMSPEC", c.comspec}, {"PATH", searchPath + ":/usr/bin:/bin"}};
  const PipeResult result = PipeRun(options);

  EXPECT_FALSE(fs::exists(plantedMark)) << "root ran the program the other user planted";
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  if (c.status == 0) {
    EXPECT_TRUE(fs::exists(root_.Path() / "REAL-RAN")) << "the interpreter on PATH was not the one run";
    EXPECT_EQ(FileDigest(Shared() / "F.TXT"), Digest(Enciphered(original, kKey)));
    EXPECT_EQ(result.err, "");
  } else {
    // Found out before anything was made.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GenericRow(5) + "\n");
    EXPECT_EQ(FileDigest(Shared() / "F.TXT"), Digest(original));
  }
  EXPECT_EQ(Snapshot(Shared()).size(), 2U) << "a file was made or removed in the shared folder";
}

INSTANTIATE_TEST_SUITE_P(Values, PlantedInterpreterTest,
                         ::testing::Values(PlantCase{"BareNameNotOnThePath", "command.com", "command.com", "@", 5},
                                           // An empty entry and "." both mean the current folder.
                                           PlantCase{"BareNameWithTheCurrentFolderOnThePath", "command.com",
                                                     "command.com", ".::@:", 5},
                                           PlantCase{"BareNameOnThePath", "command.com", "command.com", "@:%", 0},
                                           // C: is the host's root, where no COMMAND.COM is.
                                           PlantCase{"DosForm", "C:\\COMMAND.COM", "C:\\COMMAND.COM", "@", 5}),
                         [](const ::testing::TestParamInfo<PlantCase>& info) { return info.param.name; });

struct CommandCase {
  std::string name;
  std::string folder;  // where the run starts, under the test's folder
  std::string file;    // the user's file, under the test's folder
  std::string argument;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class MisreadCommandTest : public ::testing::TestWithParam<CommandCase> {};

// A line end would end the interpreter's command; the check looks at the
// host spelling, the current folder's path with it.
TEST_P(MisreadCommandTest, IsFailureFiveBeforeAnythingIsMade) {
  const CommandCase& c = GetParam();
  TempDir dir;
  TempDir tools;
  const fs::path mark = tools.Path() / "RAN";
  WriteProgram(tools.Path() / "interpreter", CopyingInterpreter(mark));
  fs::create_directories(dir.Path() / c.folder);
  const std::string original = RandomBytes(3000, 32);
  WriteFile(dir.Path() / c.file, original);
  const auto before = Snapshot(dir.Path() / c.folder);

  PipeOptions options;
  options.argv = {ZEM_BINARY, c.argument, kKey};
  options.workingDirectory = dir.Path() / c.folder;
  options.environment = {{"COMSPEC", (tools.Path() / "interpreter").string()}};
  const PipeResult result = PipeRun(options);

  EXPECT_EQ(result.status, 5) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GenericRow(5) + "\n");
  EXPECT_FALSE(fs::exists(mark)) << "the interpreter was started";
  EXPECT_EQ(FileDigest(dir.Path() / c.file), Digest(original));
  EXPECT_EQ(Snapshot(dir.Path() / c.folder), before) << "a file was made in the current folder";
}

INSTANTIATE_TEST_SUITE_P(Values, MisreadCommandTest,
                         ::testing::Values(CommandCase{"LineEndInTheFolderAbove", "p\nq/c", "p\nq/x.txt", "../x.txt"},
                                           CommandCase{"LineEndInTheCurrentFolder", "p\nq", "p\nq/x.txt", "x.txt"},
                                           CommandCase{"EscapeInTheFolderAbove", "e\x1b[2Jf/c", "e\x1b[2Jf/x.txt",
                                                       "../x.txt"}),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// Another user holds the lock on the folder that runs take in turn, as any
// program that may read the folder can.
class FolderLockHolder {
 public:
  explicit FolderLockHolder(const fs::path& folder) {
    int ready[2];
    int release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
      const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      if (descriptor < 0 || ::flock(descriptor, LOCK_EX) != 0) ::_exit(2);
      char done = 1;
      (void)!::write(ready[1], &done, 1);
      (void)!::read(release[0], &done, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char done = 0;
    EXPECT_EQ(::read(ready[0], &done, 1), 1) << "the other user could not lock the folder";
    ::close(ready[0]);
  }
  FolderLockHolder(const FolderLockHolder&) = delete;
  FolderLockHolder& operator=(const FolderLockHolder&) = delete;
  ~FolderLockHolder() { Release(); }

  void Release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class FolderLockTest : public ::testing::TestWithParam<bool> {};

TEST_P(FolderLockTest, WaitIsShownOnceAndEndsByItsReleaseOrASignal) {
  const bool signalled = GetParam();
  if (const std::string why = WhyNotAs(kOtherUser, ZEM_BINARY); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string original = RandomBytes(4000, 33);
  WriteFile(dir.Path() / "F.TXT", original);
  FolderLockHolder holder(dir.Path());

  SessionOptions options;
  options.argv = {ZEM_BINARY, "F.TXT", kKey};
  options.workingDirectory = dir.Path();
  options.environment = {{"COMSPEC", std::nullopt}};
  PtySession session(options);
  ASSERT_TRUE(session.WaitForScreenText(kWaitLine, std::chrono::seconds{5})) << session.Describe();
  // Still waiting, and nothing made meanwhile.
  ASSERT_TRUE(session.WaitForQuiet(std::chrono::milliseconds{300})) << session.Describe();
  EXPECT_FALSE(session.ExitStatus()) << session.Describe();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"F.TXT"});
  if (signalled) {
    session.Signal(SIGTERM);
    EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM) << session.Describe();
    EXPECT_EQ(FileDigest(dir.Path() / "F.TXT"), Digest(original));
  } else {
    holder.Release();
    EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
    EXPECT_EQ(FileDigest(dir.Path() / "F.TXT"), Digest(Enciphered(original, kKey)));
  }
  EXPECT_EQ(Occurrences(session.Screen().Text(), kWaitLine), 1) << session.Describe();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"F.TXT"});
  ExpectTerminalGivenBack(session);
}

INSTANTIATE_TEST_SUITE_P(Ends, FolderLockTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BySignal" : "ByRelease";
                         });

struct RefusedCase {
  std::string name;
  std::string answer;
  std::string message;  // on standard error
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class PipedRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

// The script's next line is its key: it must neither be read as a name nor
// shown.
TEST_P(PipedRefusalTest, EndsTheRunWithStatusOneAndNeverShowsTheKey) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  const std::string original = RandomBytes(2000, 34);
  WriteFile(dir.Path() / "F.TXT", original);
  WriteFile(dir.Path() / "VIDE.TXT", "");
  const std::string secret = "SecretDuScript";
  PipeOptions options;
  options.argv = {ZEM_BINARY};
  options.workingDirectory = dir.Path();
  options.environment = {{"COMSPEC", std::nullopt}};
  options.input = c.answer + "\n" + secret + "\nF.TXT\n" + kKey + "\n";
  const PipeResult result = PipeRun(options);

  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.err, c.message);
  EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
  EXPECT_TRUE(EndsWith(result.out, kFilePrompt + c.answer + "\n")) << result.out;
  EXPECT_EQ(FileDigest(dir.Path() / "F.TXT"), Digest(original));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"F.TXT", "VIDE.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, PipedRefusalTest,
                         ::testing::Values(RefusedCase{"NameThatDoesNotExist", "MISSING.TXT", "Mauvais Fichier...\n"},
                                           RefusedCase{"EmptyFile", "VIDE.TXT", "Mauvais Fichier...\n"},
                                           RefusedCase{"NotOneItem", "F.TXT, autre", "\nRedo from start\n"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

struct ForeignNameCase {
  std::string name;
  std::string answer;
};

void PrintTo(const ForeignNameCase& c, std::ostream* out) { *out << c.name; }

class PipedForeignNameTest : public ::testing::TestWithParam<ForeignNameCase> {};

// Dropping the character would name F.BIN, another file.
TEST_P(PipedForeignNameTest, IsRefusedAsOnTheCommandLine) {
  const ForeignNameCase& c = GetParam();
  TempDir dir;
  const std::string original = RandomBytes(2000, 35);
  WriteFile(dir.Path() / "F.BIN", original);
  for (const bool piped : {true, false}) {
    SCOPED_TRACE(piped ? "piped" : "argument");
    PipeOptions options;
    options.argv = {ZEM_BINARY};
    if (!piped) options.argv.push_back(c.answer);
    options.workingDirectory = dir.Path();
    options.environment = {{"COMSPEC", std::nullopt}};
    options.input = piped ? c.answer + "\n" + kKey + "\n" : kKey + "\n";
    const PipeResult result = PipeRun(options);
    EXPECT_EQ(result.status, 64) << result.out << result.err;
    EXPECT_NE(result.err.find(GenericRow(64)), std::string::npos) << result.err;
    EXPECT_EQ(FileDigest(dir.Path() / "F.BIN"), Digest(original));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"F.BIN"});
  }
}

INSTANTIATE_TEST_SUITE_P(Names, PipedForeignNameTest,
                         ::testing::Values(ForeignNameCase{"RightToLeftOverride",
                                                           "\u202e"
                                                           "F.BIN"},
                                           ForeignNameCase{"ZeroWidthSpace", "F\u200b.BIN"},
                                           ForeignNameCase{"ByteThatIsNotUtf8", "F\x9b.BIN"},
                                           ForeignNameCase{"SequenceCutShort", "F.BIN\xe2\x82"}),
                         [](const ::testing::TestParamInfo<ForeignNameCase>& info) { return info.param.name; });

// The key's characters as the program holds them.
std::string Cp437Key(const std::string& utf8) {
  Text key;
  EXPECT_TRUE(Utf8ToCp437(utf8, key)) << utf8;
  return key;
}

// A key enciphers alike whichever way it comes: what code page 437 has not
// is left out by every route.
TEST(ForeignKeyTest, EveryRouteEnciphersAlike) {
  const std::string original = RandomBytes(3000, 36);
  struct Case {
    std::string key;
    std::string kept;
    bool typedToo;
  };
  // The terminal's own decoder is tried with the character alone: a byte that
  // is not UTF-8 from a terminal is a matter of its decoder.
  const Case cases[] = {{"a\u20acb", "ab", true},
                        {"a\xff"
                         "b",
                         "ab", false},
                        {"\u00e9t\u200b\u00e9", "\u00e9t\u00e9", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string expected = Enciphered(original, Cp437Key(c.kept));
    TempDir dir;
    const fs::path file = dir.Path() / "LETTRE.TXT";
    {
      WriteFile(file, original);
      PipeOptions options;
      options.argv = {ZEM_BINARY, "LETTRE.TXT", c.key};
      options.workingDirectory = dir.Path();
      options.environment = {{"COMSPEC", std::nullopt}};
      const PipeResult result = PipeRun(options);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(FileDigest(file), Digest(expected)) << "given as an argument";
    }
    {
      WriteFile(file, original);
      PipeOptions options;
      options.argv = {ZEM_BINARY, "LETTRE.TXT"};
      options.workingDirectory = dir.Path();
      options.environment = {{"COMSPEC", std::nullopt}};
      options.input = c.key + "\n";
      const PipeResult result = PipeRun(options);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(FileDigest(file), Digest(expected)) << "piped";
    }
    if (c.typedToo) {
      WriteFile(file, original);
      SessionOptions options;
      options.argv = {ZEM_BINARY, "LETTRE.TXT"};
      options.workingDirectory = dir.Path();
      options.environment = {{"COMSPEC", std::nullopt}};
      PtySession session(options);
      ASSERT_TRUE(session.WaitForText(1, kKeyPrompt)) << session.Describe();
      session.Type(c.key + "\r");
      EXPECT_EQ(session.WaitForExit(), 0) << session.Describe();
      EXPECT_EQ(FileDigest(file), Digest(expected)) << "typed";
    }
  }
}

}  // namespace
}  // namespace zem::test
