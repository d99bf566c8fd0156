// Other programs and other users that move while the program works: a file
// replaced, rewritten, truncated or written through a shared mapping, a
// second run on the same file, other programs' locks, work files left over,
// planted or swapped, a user's file that only looks like one, links that point
// nowhere, a disk too full for a sparse file, with or without reservations. Each run is checked by what is on disk, its
// exit status and what it printed: no file lost, no success claimed that did not happen.

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.hpp"
#include "support/child_process.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kKey = "clef";
constexpr uid_t kOtherUser = 65534;
constexpr uid_t kVictim = 4242;
const std::string kWholeResult = "Le r\u00e9sultat complet est dans ~temp.tmp: ne le supprimez pas.\n";

std::string GenericLine(int code) { return GenericRow(code) + "\n"; }

// The program on pipes, as a given user, its standard output and error on
// one pipe. With hold, its standard output is
// a pipe filled up beforehand, so that the run stops at its first output, the
// report, which comes between the transform and the copy back, until Finish
// reads the pipe.
class ProgramRun {
 public:
  ProgramRun(const std::vector<std::string>& argv, const fs::path& directory, bool hold = false,
             std::optional<uid_t> user = std::nullopt, const std::map<std::string, std::string>& environment = {}) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    if (hold) {
      ::fcntl(out[1], F_SETFL, O_NONBLOCK);
      const std::string filler(4096, 'J');
      while (::write(out[1], filler.data(), filler.size()) > 0) {
      }
      while (::write(out[1], filler.data(), 1) > 0) {
      }
      ::fcntl(out[1], F_SETFL, 0);
    }
    Environment variables = {{"PATH", "/usr/bin:/bin"}};
    for (const auto& [name, value] : environment) variables[name] = value;
    // The folder is entered before the user is taken, which may not enter it.
    const launch::ExecImage image = launch::PrepareExec(argv, variables, false, {});
    const int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The refusals and the failures, on standard error, in order with the rest.
      launch::InstallStandardStreams({nowhere, out[1], out[1]});
      if (::chdir(directory.c_str()) != 0) ::_exit(120);
      if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(121);
      launch::ExecChild(image);
    }
    ::close(nowhere);
    ::close(out[1]);
    out_ = out[0];
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      Finish();
    }
  }

  // Reads the output to its end and waits for the run; the filler is left out.
  void Finish() {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(out_, buffer, sizeof buffer)) != 0) {
      if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out_);
    output_.erase(0, output_.find_first_not_of('J'));
    int status = reaped_.value_or(0);
    if (!reaped_) ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int Status() {
    if (!status_) Finish();
    return *status_;
  }
  // Waits until the run has stopped itself (a "stop" of the fault seam);
  // false when it ended instead.
  bool WaitStopped() {
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    reaped_ = status;
    return false;
  }
  void Continue() { ::kill(pid_, SIGCONT); }
  const std::string& Output() {
    if (!status_) Finish();
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> status_;
  std::optional<int> reaped_;
};

std::vector<std::string> EntriesOf(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until the file has at least length bytes.
bool WaitForLength(const fs::path& file, std::uintmax_t length) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
  std::error_code error;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file, error) && fs::file_size(file, error) >= length && !error) return true;
    std::this_thread::sleep_for(milliseconds{1});
  }
  return false;
}

