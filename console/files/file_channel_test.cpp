/*
 * Runs FileChannels on real files in a scratch directory and checks both the bytes that reach the
 * disk and the failure code a refusal gives. Where a test needs a fault, it wraps the real system
 * calls in FaultySystemCalls, whose rule string names a call, its occurrence and the errno or
 * short transfer to give. FailureOf turns a thrown Failure into its code and gives 0 when nothing
 * was thrown, so success and failure are compared alike. Written bytes are held back at first, so
 * the tests read a file back after a flush, a read or a close.
 */
#include "console/files/file_channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "console/files/dos_name.hpp"
#include "console/files/faulty_system_calls.hpp"
#include "console/files/scratch_directory_test.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

class FileChannelsTest : public ScratchDirectoryTest {
 protected:
  // Being a member of the derived fixture, it is destroyed before the base's scratch_. Tests that
  // need faults or stand for a second run build their own FileChannels.
  FileChannels channels_{RealSystemCalls()};
};

TEST_F(FileChannelsTest, ReadPastEndDeliversWhatIsLeft) {
  std::string content(20000, 'z');
  // A last byte unlike the others shows that the tail arrived in its place.
  content[19999] = 'e';
  WriteFile("f", content);
  channels_.OpenUserFile(Path("f"));
  std::string buffer(20001, '\0');
  // One byte more than the file holds is asked for: 20,001 wanted, 20,000 delivered, and the next
  // read gives 0 as the sign of the end.
  EXPECT_EQ(channels_.Read(Channel::kSource, buffer.data(), 20001), 20000u);
  EXPECT_EQ(buffer.substr(0, 20000), content);
  EXPECT_EQ(channels_.Read(Channel::kSource, buffer.data(), 1), 0u);
}

TEST_F(FileChannelsTest, EmptyWriteWritesNothing) {
  WriteFile("f", "ABC");
  // Writes fail from the first one on, so an empty write that reached the system would throw, and
  // an exception that leaves the test body fails the test.
  FaultySystemCalls system(RealSystemCalls(), "write@1+=EIO");
  FileChannels channels(system);
  channels.OpenUserFile(Path("f"));
  channels.OpenWorkFile(Path("w"));
  channels.Write(Channel::kWork, "", 0);
  channels.Write(Channel::kSource, "", 0);
  channels.CloseAll();
  EXPECT_EQ(ReadFile("f"), "ABC");
  EXPECT_EQ(ReadFile("w"), "");
}

TEST_F(FileChannelsTest, RefusedWritebackHintChangesNothing) {
  // Every 8 MiB written the disk is asked to start on them; a refusal of that
  // is no failure, the flush at the close decides.
  FaultySystemCalls system(RealSystemCalls(), "writeback@1+=EIO");
  FileChannels channels(system);
  channels.OpenWorkFile(Path("f"));
  const std::string block(1 << 20, 'z');
  // Seventeen blocks of 1 MiB pass the 8 MiB mark twice, at 8 and at 16, so the refusal is met
  // while writing and 1 MiB is still left for the close.
  for (int i = 0; i < 17; ++i) channels.Write(Channel::kWork, block.data(), block.size());
  channels.CloseAll();
  EXPECT_EQ(ReadFile("f").size(), 17u << 20);
}

