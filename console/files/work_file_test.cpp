/*
 * Exercises the work file through FileChannels in a scratch directory: how it is made, locked,
 * waited for, moved aside, discarded and deleted. Opening tries to create the name anew; when it
 * is taken, the file there is refused, waited for or moved aside, depending on its kind, on
 * whether this run holds it and on its lock. Identity is device and inode, so hard links, renames
 * and symbolic links serve to part a name from its file. Contents read back afterwards show
 * whether a file was lost or overwritten.
 */
#include "console/files/work_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/files/faulty_system_calls.hpp"
#include "console/files/file_channel.hpp"
#include "console/files/scratch_directory_test.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// The work file as the run meets it, through its channels: the channels hold
// the user's file and the probe that the work file must never be taken for.
class WorkFileTest : public ScratchDirectoryTest {
 protected:
  FileChannels channels_{RealSystemCalls()};
};

TEST_F(WorkFileTest, WorkFileIsCreatedPrivate) {
  channels_.OpenWorkFile(Path("~temp.tmp"));
  struct stat status {};
  ASSERT_EQ(::stat(Path("~temp.tmp").c_str(), &status), 0);
  // The umask can only take bits away, so a file created with 0600 is never open to other users,
  // not even for a moment.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(WorkFileTest, WorkFileNamedBySymbolicLinkIsRefusedAndTargetKept) {
  WriteFile("target", "precious");
  std::filesystem::create_symlink(Path("target"), Path("~temp.tmp"));
  // O_EXCL finds the name taken by the link itself, and the look at that name then refuses it
  // before anything is opened or moved.
  EXPECT_EQ(FailureOf([&] { channels_.OpenWorkFile(Path("~temp.tmp")); }), kPathFileAccessError);
  EXPECT_EQ(ReadFile("target"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("~temp.tmp")));
}

struct OtherRunEnd {
  const char* name;
  bool deletesItsWorkFile;
  std::string movedTo;  // where what it left went
};

// GoogleTest finds this by its name and argument types, and prints the case's name instead of its
// raw bytes.
void PrintTo(const OtherRunEnd& end, std::ostream* out) { *out << end.name; }

class OtherRunTest : public WorkFileTest, public ::testing::WithParamInterface<OtherRunEnd> {};

TEST_P(OtherRunTest, WorkFileIsWaitedForUntilTheRunHoldingItEnds) {
  WriteFile("~temp.tmp", "other run");
  test::OtherRun other(Path("~temp.tmp"));
  int waits = 0;
  // The callback comes before the wait that blocks, so ending the other run here lets OpenWorkFile
  // go on; otherwise it would wait for ever.
  std::string movedTo = channels_.OpenWorkFile(Path("~temp.tmp"), [&] {
    ++waits;
    // Nothing made meanwhile, and the other run's work file untouched.
    EXPECT_EQ(Listing(), std::vector<std::string>{"~temp.tmp"});
    EXPECT_EQ(ReadFile("~temp.tmp"), "other run");
    other.End(GetParam().deletesItsWorkFile);
  });
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(movedTo, GetParam().movedTo);
  channels_.Write(Channel::kWork, "new", 3);
  channels_.CloseAll();
  EXPECT_EQ(ReadFile("~temp.tmp"), "new");
  EXPECT_TRUE(IsLocked("~temp.tmp"));
  if (!movedTo.empty()) {
    EXPECT_EQ(ReadFile(movedTo), "other run");
  }
}

// A finished run leaves the name free, so nothing is moved and the returned name is empty; a
// killed one leaves a file without a lock, which goes to the first free number.
INSTANTIATE_TEST_SUITE_P(Ends, OtherRunTest,
                         ::testing::Values(OtherRunEnd{"Finished", true, ""},
                                           OtherRunEnd{"KilledLeavingItsWorkFile", false, "~temp.001"}),
                         [](const ::testing::TestParamInfo<OtherRunEnd>& info) { return info.param.name; });

TEST_F(WorkFileTest, WorkFileLockOutlivesItsChannel) {
  channels_.OpenWorkFile(Path("~temp.tmp"));
  channels_.CloseAll();
  // The lock belongs to the work file's own descriptor, which closing the channels leaves open.
  EXPECT_TRUE(IsLocked("~temp.tmp"));
}

TEST_F(WorkFileTest, DeletingTheWorkFileReleasesItsLock) {
  channels_.OpenWorkFile(Path("~temp.tmp"));
  // The second name keeps the file reachable after the deletion, so its lock can still be tested.
  std::filesystem::create_hard_link(Path("~temp.tmp"), Path("kept"));
  EXPECT_EQ(FailureOf([&] { channels_.DeleteWorkFile(); }), kFileAlreadyOpen) << "deleted while written";
  channels_.Close(Channel::kWork);
  channels_.DeleteWorkFile();
  EXPECT_FALSE(std::filesystem::exists(Path("~temp.tmp")));
  EXPECT_FALSE(IsLocked("kept"));
  // The deletion before let go of the descriptor, so there is no work file any more.
  EXPECT_EQ(FailureOf([&] { channels_.DeleteWorkFile(); }), kFileNotFound);
}