// Another program, a child of the test: it does its first step, says so,
// and does its second step when told; it ends when this goes.
class OtherProgram {
 public:
  OtherProgram(const std::function<void()>& first, const std::function<void()>& second) {
    int ready[2];
    int go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      first();
      char done = 1;
      (void)!::write(ready[1], &done, 1);
      if (::read(go[0], &done, 1) == 1) {
        second();
        (void)!::write(ready[1], &done, 1);
        (void)!::read(go[0], &done, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ready_ = ready[0];
    go_ = go[1];
    char done = 0;
    EXPECT_EQ(::read(ready_, &done, 1), 1) << "the other program's first step failed";
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  ~OtherProgram() {
    ::close(go_);
    ::close(ready_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Has it do its second step and waits until it is done.
  void Second() {
    char done = 1;
    EXPECT_EQ(::write(go_, &done, 1), 1);
    EXPECT_EQ(::read(ready_, &done, 1), 1) << "the other program's second step failed";
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int go_ = -1;
};

class OutsideChangesTest : public ::testing::Test {
 protected:
  fs::path File(const std::string& name) const { return dir_.Path() / name; }

  const std::string input_ = RandomBytes(300000, 12);
  const std::string result_ = Enciphered(input_, kKey);
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// A work file that an earlier run left is moved aside, never emptied.

struct Leftover {
  const char* name;
  std::vector<std::string> taken;  // names already there besides the leftover
  std::string movedTo;
};

void PrintTo(const Leftover& value, std::ostream* out) { *out << value.name; }

class LeftoverTest : public OutsideChangesTest, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverTest, IsMovedAsideUnderAFreeNameAndNamedOnTheScreen) {
  const std::string leftover = RandomBytes(70000, 3);
  WriteFile(File("DATA.BIN"), input_);
  WriteFile(File(kWorkFile), leftover);
  std::vector<std::string> expected = {"DATA.BIN", GetParam().movedTo};
  for (const std::string& name : GetParam().taken) {
    WriteFile(File(name), name);
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());

  ProgramRun run({ZEM_BINARY, "DATA.BIN", kKey}, dir_.Path());
  ASSERT_EQ(run.Status(), 0) << run.Output();
  EXPECT_EQ(WithoutTimeLine(run.Output()), "L'ancien ~temp.tmp a \u00e9t\u00e9 renomm\u00e9 " + GetParam().movedTo +
                                               "\n" + PipedReport(static_cast<std::int64_t>(input_.size())));
  EXPECT_EQ(FileDigest(File("DATA.BIN")), Digest(result_));
  EXPECT_EQ(FileDigest(File(GetParam().movedTo)), Digest(leftover));
  for (const std::string& name : GetParam().taken) EXPECT_EQ(ReadFile(File(name)), name);
  EXPECT_EQ(dir_.Entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Names, LeftoverTest,
                         ::testing::Values(Leftover{"FirstFreeName", {}, "~temp.001"},
                                           Leftover{"NextFreeName", {"~temp.001", "~temp.002"}, "~temp.003"}),
                         [](const ::testing::TestParamInfo<Leftover>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The user's file changed by another program while the run is held just
// before the copy back: nothing is overwritten, the work file is kept.

struct Change {
  const char* name;
  bool atTheStart;  // as soon as the work file exists, while the file is read
  std::function<std::string(const fs::path& file, const std::string& input)> apply;  // the file's content after
};

void PrintTo(const Change& value, std::ostream* out) { *out << value.name; }

class ChangedFileTest : public OutsideChangesTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedFileTest, IsNotOverwrittenAndTheRunFails) {
  const std::string input = RandomBytes(std::size_t{16} << 20, 9);
  WriteFile(File("DATA.BIN"), input);
  ProgramRun run({ZEM_BINARY, "DATA.BIN", kKey}, dir_.Path(), true);
  // At the start: once the first block is in the work file, while the rest is read.
  ASSERT_TRUE(WaitForLength(File(kWorkFile), GetParam().atTheStart ? 1 : input.size()));
  const std::string after = GetParam().apply(File("DATA.BIN"), input);

  ASSERT_EQ(run.Status(), 57) << run.Output();
  EXPECT_TRUE(run.Output().ends_with(GenericLine(57))) << run.Output();
  EXPECT_EQ(run.Output().find(kWholeResult), std::string::npos) << "the copy back began";
  EXPECT_EQ(FileDigest(File("DATA.BIN")), Digest(after)) << "the other program's content was overwritten";
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"DATA.BIN", kWorkFile}));
  if (!GetParam().atTheStart) {
    EXPECT_EQ(FileDigest(File(kWorkFile)), Digest(Enciphered(input, kKey)));
  }
}

std::string SavedByRename(const fs::path& file, const std::string& input) {
  const std::string newer = RandomBytes(input.size(), 77);
  WriteFile(file.parent_path() / "DATA.new", newer);
  fs::rename(file.parent_path() / "DATA.new", file);
  return newer;
}

std::string RewrittenInPlace(const fs::path& file, const std::string& input) {
  std::string newer = input;
  newer[newer.size() / 2] = static_cast<char>(newer[newer.size() / 2] ^ 0x55);
  int descriptor = ::open(file.c_str(), O_WRONLY);
  EXPECT_EQ(::pwrite(descriptor, newer.data() + newer.size() / 2, 1, static_cast<off_t>(newer.size() / 2)), 1);
  ::close(descriptor);
  return newer;
}

std::string TruncatedAndRewritten(const fs::path& file, const std::string& input) {
  const std::size_t kept = std::size_t{1} << 20;
  std::string newer = input.substr(0, kept) + std::string(input.size() - kept, 'Z');
  EXPECT_EQ(::truncate(file.c_str(), static_cast<off_t>(kept)), 0);
  int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND);
  EXPECT_EQ(::write(descriptor, newer.data() + kept, newer.size() - kept), static_cast<ssize_t>(newer.size() - kept));
  ::close(descriptor);
  return newer;
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedFileTest,
                         ::testing::Values(Change{"SavedByRename", false, SavedByRename},
                                           Change{"RewrittenInPlace", false, RewrittenInPlace},
                                           Change{"TruncatedAndRewrittenToItsLengthWhileRead", true,
                                                  TruncatedAndRewritten}),
                         [](const ::testing::TestParamInfo<Change>& info) { return info.param.name; });

// A write through a shared mapping to a page already written that way does
// not fault, so it does not change the file's times: unless the file was
// flushed before its times were noted, the check before the copy back sees
// nothing and the edit is overwritten.
TEST_F(OutsideChangesTest, WriteThroughASharedMappingWhileTheRunWaitsIsNotOverwritten) {
  const std::string input = RandomBytes(std::size_t{4} << 20, 31);
  WriteFile(File("DATA.BIN"), input);
  std::string edited = input;
  edited[100] = 'A';
  edited[101] = 'B';
  char* mapped = nullptr;
  OtherProgram editor(
      [&] {
        int descriptor = ::open(File("DATA.BIN").c_str(), O_RDWR);
        void* at = ::mmap(nullptr, input.size(), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (at == MAP_FAILED) ::_exit(1);
        mapped = static_cast<char*>(at);
        mapped[100] = 'A';
      },
      [&] { mapped[101] = 'B'; });

  ProgramRun run({ZEM_BINARY, "DATA.BIN", kKey}, dir_.Path(), true);
  ASSERT_TRUE(WaitForLength(File(kWorkFile), input.size()));
  editor.Second();

  ASSERT_EQ(run.Status(), 57) << run.Output();
  EXPECT_TRUE(run.Output().ends_with(GenericLine(57))) << run.Output();
  EXPECT_EQ(run.Output().find(kWholeResult), std::string::npos) << "the copy back began";
  EXPECT_EQ(FileDigest(File("DATA.BIN")), Digest(edited)) << "the edit through the mapping was overwritten";
  std::string readByTheRun = input;
  readByTheRun[100] = 'A';
  EXPECT_EQ(FileDigest(File(kWorkFile)), Digest(Enciphered(readByTheRun, kKey)));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"DATA.BIN", kWorkFile}));
}

// ---------------------------------------------------------------------------
// Another program's lock of any kind, on the whole file or a part of it, is
// met before anything is made.

struct OtherLock {
  const char* name;
  std::function<bool(int descriptor)> take;
};

void PrintTo(const OtherLock& value, std::ostream* out) { *out << value.name; }

bool TakeRecordLock(int descriptor, int command, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return ::fcntl(descriptor, command, &lock) == 0;
}

class OtherLockTest : public OutsideChangesTest, public ::testing::WithParamInterface<OtherLock> {};

TEST_P(OtherLockTest, IsMetBeforeAnythingIsMade) {
  WriteFile(File("DATA.BIN"), input_);
  OtherProgram holder(
      [&] {
        int descriptor = ::open(File("DATA.BIN").c_str(), O_RDWR);
        if (descriptor < 0 || !GetParam().take(descriptor)) ::_exit(1);
      },
      [] {});

  ProgramRun run({ZEM_BINARY, "DATA.BIN", kKey}, dir_.Path());
  EXPECT_EQ(run.Status(), 70);
  EXPECT_EQ(run.Output(),
            "\nsoi Le disque ou le fichier DATA.BIN son prot\u00e9g\u00e9 en \u00e9criture\n" + GenericLine(70));
  EXPECT_EQ(FileDigest(File("DATA.BIN")), Digest(input_)) << "the locked file was changed";
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"DATA.BIN"}) << "a work file was made";
}