TEST_F(FileChannelsTest, WritesReachTheFileInPiecesAndOnFlushReadLengthAndClose) {
  FileChannels channels(RealSystemCalls());
  channels.OpenWorkFile(Path("f"));
  channels.Write(Channel::kWork, "abc", 3);
  EXPECT_EQ(ReadFile("f"), "") << "a short write went to the system at once";
  // The file was still empty on disk one line earlier, so a length of 3 has to count the bytes
  // that were pending.
  EXPECT_EQ(channels.Length(Channel::kWork), 3);
  channels.Write(Channel::kWork, "de", 2);
  channels.Flush(Channel::kWork);
  EXPECT_EQ(ReadFile("f"), "abcde");
  channels.Write(Channel::kWork, "f", 1);
  char byte = 0;
  // The position is at the end after the write, so nothing is read, yet the pending "f" must be in
  // the file afterwards.
  EXPECT_EQ(channels.Read(Channel::kWork, &byte, 1), 0u);
  EXPECT_EQ(ReadFile("f"), "abcdef");
  channels.Write(Channel::kWork, "g", 1);
  channels.Close(Channel::kWork);
  EXPECT_EQ(ReadFile("f"), "abcdefg");

  // 30 blocks of 20,000 bytes: two whole pieces while writing, the rest at
  // the flush, which is where the third write fails.
  FaultySystemCalls failing(RealSystemCalls(), "write@3=ENOSPC");
  // The 30 blocks make 600,000 bytes. Two whole pieces go out and a rest stays only while
  // kWritePieceBytes lies between 200,000 and 300,000; a constant outside that range needs another
  // number of blocks here.
  FileChannels pieces(failing);
  pieces.OpenWorkFile(Path("g"));
  const std::string block(20000, 'z');
  for (int i = 0; i < 30; ++i) pieces.Write(Channel::kWork, block.data(), block.size());
  EXPECT_EQ(ReadFile("g").size(), 2 * FileChannels::kWritePieceBytes);
  // The two whole pieces used up writes 1 and 2, so the flush makes the third write and meets
  // ENOSPC.
  EXPECT_EQ(FailureOf([&] { pieces.Flush(Channel::kWork); }), kDiskFull);
}

TEST_F(FileChannelsTest, FailedFlushDropsWhatTheSystemDidNotTake) {
  // A second write would be refused otherwise than the first: the close
  // must not try the dropped bytes again.
  FaultySystemCalls system(RealSystemCalls(), "write@1=ENOSPC,write@2=EIO");
  FileChannels channels(system);
  channels.OpenWorkFile(Path("f"));
  channels.Write(Channel::kWork, "abc", 3);
  EXPECT_EQ(FailureOf([&] { channels.Flush(Channel::kWork); }), kDiskFull);
  // Had the close tried the three bytes again, the second rule would have answered EIO and the
  // code would be kDeviceIoError instead of 0.
  EXPECT_EQ(FailureOf([&] { channels.CloseAll(); }), 0);
  EXPECT_EQ(ReadFile("f"), "");
}

TEST_F(FileChannelsTest, WriteThatPlacesNothingIsDiskFull) {
  FaultySystemCalls system(RealSystemCalls(), "write@1+=short");
  FileChannels channels(system);
  channels.OpenWorkFile(Path("f"));
  // A write that takes no bytes reports no errno, so simply trying again could go on for ever;
  // disk full is the expected end. Write and Flush share the lambda, so it does not matter which
  // of them reaches the system.
  EXPECT_EQ(FailureOf([&] {
              channels.Write(Channel::kWork, "12345678", 8);
              channels.Flush(Channel::kWork);
            }),
            kDiskFull);
}

// The way a path is opened. The numeric value shows up in the printed parameter, where 2 means
// kWork.
enum class Opening { kProbe, kUser, kWork };