// A work file cut short goes without its pending bytes being written; a
// file put under its name meanwhile stays.
TEST_F(WorkFileTest, DiscardingTheWorkFileDeletesOnlyTheFileHeld) {
  // Writes to the work file fail from the first one on, so a discard that flushed the pending
  // bytes would run into EIO.
  FaultySystemCalls faulty(RealSystemCalls(), "write@1+:~temp.tmp=EIO");
  for (bool swapped : {false, true}) {
    FileChannels channels(faulty);
    channels.OpenWorkFile(Path("~temp.tmp"));
    channels.Write(Channel::kWork, "partial", 7);
    if (swapped) {
      // Renaming keeps the inode: the file held is now "moved", and the name goes to a different
      // file, which must survive.
      std::filesystem::rename(Path("~temp.tmp"), Path("moved"));
      WriteFile("~temp.tmp", "someone else's");
    }
    channels.DiscardWorkFile();
    EXPECT_FALSE(channels.IsOpen(Channel::kWork));
    const std::vector<std::string> left =
        swapped ? std::vector<std::string>{"moved", "~temp.tmp"} : std::vector<std::string>{};
    EXPECT_EQ(Listing(), left);
    if (swapped) {
      EXPECT_EQ(ReadFile("~temp.tmp"), "someone else's");
      std::filesystem::remove(Path("~temp.tmp"));
      std::filesystem::remove(Path("moved"));
    }
    channels.DiscardWorkFile();
  }
}

TEST_F(WorkFileTest, ChannelsEndingReleaseTheWorkFileLock) {
  {
    FileChannels channels(RealSystemCalls());
    channels.OpenWorkFile(Path("~temp.tmp"));
  }
  // The file itself stays: ending the channels without a discard closes it but does not delete it.
  EXPECT_FALSE(IsLocked("~temp.tmp"));
}

TEST_F(WorkFileTest, LeftoverWorkFileIsMovedAsideAndANewOneMade) {
  WriteFile("~temp.tmp", "only copy");
  WriteFile("~temp.001", "taken");
  // ~temp.001 exists, so the rename that refuses to replace fails there and the next number is
  // tried.
  EXPECT_EQ(channels_.OpenWorkFile(Path("~temp.tmp")), "~temp.002");
  channels_.Write(Channel::kWork, "new", 3);
  channels_.CloseAll();
  EXPECT_EQ(ReadFile("~temp.002"), "only copy");
  EXPECT_EQ(ReadFile("~temp.001"), "taken");
  EXPECT_EQ(ReadFile("~temp.tmp"), "new");
}

// The same file is found by its device and inode, whatever it is called.
struct SameFileCase {
  const char* name;
  const char* openFile;  // ~temp.tmp itself, or a hard link "f" to it
  const char* workFile;  // from the folder
  bool probed;           // open on the probe channel rather than as the user's file
};

void PrintTo(const SameFileCase& value, std::ostream* out) { *out << value.name; }

class WorkFileOpenOnAChannelTest : public WorkFileTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(WorkFileOpenOnAChannelTest, IsAlreadyOpenAndLeftAsItWas) {
  WriteFile("~temp.tmp", "user data");
  std::filesystem::create_hard_link(Path("~temp.tmp"), Path("f"));
  const SameFileCase& c = GetParam();
  if (c.probed) {
    ASSERT_TRUE(channels_.OpenProbe(Path(c.openFile)));
  } else {
    channels_.OpenUserFile(Path(c.openFile));
  }
  // The path is joined by hand to keep the spelling /./ as the case gives it. The file is compared
  // with those this run holds before any lock or rename, so it is still in place afterwards.
  EXPECT_EQ(FailureOf([&] { channels_.OpenWorkFile(directory_ + c.workFile); }), kFileAlreadyOpen);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"f", "~temp.tmp"}));
  EXPECT_EQ(ReadFile("~temp.tmp"), "user data");
  EXPECT_FALSE(channels_.IsOpen(Channel::kWork));
}

INSTANTIATE_TEST_SUITE_P(Names, WorkFileOpenOnAChannelTest,
                         ::testing::Values(SameFileCase{"UserFileItself", "~temp.tmp", "/~temp.tmp", false},
                                           SameFileCase{"UserFileThroughAHardLink", "f", "/~temp.tmp", false},
                                           SameFileCase{"UserFileUnderAnotherSpelling", "~temp.tmp", "/./~temp.tmp",
                                                        false},
                                           SameFileCase{"ProbedFile", "f", "/~temp.tmp", true}),
                         [](const ::testing::TestParamInfo<SameFileCase>& info) { return info.param.name; });

// The work file is used through its one descriptor: whatever was put under
// its name meanwhile is neither written nor deleted.
struct Replacement {
  const char* name;
  bool symbolicLink;
};

void PrintTo(const Replacement& value, std::ostream* out) { *out << value.name; }

class ReplacedWorkFileTest : public WorkFileTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedWorkFileTest, IsReachedThroughItsDescriptorAndTheReplacementLeftAlone) {
  WriteFile("other", "precious");
  channels_.OpenWorkFile(Path("~temp.tmp"));
  std::filesystem::rename(Path("~temp.tmp"), Path("moved"));
  if (GetParam().symbolicLink) {
    std::filesystem::create_symlink(Path("other"), Path("~temp.tmp"));
  } else {
    std::filesystem::rename(Path("other"), Path("~temp.tmp"));
  }
  // Goes to the file now called "moved", which the descriptor still refers to.
  channels_.Write(Channel::kWork, "result", 6);
  channels_.CloseAll();
  // The name is looked at without following links. Its inode differs from the one noted at
  // creation, so the call returns without deleting or failing.
  channels_.DeleteWorkFile();
  EXPECT_EQ(ReadFile("moved"), "result");
  // In the symbolic link case this reads "other" through the link, so both replacements give the
  // same text.
  EXPECT_EQ(ReadFile("~temp.tmp"), "precious");
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedWorkFileTest,
                         ::testing::Values(Replacement{"ByAnotherFile", false}, Replacement{"BySymbolicLink", true}),
                         [](const ::testing::TestParamInfo<Replacement>& info) { return info.param.name; });

}  // namespace
}  // namespace zem