INSTANTIATE_TEST_SUITE_P(
    Locks, OtherLockTest,
    ::testing::Values(
        OtherLock{"Lockf", [](int fd) { return ::lockf(fd, F_TLOCK, 0) == 0; }},
        OtherLock{"FcntlWriteLockOfAPart", [](int fd) { return TakeRecordLock(fd, F_SETLK, F_WRLCK, 1000, 10); }},
        OtherLock{"FcntlReadLock", [](int fd) { return TakeRecordLock(fd, F_SETLK, F_RDLCK, 0, 0); }},
        OtherLock{"OpenFileDescriptionLock", [](int fd) { return TakeRecordLock(fd, F_OFD_SETLK, F_WRLCK, 0, 0); }},
        OtherLock{"SharedFlock", [](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; }}),
    [](const ::testing::TestParamInfo<OtherLock>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The work file is ~temp.tmp spelled so: a file under another spelling is the
// user's own, neither taken for a leftover nor moved.

class SpellingTest : public OutsideChangesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpellingTest, OfTheWorkFileNameIsAnotherFileLeftAlone) {
  const std::string theirs = RandomBytes(70000, 5);
  WriteFile(File("DATA.BIN"), input_);
  WriteFile(File(GetParam()), theirs);

  ProgramRun run({ZEM_BINARY, "DATA.BIN", kKey}, dir_.Path());
  ASSERT_EQ(run.Status(), 0) << run.Output();
  EXPECT_EQ(WithoutTimeLine(run.Output()), PipedReport(static_cast<std::int64_t>(input_.size())));
  EXPECT_EQ(FileDigest(File("DATA.BIN")), Digest(result_));
  EXPECT_EQ(FileDigest(File(GetParam())), Digest(theirs));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"DATA.BIN", GetParam()}));
}

INSTANTIATE_TEST_SUITE_P(Spellings, SpellingTest, ::testing::Values("~TEMP.TMP", "~Temp.tmp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "~TEMP.TMP" ? "Capitals" : "Mixed";
                         });

// ---------------------------------------------------------------------------
// A second run on a file that a run is working on, by any name, meets the
// lock before it makes anything.

struct SecondName {
  const char* name;
  std::string argument;  // in the second folder
  bool hardLink;
  // Run in the first run's folder: refused before it would wait for the work file.
  bool sameFolder = false;
};

void PrintTo(const SecondName& value, std::ostream* out) { *out << value.name; }

class SecondRunTest : public OutsideChangesTest, public ::testing::WithParamInterface<SecondName> {};

TEST_P(SecondRunTest, MeetsTheLockAndMakesNothing) {
  fs::create_directory(File("UN"));
  fs::create_directory(File("DEUX"));
  WriteFile(File("UN") / "DATA.BIN", input_);
  if (GetParam().hardLink) fs::create_hard_link(File("UN") / "DATA.BIN", File("DEUX") / GetParam().argument);

  ProgramRun first({ZEM_BINARY, "DATA.BIN", kKey}, File("UN"), true);
  ASSERT_TRUE(WaitForLength(File("UN") / kWorkFile, input_.size()));
  ProgramRun second({ZEM_BINARY, GetParam().argument, "autre"}, File(GetParam().sameFolder ? "UN" : "DEUX"));
  EXPECT_EQ(second.Status(), 70);
  EXPECT_EQ(second.Output(), "\nsoi Le disque ou le fichier " + GetParam().argument +
                                 " son prot\u00e9g\u00e9 en \u00e9criture\n" + GenericLine(70));
  EXPECT_EQ(fs::exists(File("DEUX") / kWorkFile), false) << "the second run made a work file";

  ASSERT_EQ(first.Status(), 0) << first.Output();
  EXPECT_EQ(FileDigest(File("UN") / "DATA.BIN"), Digest(result_));
  EXPECT_EQ(EntriesOf(File("UN")), std::vector<std::string>{"DATA.BIN"});
}