// One object that is no regular file and one way of opening it; kind is the word that Make
// understands.
struct NotRegularCase {
  const char* kind;
  Opening opening;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NotRegularCase; without it a failing case is printed as raw bytes.
void PrintTo(const NotRegularCase& row, std::ostream* out) {
  *out << row.kind << " opened as " << static_cast<int>(row.opening);
}

class NotRegularTest : public FileChannelsTest, public ::testing::WithParamInterface<NotRegularCase> {
 protected:
  // Creates the object under the name "thing" and returns its path, except for the device, which
  // exists already outside the scratch directory. An unknown kind creates nothing, and the first
  // stat of the test then stops it.
  std::string Make(std::string_view kind) {
    if (kind == "device") return "/dev/null";
    std::string path = Path("thing");
    if (kind == "directory") std::filesystem::create_directory(path);
    if (kind == "fifo") {
      // An ASSERT macro returns without a value and would not compile in a function that returns a
      // string, hence EXPECT here and at the bind.
      EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    if (kind == "socket") {
      socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Zeroed first, and the copy below leaves out the last byte, so sun_path ends in a zero.
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      // It is the bind that makes the socket appear in the file system under the path.
      EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    return path;
  }
  // Closes the socket before the base fixture is torn down; its name in the file system goes with
  // the scratch directory.
  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
    FileChannelsTest::TearDown();
  }
  // Stays -1 for the other kinds, and is -1 too when socket() fails, so TearDown closes only a
  // real descriptor.
  int socket_ = -1;
};

// Opening a FIFO in blocking mode waits for the other end, so a lost O_NONBLOCK would show as a
// test that hangs rather than as a wrong code.
TEST_P(NotRegularTest, IsRefusedWithoutBlockingOrChange) {
  std::string path = Make(GetParam().kind);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  int code = FailureOf([&] {
    switch (GetParam().opening) {
      case Opening::kProbe: channels_.OpenProbe(path); break;
      case Opening::kUser: channels_.OpenUserFile(path); break;
      case Opening::kWork: channels_.OpenWorkFile(path); break;
    }
  });
  EXPECT_EQ(code, kPathFileAccessError);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The same mode and inode number show that the path still names the same object, neither moved
  // aside nor replaced by a new file.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // A refused opening must not leave its channel marked open, or the next opening on it would fail
  // with kFileAlreadyOpen.
  EXPECT_FALSE(channels_.IsOpen(Channel::kProbe));
  EXPECT_FALSE(channels_.IsOpen(Channel::kSource));
  EXPECT_FALSE(channels_.IsOpen(Channel::kWork));
}

// Ten of the twelve pairs are listed: the socket and the device are not tried as a work file.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegularTest,
    ::testing::Values(NotRegularCase{"directory", Opening::kProbe}, NotRegularCase{"directory", Opening::kUser},
                      NotRegularCase{"directory", Opening::kWork}, NotRegularCase{"fifo", Opening::kProbe},
                      NotRegularCase{"fifo", Opening::kUser}, NotRegularCase{"fifo", Opening::kWork},
                      NotRegularCase{"socket", Opening::kProbe}, NotRegularCase{"socket", Opening::kUser},
                      NotRegularCase{"device", Opening::kProbe}, NotRegularCase{"device", Opening::kUser}));

TEST_F(FileChannelsTest, OpeningAnOpenChannelIsAlreadyOpen) {
  WriteFile("a", "a");
  WriteFile("b", "b");
  ASSERT_TRUE(channels_.OpenProbe(Path("a")));
  // The probe channel is taken by "a", so another name does not help: the channel is what counts,
  // not the file.
  EXPECT_EQ(FailureOf([&] { channels_.OpenProbe(Path("b")); }), kFileAlreadyOpen);
  channels_.OpenUserFile(Path("a"));
  EXPECT_EQ(FailureOf([&] { channels_.OpenUserFile(Path("b")); }), kFileAlreadyOpen);
  // The refusal must come without a lock left on "b", which would shut other programs out of a
  // file that was never opened here.
  EXPECT_FALSE(IsLocked("b"));
}

TEST_F(FileChannelsTest, UserFileIsLockedAgainstASecondRun) {
  WriteFile("f", "data");
  channels_.OpenUserFile(Path("f"));
  channels_.Close(Channel::kSource);
  // Close ends the use of the channel but not the lock, which has to outlast it.
  EXPECT_TRUE(IsLocked("f"));
  FileChannels second(RealSystemCalls());
  // A hard link is a second name of the same inode, and flock works on the file rather than its
  // name, so the second run is refused under the other name too.
  std::filesystem::create_hard_link(Path("f"), Path("link"));
  EXPECT_EQ(FailureOf([&] { second.OpenUserFile(Path("link")); }), kPermissionDenied);
}

// The POSIX write lock of the whole file is the open file's own: another
// program's lockf or fcntl lock meets it, and it meets theirs.
TEST_F(FileChannelsTest, UserFileHoldsAPosixWriteLockOfTheWholeFile) {
  WriteFile("f", "data");
  channels_.OpenUserFile(Path("f"));
  // An open file description of its own is needed, since locks of the F_OFD kind belong to the
  // description and conflict even within one process; classic fcntl locks of the same process
  // never would.
  int other = ::open(Path("f").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // Zeroing matters beyond the fields set below: F_OFD_SETLK demands that l_pid be 0.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  // Offset 3 is the last byte of "data". Read locks share with each other, so a one-byte read lock
  // here is refused only if a write lock reaches that far.
  lock.l_start = 3;
  lock.l_len = 1;
  EXPECT_EQ(::fcntl(other, F_OFD_SETLK, &lock), -1) << "another open file took a read lock";
  ::close(other);
}

TEST_F(FileChannelsTest, ProbeCreatesNothingThroughADanglingLink) {
  // An opening with O_CREAT would follow the link and create "nowhere"; the listing at the end
  // would then show two names.
  std::filesystem::create_symlink(Path("nowhere"), Path("link"));
  EXPECT_FALSE(channels_.OpenProbe(Path("link")));
  EXPECT_FALSE(channels_.OpenProbe(Path("missing")));
  EXPECT_FALSE(channels_.IsOpen(Channel::kProbe));
  EXPECT_EQ(Listing(), std::vector<std::string>{"link"});
}

// A file system that has no renaming that refuses to replace (exFAT, many
// in user space) answers EINVAL or ENOSYS: the leftover goes under a name
// found free all the same, and nothing under a taken one is replaced.
TEST_F(FileChannelsTest, LeftoverIsMovedAsideWhereRenamingCannotRefuseToReplace) {
  for (const char* error : {"EINVAL", "ENOSYS"}) {
    // The fault stays on for all renames of the round, so the move cannot succeed by simply being
    // tried again.
    FaultySystemCalls system(RealSystemCalls(), std::string("rename@1+=") + error);
    FileChannels channels(system);
    WriteFile("~temp.tmp", "only copy");
    WriteFile("~temp.001", "taken");
    // OpenWorkFile returns the name the leftover was given. With ~temp.001 taken, the next number,
    // ~temp.002, is the first free one.
    EXPECT_EQ(channels.OpenWorkFile(Path("~temp.tmp")), "~temp.002") << error;
    channels.CloseAll();
    // Removes the new ~temp.tmp only; the leftover under ~temp.002 must survive this.
    channels.DeleteWorkFile();
    EXPECT_EQ(ReadFile("~temp.002"), "only copy") << error;
    EXPECT_EQ(ReadFile("~temp.001"), "taken") << error;
    // Frees the number again, so that the second errno starts from the same directory and can
    // expect the same name.
    std::filesystem::remove(Path("~temp.002"));
  }
}

TEST_F(FileChannelsTest, WriteBeyondTheFileSizeLimitIsDiskFull) {
  // The size limit holds for the whole process, and an unprivileged one cannot raise a lowered
  // hard limit again, so it is set in a child that ends with the test.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit, in bytes. Writing past it would normally kill the child by SIGXFSZ;
    // with that signal ignored the write fails with EFBIG instead.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The code travels to the parent as the exit status, of which only the low eight bits arrive.
    // Leaving by _exit runs no destructors, so the child does not remove the scratch directory
    // that the parent still needs.
    int code = 0;
    try {
      FileChannels channels(RealSystemCalls());
      channels.OpenWorkFile(Path("f"));
      std::string bytes(10000, 'b');
      channels.Write(Channel::kWork, bytes.data(), bytes.size());
      channels.Flush(Channel::kWork);
    } catch (const Failure& failure) {
      code = failure.code();
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so this is settled before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kDiskFull);
  // Of the 10,000 bytes the first 4,096 fit under the limit and stay in the file; only the rest is
  // refused.
  EXPECT_EQ(std::filesystem::file_size(Path("f")), 4096u);
}

TEST_F(FileChannelsTest, SparseFileOverFourGiBReportsItsLength) {
  // 5,368,709,123 bytes. Cut to 32 bits this would be 1,073,741,827, so a narrow type anywhere on
  // the way shows.
  constexpr std::int64_t kLength = (std::int64_t{5} << 30) + 3;
  WriteFile("big", "");
  // Sets the length without writing data, so where holes are supported the file takes hardly any
  // room.
  std::filesystem::resize_file(Path("big"), kLength);
  channels_.OpenUserFile(Path("big"));
  EXPECT_EQ(channels_.Length(Channel::kSource), kLength);
}

class InterruptedTransferTest : public FileChannelsTest, public ::testing::WithParamInterface<const char*> {};

// Each rule disturbs one transfer, either the write or the read. The caller must notice nothing:
// all ten bytes arrive, once and in order.
TEST_P(InterruptedTransferTest, IsCarriedOnToTheEnd) {
  FaultySystemCalls system(RealSystemCalls(), GetParam());
  FileChannels channels(system);
  channels.OpenWorkFile(Path("f"));
  channels.Write(Channel::kWork, "0123456789", 10);
  channels.Close(Channel::kWork);
  EXPECT_EQ(ReadFile("f"), "0123456789");
  ASSERT_TRUE(channels.OpenProbe(Path("f")));
  char buffer[11];
  // Asking for 11 of 10 bytes makes the read go on until the end of the file, so a first short
  // read cannot pass for the whole.
  EXPECT_EQ(channels.Read(Channel::kProbe, buffer, 11), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptedTransferTest,
                         ::testing::Values("write@1=short", "write@1=EINTR", "read@1=short", "read@1=EINTR"));

TEST_F(FileChannelsTest, CloseAllFlushesWrittenFilesAndClosesEveryChannel) {
  // The part after the colon matches the name of the work file, so the fault is aimed at that file
  // and not at the other two.
  FaultySystemCalls system(RealSystemCalls(), "fsync@1:written=EIO");
  FileChannels channels(system);
  WriteFile("user", "u");
  WriteFile("probed", "p");
  channels.OpenUserFile(Path("user"));
  ASSERT_TRUE(channels.OpenProbe(Path("probed")));
  channels.OpenWorkFile(Path("written"));
  channels.Write(Channel::kWork, "x", 1);
  EXPECT_EQ(FailureOf([&] { channels.CloseAll(); }), kDeviceIoError);
  // The failure is thrown only after the rest has been closed too; a channel left open here would
  // block its next use.
  for (Channel channel : {Channel::kSource, Channel::kWork, Channel::kProbe}) EXPECT_FALSE(channels.IsOpen(channel));
}

TEST_F(FileChannelsTest, CloseOfChannelNotOpenIsIgnored) {
  channels_.Close(Channel::kProbe);
  EXPECT_FALSE(channels_.IsOpen(Channel::kProbe));
}

TEST_F(FileChannelsTest, ReserveHoldsTheBlocksAndKeepsTheLength) {
  // 1 MiB, which is 2,048 units of 512 bytes, the unit in which Linux counts st_blocks.
  constexpr std::int64_t kLength = std::int64_t{1} << 20;
  channels_.OpenWorkFile(Path("f"));
  channels_.Reserve(Channel::kWork, kLength);
  struct stat status {};
  ASSERT_EQ(::stat(Path("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  // Reserve reports no failure where the file system cannot reserve, so only the block count shows
  // that room was really set aside.
  EXPECT_GE(std::int64_t{status.st_blocks} * 512, kLength);
  channels_.Write(Channel::kWork, "xyz", 3);
  channels_.Close(Channel::kWork);
  // The reserved room must not show as padding: three bytes written give a file of three bytes.
  EXPECT_EQ(ReadFile("f"), "xyz");
}

enum class Action { kOpenWork, kOpenUser, kRead, kWrite, kDelete, kReserve };

// A fault rule, the action it is to hit and the expected code, where 0 means that the action
// succeeds in spite of the fault.
struct ErrnoCase {
  const char* rule;
  Action action;
  int code;
};

void PrintTo(const ErrnoCase& row, std::ostream* out) { *out << row.rule; }

class ErrnoTest : public FileChannelsTest, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(ErrnoTest, GivesItsFailureCode) {
  // Its presence matters to kOpenWork: an existing "f" is a leftover to be moved aside, and that
  // is how the rename rule gets a call to hit.
  WriteFile("f", "ABC");
  FaultySystemCalls system(RealSystemCalls(), GetParam().rule);
  FileChannels channels(system);
  char buffer[3];
  // The openings that prepare an action run under the same rule, so an occurrence number counts
  // their calls as well.
  int code = FailureOf([&] {
    switch (GetParam().action) {
      case Action::kOpenWork: channels.OpenWorkFile(Path("f")); break;
      case Action::kOpenUser: channels.OpenUserFile(Path("f")); break;
      case Action::kRead:
        channels.OpenUserFile(Path("f"));
        channels.Read(Channel::kSource, buffer, 3);
        break;
      case Action::kWrite:
        channels.OpenWorkFile(Path("w"));
        channels.Write(Channel::kWork, "xyz", 3);
        // Three bytes stay pending after Write, so without the flush the write rules would not be
        // met inside the lambda.
        channels.Flush(Channel::kWork);
        break;
      case Action::kDelete:
        channels.OpenWorkFile(Path("w"));
        // The files are closed before the deletion, so the unlink rules hit DeleteWorkFile itself.
        channels.CloseAll();
        channels.DeleteWorkFile();
        break;
      case Action::kReserve:
        channels.OpenWorkFile(Path("w"));
        channels.Reserve(Channel::kWork, 1000);
        break;
    }
  });
  EXPECT_EQ(code, GetParam().code);
}

// The code depends on the operation as well as the errno: ENOSPC gives kTooManyFiles on opening
// but kDiskFull on writing, and ENOENT gives kPathNotFound on opening but kFileNotFound on
// deleting.
INSTANTIATE_TEST_SUITE_P(Table, ErrnoTest,
                         ::testing::Values(ErrnoCase{"open@1=ENOENT", Action::kOpenUser, kPathNotFound},
                                           ErrnoCase{"open@1=ENOENT", Action::kOpenWork, kPathNotFound},
                                           ErrnoCase{"unlink@1=ENOENT", Action::kDelete, kFileNotFound},
                                           ErrnoCase{"open@1=ENOTDIR", Action::kOpenUser, kPathNotFound},
                                           ErrnoCase{"open@1=EISDIR", Action::kOpenUser, kPathFileAccessError},
                                           ErrnoCase{"open@1=EACCES", Action::kOpenUser, kPathFileAccessError},
                                           ErrnoCase{"open@1=EPERM", Action::kOpenUser, kPathFileAccessError},
                                           ErrnoCase{"unlink@1=EACCES", Action::kDelete, kPathFileAccessError},
                                           // A running program's work file is waited for; one whose
                                           // lock cannot be had even so is write-protected.
                                           ErrnoCase{"flock@2=EWOULDBLOCK", Action::kOpenWork, 0},
                                           ErrnoCase{"flock@2+=EWOULDBLOCK", Action::kOpenWork, kPermissionDenied},
                                           ErrnoCase{"open@1=EACCES", Action::kOpenUser, kPathFileAccessError},
                                           ErrnoCase{"open@1=EPERM", Action::kOpenUser, kPathFileAccessError},
                                           ErrnoCase{"open@1=EROFS", Action::kOpenUser, kPermissionDenied},
                                           ErrnoCase{"flock@1=EWOULDBLOCK", Action::kOpenUser, kPermissionDenied},
                                           ErrnoCase{"rename@1=EPERM", Action::kOpenWork, kPathFileAccessError},
                                           ErrnoCase{"open@1=EROFS", Action::kOpenUser, kPermissionDenied},
                                           ErrnoCase{"open@1=ETXTBSY", Action::kOpenUser, kPermissionDenied},
                                           ErrnoCase{"write@1=ENOSPC", Action::kWrite, kDiskFull},
                                           ErrnoCase{"write@1=EDQUOT", Action::kWrite, kDiskFull},
                                           ErrnoCase{"write@1=EFBIG", Action::kWrite, kDiskFull},
                                           ErrnoCase{"open@1=ENOSPC", Action::kOpenUser, kTooManyFiles},
                                           ErrnoCase{"open@1=EDQUOT", Action::kOpenUser, kTooManyFiles},
                                           ErrnoCase{"open@1=EMFILE", Action::kOpenUser, kTooManyFiles},
                                           ErrnoCase{"open@1=ENFILE", Action::kOpenUser, kTooManyFiles},
                                           ErrnoCase{"open@1=ENXIO", Action::kOpenUser, kDiskNotReady},
                                           ErrnoCase{"open@1=ENODEV", Action::kOpenUser, kDiskNotReady},
                                           ErrnoCase{"open@1=ENOMEDIUM", Action::kOpenUser, kDiskNotReady},
                                           ErrnoCase{"open@1=EMEDIUMTYPE", Action::kOpenUser, kDiskMediaError},
                                           ErrnoCase{"open@1=ENAMETOOLONG", Action::kOpenUser, kBadFileName},
                                           ErrnoCase{"open@1=ELOOP", Action::kOpenWork, kPathFileAccessError},
                                           ErrnoCase{"open@1=EIO", Action::kOpenUser, kDeviceIoError},
                                           ErrnoCase{"read@1=EAGAIN", Action::kRead, kPermissionDenied},
                                           ErrnoCase{"read@1=EACCES", Action::kRead, kPathFileAccessError},
                                           ErrnoCase{"read@1=EIO", Action::kRead, kDeviceIoError},
                                           ErrnoCase{"write@1=EAGAIN", Action::kWrite, kPermissionDenied},
                                           ErrnoCase{"write@1=EBADF", Action::kWrite, kPathFileAccessError},
                                           ErrnoCase{"write@1=EIO", Action::kWrite, kDeviceIoError}));

// A file system without reservations, or a call interrupted, is no failure.
INSTANTIATE_TEST_SUITE_P(Reserve, ErrnoTest,
                         ::testing::Values(ErrnoCase{"fallocate@1=ENOSPC", Action::kReserve, kDiskFull},
                                           ErrnoCase{"fallocate@1=EDQUOT", Action::kReserve, kDiskFull},
                                           ErrnoCase{"fallocate@1=EIO", Action::kReserve, kDeviceIoError},
                                           ErrnoCase{"fallocate@1=EOPNOTSUPP", Action::kReserve, 0},
                                           ErrnoCase{"fallocate@1=ENOSYS", Action::kReserve, 0},
                                           ErrnoCase{"fallocate@1=EINTR", Action::kReserve, 0}));

// A name as a program would give it and the code expected from resolving and probing it.
struct BadNameCase {
  std::string name;
  int code;
};

void PrintTo(const BadNameCase& row, std::ostream* out) { *out << '"' << row.name << '"'; }

class BadNameTest : public FileChannelsTest, public ::testing::WithParamInterface<BadNameCase> {
 protected:
  void SetUp() override {
    // Must come first, because it sets directory_, from which Path builds the names below.
    FileChannelsTest::SetUp();
    std::filesystem::create_directory(Path("SUB"));
    ASSERT_EQ(::mkfifo(Path("FIFO").c_str(), 0644), 0);
  }
};

TEST_P(BadNameTest, FailsWithItsCodeAndLeavesTheDirectoryAsItWas) {
  std::vector<std::string> before = Listing();
  int code = FailureOf([&] {
    // Making the name canonical, resolving it and opening it may each refuse, so all three stand
    // in the lambda and only the final code counts.
    std::string path = ResolveHostPath(CanonicalNameOf(GetParam().name, directory_), RealSystemCalls());
    channels_.OpenProbe(path);
  });
  EXPECT_EQ(code, GetParam().code);
  EXPECT_EQ(Listing(), before);
  // The listing compares names only; a FIFO replaced by a regular file of the same name would pass
  // it, so the type is checked as well.
  EXPECT_TRUE(std::filesystem::is_fifo(Path("FIFO")));
}

// "SUB" and "sub" must meet the same directory, as look-up ignores case. The control character is
// written in octal because an octal escape ends after three digits, while a hexadecimal one would
// take the following B as a digit.
INSTANTIATE_TEST_SUITE_P(
    Names, BadNameTest,
    ::testing::Values(BadNameCase{"", kBadFileName}, BadNameCase{"A*B", kBadFileName},
                      BadNameCase{std::string(300, 'A'), kBadFileName}, BadNameCase{"A\007B", kBadFileName},
                      BadNameCase{"SUB", kPathFileAccessError}, BadNameCase{"sub", kPathFileAccessError},
                      BadNameCase{".", kPathFileAccessError}, BadNameCase{"FIFO", kPathFileAccessError},
                      BadNameCase{"LPT1:", kDeviceUnavailable}, BadNameCase{"\\DEV\\NULL", kPathFileAccessError},
                      BadNameCase{"..\\..\\..\\..", kBadFileName}));

}  // namespace
}  // namespace zem