INSTANTIATE_TEST_SUITE_P(Names, SecondRunTest,
                         ::testing::Values(SecondName{"FromAnotherFolder", "..\\UN\\DATA.BIN", false},
                                           SecondName{"ThroughAHardLink", "LIEN.BIN", true},
                                           SecondName{"InTheSameFolder", "DATA.BIN", false, true}),
                         [](const ::testing::TestParamInfo<SecondName>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Other users in a folder everyone may write to.

TEST_F(OutsideChangesTest, WorkFileSwappedByAnotherUserIsNeitherReadNorDeleted) {
  if (const std::string why = WhyNotAs(kOtherUser, ZEM_BINARY); !why.empty()) GTEST_SKIP() << why;
  fs::permissions(dir_.Path(), fs::perms::all);
  WriteFile(File("DATA.BIN"), input_);
  fs::permissions(File("DATA.BIN"), fs::perms::owner_read | fs::perms::owner_write);
  const std::string theirs = "sixteen bytes!!\n";

  ProgramRun run({ZEM_BINARY, "DATA.BIN", kKey}, dir_.Path(), true);
  ASSERT_TRUE(WaitForLength(File(kWorkFile), input_.size()));
  AsUser(kOtherUser, [&] {
    fs::rename(File(kWorkFile), File("pris"));
    WriteFile(File(kWorkFile), theirs);
  });

  ASSERT_EQ(run.Status(), 57) << run.Output();
  EXPECT_TRUE(run.Output().ends_with(GenericLine(57))) << run.Output();
  EXPECT_EQ(FileDigest(File("DATA.BIN")), Digest(input_)) << "the swapped-in bytes reached the user's file";
  EXPECT_EQ(ReadFile(File(kWorkFile)), theirs);
  EXPECT_EQ(FileDigest(File("pris")), Digest(result_));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"DATA.BIN", "pris", kWorkFile}));
}

// Another user plants a work file readable by all, with a hard link of his own.
struct Victim {
  const char* name;
  uid_t user;
  int status;
};

void PrintTo(const Victim& value, std::ostream* out) { *out << value.name; }

class PlantedWorkFileTest : public OutsideChangesTest, public ::testing::WithParamInterface<Victim> {};

TEST_P(PlantedWorkFileTest, NeverReceivesTheContent) {
  for (const uid_t user : {kOtherUser, GetParam().user}) {
    if (const std::string why = WhyNotAs(user, ZEM_BINARY); !why.empty()) GTEST_SKIP() << why;
  }
  fs::permissions(dir_.Path(), fs::perms::all | fs::perms::sticky_bit);
  WriteFile(File("PRIVE.BIN"), input_);
  fs::permissions(File("PRIVE.BIN"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::chown(File("PRIVE.BIN").c_str(), GetParam().user, GetParam().user), 0);
  const std::string planted = "planted by another user";
  AsUser(kOtherUser, [&] {
    WriteFile(File(kWorkFile), planted);
    fs::permissions(File(kWorkFile), fs::perms(0666));
    fs::create_hard_link(File(kWorkFile), File("garde"));
  });

  ProgramRun run({ZEM_BINARY, "PRIVE.BIN", kKey}, dir_.Path(), false, GetParam().user);
  ASSERT_EQ(run.Status(), GetParam().status) << run.Output();
  EXPECT_EQ(ReadFile(File("garde")), planted) << "the content reached the other user's link";
  if (GetParam().status == 0) {
    EXPECT_EQ(FileDigest(File("PRIVE.BIN")), Digest(result_));
    EXPECT_EQ(ReadFile(File("~temp.001")), planted);
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"PRIVE.BIN", "garde", "~temp.001"}));
  } else {
    EXPECT_EQ(run.Output(), GenericLine(GetParam().status));
    EXPECT_EQ(FileDigest(File("PRIVE.BIN")), Digest(input_));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"PRIVE.BIN", "garde", kWorkFile}));
  }
}

INSTANTIATE_TEST_SUITE_P(Victims, PlantedWorkFileTest,
                         // Root may move the planted file aside; another user may not, in a sticky folder.
                         ::testing::Values(Victim{"Root", 0, 0}, Victim{"AnotherUser", kVictim, 75}),
                         [](const ::testing::TestParamInfo<Victim>& info) { return info.param.name; });

// The system clears setuid and setgid when a user other than root writes the
// file; the owner gets them back, as cp -p gives them.
class SetIdTest : public OutsideChangesTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(SetIdTest, BitsOfTheOwnersFileStayAfterTheCopyBack) {
  if (const std::string why = WhyNotAs(kVictim, ZEM_BINARY); !why.empty()) GTEST_SKIP() << why;
  fs::permissions(dir_.Path(), fs::perms::all);
  WriteFile(File("OUTIL"), input_);
  ASSERT_EQ(::chown(File("OUTIL").c_str(), kVictim, kVictim), 0);
  ASSERT_EQ(::chmod(File("OUTIL").c_str(), GetParam()), 0);

  ProgramRun run({ZEM_BINARY, "OUTIL", kKey}, dir_.Path(), false, kVictim);
  ASSERT_EQ(run.Status(), 0) << run.Output();
  struct stat after {};
  ASSERT_EQ(::stat(File("OUTIL").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, GetParam()) << std::oct << (after.st_mode & 07777);
  EXPECT_EQ(FileDigest(File("OUTIL")), Digest(result_));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"OUTIL"});
}

INSTANTIATE_TEST_SUITE_P(Modes, SetIdTest, ::testing::Values(04755, 02755, 06750),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           return info.param == 04755 ? "Setuid" : info.param == 02755 ? "Setgid" : "Both";
                         });

// The first write takes a file's capabilities away, as it takes the setuid
// bit; a run that may set them gives them back.
TEST_F(OutsideChangesTest, FileCapabilitiesStayAfterTheCopyBack) {
  WriteFile(File("OUTIL"), input_);
  fs::permissions(File("OUTIL"), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  PipeOptions set;
  set.argv = {"/bin/sh", "-c", "PATH=$PATH:/sbin:/usr/sbin exec setcap cap_net_raw+ep \"$0\"", File("OUTIL").string()};
  const PipeResult made = PipeRun(set);
  if (made.status != 0) GTEST_SKIP() << "no file capabilities here (setcap: " << made.out << made.err << ")";
  auto capabilities = [&] {
    PipeOptions get;
    get.argv = {"/bin/sh", "-c", "PATH=$PATH:/sbin:/usr/sbin exec getcap \"$0\"", File("OUTIL").string()};
    return PipeRun(get).out;
  };
  const std::string before = capabilities();
  ASSERT_NE(before.find("cap_net_raw"), std::string::npos) << before;

  ProgramRun run({ZEM_BINARY, "OUTIL", kKey}, dir_.Path());
  ASSERT_EQ(run.Status(), 0) << run.Output();
  EXPECT_EQ(FileDigest(File("OUTIL")), Digest(result_));
  EXPECT_EQ(capabilities(), before);
}

// ---------------------------------------------------------------------------
// The probe creates nothing, even as root.

struct Absent {
  const char* name;
  std::string linkTarget;  // under the other folder; empty: no link
  bool unwritableFolder;   // run by another user in a folder he may not write
};

void PrintTo(const Absent& value, std::ostream* out) { *out << value.name; }

class AbsentFileTest : public OutsideChangesTest, public ::testing::WithParamInterface<Absent> {};

TEST_P(AbsentFileTest, DoesNotExistAndNothingIsCreated) {
  TempDir elsewhere;
  if (!GetParam().linkTarget.empty()) fs::create_symlink(elsewhere.Path() / GetParam().linkTarget, File("X.TXT"));
  std::optional<uid_t> user;
  if (GetParam().unwritableFolder) {
    if (const std::string why = WhyNotAs(kOtherUser, ZEM_BINARY); !why.empty()) GTEST_SKIP() << why;
    fs::permissions(dir_.Path(), fs::perms(0555));
    user = kOtherUser;
  }
  const auto before = dir_.Entries();

  ProgramRun run({ZEM_BINARY, "X.TXT", kKey}, dir_.Path(), false, user);
  EXPECT_EQ(run.Status(), 1);
  EXPECT_EQ(run.Output(), "\nErreur: Le fichier n'existe pas\n");
  EXPECT_EQ(dir_.Entries(), before);
  EXPECT_EQ(elsewhere.Entries(), std::vector<std::string>{}) << "a file was made where the link points";
}

INSTANTIATE_TEST_SUITE_P(Names, AbsentFileTest,
                         ::testing::Values(Absent{"MissingName", "", false}, Absent{"DanglingLink", "x", false},
                                           Absent{"MissingNameInAFolderTheUserCannotWrite", "", true}),
                         [](const ::testing::TestParamInfo<Absent>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A small file system of its own, for a disk that is too full and one that
// is read-only.

class SmallFileSystemTest : public OutsideChangesTest {
 protected:
  void SetUp() override {
    fs::create_directory(Small());
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    if (::mount("zem-test", Small().c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(Small().c_str(), MNT_DETACH);
  }
  fs::path Small() const { return File("PETIT"); }

  bool mounted_ = false;
};

// A sparse file: length bytes long, a few of them written, the rest a hole.
std::string WriteSparseFile(const fs::path& file, std::size_t length) {
  std::string content(length, '\0');
  content.replace(0, 6, "debut!");
  content.replace(content.size() / 2, 6, "milieu");
  int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(::pwrite(descriptor, "debut!", 6, 0), 6);
  EXPECT_EQ(::pwrite(descriptor, "milieu", 6, static_cast<off_t>(content.size() / 2)), 6);
  EXPECT_EQ(::ftruncate(descriptor, static_cast<off_t>(content.size())), 0);
  ::close(descriptor);
  return content;
}

// A disk too full for a sparse file is found before its first byte is
// overwritten: 61, the file as it was, the work file (outside) the result.
void ExpectTooFullAndUntouched(ProgramRun& run, const fs::path& sparse, const std::string& content,
                               const fs::path& work) {
  ASSERT_EQ(run.Status(), 61) << run.Output();
  EXPECT_TRUE(run.Output().ends_with(GenericLine(61))) << run.Output();
  EXPECT_EQ(run.Output().find(kWholeResult), std::string::npos) << "the copy back began";
  EXPECT_EQ(FileDigest(sparse), Digest(content)) << "the sparse file was changed";
  EXPECT_EQ(FileDigest(work), Digest(Enciphered(content, kKey)));
  std::vector<std::string> entries = EntriesOf(sparse.parent_path());
  std::erase(entries, "lost+found");
  EXPECT_EQ(entries, std::vector<std::string>{sparse.filename().string()});
}

// How the file system gives the file its blocks: reserved, holes filled
// with zero bytes where it has no reservations, the free room compared where
// it cannot tell holes either.
struct Reservation {
  const char* name;
  const char* faults;  // empty: the program without the fault seam
};

void PrintTo(const Reservation& value, std::ostream* out) { *out << value.name; }

class SparseFileTest : public SmallFileSystemTest, public ::testing::WithParamInterface<Reservation> {};

TEST_P(SparseFileTest, TheDiskCannotHoldIsDiskFullAndUntouched) {
  // 16 MiB long on 4 MiB; the work file lies outside.
  const fs::path sparse = Small() / "CREUX.BIN";
  const std::string content = WriteSparseFile(sparse, std::size_t{16} << 20);
  const bool seam = *GetParam().faults != '\0';
  std::map<std::string, std::string> environment;
  if (seam) environment["ZEM_FAULTS"] = GetParam().faults;
  ProgramRun run({seam ? ZEM_WITH_FAULTS : ZEM_BINARY, "PETIT\\CREUX.BIN", kKey}, dir_.Path(), false, std::nullopt,
                 environment);
  ExpectTooFullAndUntouched(run, sparse, content, File(kWorkFile));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SparseFileTest,
    ::testing::Values(Reservation{"Reserved", ""}, Reservation{"HolesFilled", "fallocate@1+:CREUX=EOPNOTSUPP"},
                      // The third seek on the file is the first that looks for a hole: the
                      // second starts the look at its bytes, which a tmpfs needs.
                      Reservation{"FreeRoomCompared", "fallocate@1+:CREUX=EOPNOTSUPP,lseek@3:CREUX=EINVAL"}),
    [](const ::testing::TestParamInfo<Reservation>& info) { return info.param.name; });

TEST_F(SmallFileSystemTest, FileOnAReadOnlyFileSystemIsRefusedBeforeAnyWork) {
  WriteFile(Small() / "F.BIN", input_);
  ASSERT_EQ(::mount("zem-test", Small().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m"), 0);

  ProgramRun run({ZEM_BINARY, "PETIT\\F.BIN", kKey}, dir_.Path());
  EXPECT_EQ(run.Status(), 70);
  EXPECT_EQ(run.Output(),
            "\nsoi Le disque ou le fichier PETIT\\F.BIN son prot\u00e9g\u00e9 en \u00e9criture\n" + GenericLine(70));
  EXPECT_EQ(FileDigest(Small() / "F.BIN"), Digest(input_));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"PETIT"});
}

// ---------------------------------------------------------------------------
// A real file system without fallocate: ext2 on a loop device.

class Ext2Test : public OutsideChangesTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an ext2 image on a loop device";
    image_ = File("disque.img");
    fs::create_directory(Mounted());
    {
      UniqueDescriptor file = Owned(::open(image_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_EQ(::ftruncate(file.get(), off_t{8} << 20), 0);
    }
    PipeOptions make;
    make.argv = {"/bin/sh", "-c", "PATH=$PATH:/sbin:/usr/sbin exec mkfs.ext2 -q -F \"$0\"", image_.string()};
    const PipeResult made = PipeRun(make);
    if (made.status != 0) GTEST_SKIP() << "mkfs.ext2 cannot make the image: " << made.err;
    PipeOptions mount;
    mount.argv = {"mount", "-o", "loop", image_.string(), Mounted().string()};
    const PipeResult mountedResult = PipeRun(mount);
    if (mountedResult.status != 0) GTEST_SKIP() << "the ext2 image cannot be mounted: " << mountedResult.err;
    mounted_ = true;
  }
  void TearDown() override {
    // The loop device goes with the mount, which -o loop set to clear itself.
    if (mounted_) ::umount2(Mounted().c_str(), 0);
  }
  fs::path Mounted() const { return File("EXT2"); }

  fs::path image_;
  bool mounted_ = false;
};

TEST_F(Ext2Test, SparseFileTheDiskCannotHoldIsDiskFullAndUntouched) {
  const fs::path sparse = Mounted() / "CREUX.BIN";
  const std::string content = WriteSparseFile(sparse, std::size_t{16} << 20);
  ProgramRun run({ZEM_BINARY, "EXT2\\CREUX.BIN", kKey}, dir_.Path());
  ExpectTooFullAndUntouched(run, sparse, content, File(kWorkFile));
}

TEST_F(Ext2Test, SparseFileThatFitsIsTransformed) {
  const fs::path sparse = Mounted() / "CREUX.BIN";
  const std::string content = WriteSparseFile(sparse, std::size_t{2} << 20);
  ProgramRun run({ZEM_BINARY, "EXT2\\CREUX.BIN", kKey}, dir_.Path());
  ASSERT_EQ(run.Status(), 0) << run.Output();
  EXPECT_EQ(FileDigest(sparse), Digest(Enciphered(content, kKey)));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"EXT2", "disque.img"}));
}

// ---------------------------------------------------------------------------
// File systems whose times are coarse, on a loop device: ext4 with 128-byte
// inodes keeps whole seconds, exFAT (as USB sticks carry it) steps of its own
// and no change time apart. A save of the same length within one step leaves
// the times as they were.

struct LoopDisk {
  const char* name;
  // Makes the file system on the image, given as $0.
  const char* make;
  // Through the kernel's driver (mount -o loop), else exFAT in user space on a loop device.
  bool kernel;
};

void PrintTo(const LoopDisk& value, std::ostream* out) { *out << value.name; }

class LoopDiskTest : public OutsideChangesTest, public ::testing::WithParamInterface<LoopDisk> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a disk image on a loop device";
    image_ = File("disque.img");
    fs::create_directory(Mounted());
    {
      UniqueDescriptor file = Owned(::open(image_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_EQ(::ftruncate(file.get(), off_t{32} << 20), 0);
    }
    const PipeResult made = Shell(std::string("PATH=$PATH:/sbin:/usr/sbin exec ") + GetParam().make, image_.string());
    if (made.status != 0) GTEST_SKIP() << GetParam().name << " cannot be made here: " << made.out << made.err;
    if (GetParam().kernel) {
      const PipeResult mounted = Shell("exec mount -o loop \"$0\" \"$1\"", image_.string(), Mounted().string());
      if (mounted.status != 0) GTEST_SKIP() << "the image cannot be mounted: " << mounted.err;
    } else {
      const PipeResult attached = Shell("exec losetup -f --show \"$0\"", image_.string());
      if (attached.status != 0) GTEST_SKIP() << "no loop device for the image: " << attached.err;
      device_ = attached.out.substr(0, attached.out.find('\n'));
      const PipeResult mounted =
          Shell("PATH=$PATH:/sbin:/usr/sbin exec mount.exfat-fuse \"$0\" \"$1\"", device_, Mounted().string());
      if (mounted.status != 0) GTEST_SKIP() << "exfat-fuse cannot mount the image: " << mounted.out << mounted.err;
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(Mounted().c_str(), 0);
    if (!device_.empty()) Shell("exec losetup -d \"$0\"", device_);
  }
  static PipeResult Shell(const std::string& script, const std::string& first, const std::string& second = "") {
    PipeOptions options;
    options.argv = {"/bin/sh", "-c", script, first, second};
    return PipeRun(options);
  }
  fs::path Mounted() const { return File("DISQUE"); }
  fs::path InMount(const std::string& name) const { return Mounted() / name; }

  fs::path image_;
  std::string device_;
  bool mounted_ = false;
};

bool SameTimes(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Waits until a new second has just begun, so that what follows fits in it.
void AtTheStartOfASecond() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::this_thread::sleep_for(std::chrono::nanoseconds{1'000'000'000 - now.tv_nsec + 5'000'000});
}

// Another program saves the file in place while the run is held before its
// copy back: the same length, other bytes, its modification time put back as
// an editor that keeps times does; on these file systems the times then read
// as they were. Tried again where the save crossed a step of the clock.
TEST_P(LoopDiskTest, SameLengthSaveInOneTimeStepIsNotOverwritten) {
  const fs::path file = InMount("F.BIN");
  const std::string saved = RandomBytes(input_.size(), 77);
  for (int attempt = 0; attempt < 5; ++attempt) {
    AtTheStartOfASecond();
    WriteFile(file, input_);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ProgramRun run({ZEM_BINARY, "F.BIN", kKey}, Mounted(), true);
    ASSERT_TRUE(WaitForLength(InMount(kWorkFile), input_.size()));
    {
      UniqueDescriptor editor = Owned(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_EQ(::pwrite(editor.get(), saved.data(), saved.size(), 0), static_cast<ssize_t>(saved.size()));
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::futimens(editor.get(), times), 0);
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    if (!SameTimes(before, after)) {
      run.Status();
      fs::remove(InMount(kWorkFile));
      continue;
    }
    ASSERT_EQ(run.Status(), 57) << run.Output();
    EXPECT_TRUE(run.Output().ends_with(GenericLine(57))) << run.Output();
    EXPECT_EQ(FileDigest(file), Digest(saved)) << "the other program's save was overwritten";
    EXPECT_EQ(FileDigest(InMount(kWorkFile)), Digest(result_));
    return;
  }
  GTEST_SKIP() << "no save stayed within one step of the clock in five tries";
}

// exFAT refuses a renaming that must not replace: the leftover still goes
// aside, under a name found free.
TEST_P(LoopDiskTest, LeftoverIsMovedAsideUnderAFreeName) {
  const std::string leftover = RandomBytes(70000, 3);
  WriteFile(InMount("DATA.BIN"), input_);
  WriteFile(InMount(kWorkFile), leftover);
  WriteFile(InMount("~temp.001"), "pris");

  ProgramRun run({ZEM_BINARY, "DATA.BIN", kKey}, Mounted());
  ASSERT_EQ(run.Status(), 0) << run.Output();
  EXPECT_EQ(WithoutTimeLine(run.Output()), "L'ancien ~temp.tmp a \u00e9t\u00e9 renomm\u00e9 ~temp.002\n" +
                                               PipedReport(static_cast<std::int64_t>(input_.size())));
  EXPECT_EQ(FileDigest(InMount("DATA.BIN")), Digest(result_));
  EXPECT_EQ(FileDigest(InMount("~temp.002")), Digest(leftover));
  EXPECT_EQ(ReadFile(InMount("~temp.001")), "pris");
  std::vector<std::string> entries = EntriesOf(Mounted());
  std::erase(entries, "lost+found");
  EXPECT_EQ(entries, (std::vector<std::string>{"DATA.BIN", "~temp.001", "~temp.002"}));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LoopDiskTest,
                         ::testing::Values(LoopDisk{"Ext4WithSmallInodes", "mkfs.ext4 -q -F -I 128 \"$0\"", true},
                                           LoopDisk{"ExFat", "mkfs.exfat \"$0\" >/dev/null", false}),
                         [](const ::testing::TestParamInfo<LoopDisk>& info) { return info.param.name; });

// A tmpfs never writes its pages back, so a page once written through a
// shared mapping takes the next writes without a fault: no time changes,
// and only the bytes themselves tell.
TEST_F(SmallFileSystemTest, WriteThroughASharedMappingOnATmpfsIsNotOverwritten) {
  const std::string input = RandomBytes(std::size_t{1} << 20, 41);
  const fs::path file = Small() / "DATA.BIN";
  WriteFile(file, input);
  std::string edited = input;
  edited[100] = 'A';
  edited[5000] = 'B';
  char* mapped = nullptr;
  OtherProgram editor(
      [&] {
        int descriptor = ::open(file.c_str(), O_RDWR);
        void* at = ::mmap(nullptr, input.size(), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (at == MAP_FAILED) ::_exit(1);
        mapped = static_cast<char*>(at);
        mapped[100] = 'A';
        mapped[5000] = input[5000];
      },
      [&] { mapped[5000] = 'B'; });

  ProgramRun run({ZEM_BINARY, "PETIT\\DATA.BIN", kKey}, dir_.Path(), true);
  ASSERT_TRUE(WaitForLength(File(kWorkFile), input.size()));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  editor.Second();
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_TRUE(SameTimes(before, after)) << "the write through the mapping changed the times: the test shows nothing";

  ASSERT_EQ(run.Status(), 57) << run.Output();
  EXPECT_TRUE(run.Output().ends_with(GenericLine(57))) << run.Output();
  EXPECT_EQ(FileDigest(file), Digest(edited)) << "the edit through the mapping was overwritten";
  std::string readByTheRun = input;
  readByTheRun[100] = 'A';
  EXPECT_EQ(FileDigest(File(kWorkFile)), Digest(Enciphered(readByTheRun, kKey)));
}

// ---------------------------------------------------------------------------
// A program that ignores both locks and cuts the file during the copy back
// (a log rotation by truncation): the run is held through the seam once the
// copy is made, before the user's file is flushed, and the file cut then.

struct Cut {
  const char* name;
  std::function<void(const fs::path& file, std::size_t length)> cut;
};

void PrintTo(const Cut& value, std::ostream* out) { *out << value.name; }

class CutDuringTheCopyBackTest : public OutsideChangesTest, public ::testing::WithParamInterface<Cut> {};

TEST_P(CutDuringTheCopyBackTest, IsAFailureAndTheWorkFileIsKept) {
  WriteFile(File("DATA.BIN"), input_);
  ProgramRun run({ZEM_WITH_FAULTS, "DATA.BIN", kKey}, dir_.Path(), false, std::nullopt,
                 {{"ZEM_FAULTS", "fsync@1:DATA.BIN=stop"}});
  ASSERT_TRUE(run.WaitStopped()) << run.Output();
  GetParam().cut(File("DATA.BIN"), input_.size());
  run.Continue();

  ASSERT_EQ(run.Status(), 57) << run.Output();
  EXPECT_TRUE(run.Output().ends_with(GenericLine(57) + kWholeResult)) << run.Output();
  EXPECT_EQ(FileDigest(File(kWorkFile)), Digest(result_)) << "the only complete copy went";
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutDuringTheCopyBackTest,
                         ::testing::Values(Cut{"Shortened",
                                               [](const fs::path& file, std::size_t length) {
                                                 fs::resize_file(file, length / 2);
                                               }},
                                           // Cut, then written on at the copy's offset: zeros where the cut fell.
                                           Cut{"CutAndGrownAgain",
                                               [](const fs::path& file, std::size_t length) {
                                                 fs::resize_file(file, length / 3);
                                                 fs::resize_file(file, length);
                                               }}),
                         [](const ::testing::TestParamInfo<Cut>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The checks before the copy back that nothing else would catch.

// A symbolic link retargeted while the run is held: the open file is the
// one read, but the user's name no longer names it.
TEST_F(OutsideChangesTest, LinkRetargetedBeforeTheCopyBackIsNotFollowed) {
  WriteFile(File("VRAI.BIN"), input_);
  const std::string other = RandomBytes(input_.size(), 21);
  WriteFile(File("AUTRE.BIN"), other);
  fs::create_symlink("VRAI.BIN", File("LIEN.BIN"));
  ProgramRun run({ZEM_BINARY, "LIEN.BIN", kKey}, dir_.Path(), true);
  ASSERT_TRUE(WaitForLength(File(kWorkFile), input_.size()));
  fs::remove(File("LIEN.BIN"));
  fs::create_symlink("AUTRE.BIN", File("LIEN.BIN"));

  ASSERT_EQ(run.Status(), 57) << run.Output();
  EXPECT_EQ(FileDigest(File("VRAI.BIN")), Digest(input_)) << "the file the name no longer names was overwritten";
  EXPECT_EQ(FileDigest(File("AUTRE.BIN")), Digest(other));
  EXPECT_EQ(FileDigest(File(kWorkFile)), Digest(result_));
}

// The complete work file shortened by another program while the run is held.
TEST_F(OutsideChangesTest, WorkFileShortenedBeforeTheCopyBackIsNotCopied) {
  WriteFile(File("DATA.BIN"), input_);
  ProgramRun run({ZEM_BINARY, "DATA.BIN", kKey}, dir_.Path(), true);
  ASSERT_TRUE(WaitForLength(File(kWorkFile), input_.size()));
  fs::resize_file(File(kWorkFile), input_.size() / 2);

  ASSERT_EQ(run.Status(), 57) << run.Output();
  EXPECT_EQ(run.Output().find(kWholeResult), std::string::npos) << "the copy back began";
  EXPECT_EQ(FileDigest(File("DATA.BIN")), Digest(input_)) << "the user's file was overwritten in part";
}

// Without fallocate the holes are filled before the copy: once the free-room
// check has passed, another program may fill the disk during the copy back
// and the copy still has its blocks.
TEST_F(SmallFileSystemTest, HolesFilledBeforeTheCopyBackOutlastADiskFilledDuringIt) {
  const fs::path sparse = Small() / "CREUX.BIN";
  const std::string content = WriteSparseFile(sparse, std::size_t{1} << 20);
  ProgramRun run({ZEM_WITH_FAULTS, "PETIT\\CREUX.BIN", kKey}, dir_.Path(), false, std::nullopt,
                 {{"ZEM_FAULTS", "fallocate@1+:CREUX=EOPNOTSUPP,copy_file_range@1=stop"}});
  ASSERT_TRUE(run.WaitStopped()) << run.Output();
  {
    // Everything the disk has left.
    UniqueDescriptor filler = Owned(::open((Small() / "PLEIN").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(65536, 'x');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    while (::write(filler.get(), block.data(), 1) > 0) {
    }
  }
  run.Continue();

  ASSERT_EQ(run.Status(), 0) << run.Output();
  EXPECT_EQ(FileDigest(sparse), Digest(Enciphered(content, kKey)));
}

// With no watch to be had (the user's inotify limits reached), a length
// changed with the times as they were is still seen: an append of which an
// editor that keeps times puts the modification time back.
TEST_P(LoopDiskTest, LengthChangedWithTheTimesUnchangedIsNotOverwritten) {
  const fs::path file = InMount("F.BIN");
  for (int attempt = 0; attempt < 5; ++attempt) {
    AtTheStartOfASecond();
    WriteFile(file, input_);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ProgramRun run({ZEM_WITH_FAULTS, "F.BIN", kKey}, Mounted(), true, std::nullopt, {{"ZEM_FAULTS", "watch@1=ENOSPC"}});
    ASSERT_TRUE(WaitForLength(InMount(kWorkFile), input_.size()));
    {
      UniqueDescriptor editor = Owned(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      ASSERT_EQ(::write(editor.get(), "plus", 4), 4);
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::futimens(editor.get(), times), 0);
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    after.st_size = before.st_size;
    if (!SameTimes(before, after)) {
      run.Status();
      fs::remove(InMount(kWorkFile));
      continue;
    }
    ASSERT_EQ(run.Status(), 57) << run.Output();
    EXPECT_EQ(FileDigest(file), Digest(input_ + "plus")) << "the appended file was overwritten";
    EXPECT_EQ(FileDigest(InMount(kWorkFile)), Digest(result_));
    return;
  }
  GTEST_SKIP() << "no append stayed within one step of the clock in five tries";
}

}  // namespace
}  // namespace zem::test
