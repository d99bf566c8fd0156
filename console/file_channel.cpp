/*
 * Gives the program numbered file channels over system calls, with errors thrown as failure codes.
 * An opening method takes a closed slot, opens and checks the descriptor and calls Fill last, so a
 * failed opening leaves the slot closed; Read, Write and the rest then find the slot through
 * Opened. Whether two channels share a file is judged by device and inode, so hard links count as
 * one file. Work files also get an entry in workLocks_, which outlives the channel that wrote them
 * and lets OpenByteMode recognise them later.
 */
#include "console/file_channel.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "console/failure.hpp"

namespace zem {
namespace {

// O_NONBLOCK keeps a FIFO or a device from blocking the opening; on a regular
// file it changes nothing, so it stays set.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// At most this many bytes are asked of one read or write.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::int64_t kWritebackBytes = std::int64_t{8} << 20;

bool IsWriteRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool MatchesHalf(std::string_view name, std::string_view pattern) {
  std::size_t at = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (at < name.size()) ++at;
      continue;
    }
    if (at == name.size() || FoldToCapital(static_cast<unsigned char>(name[at])) !=
                                 FoldToCapital(static_cast<unsigned char>(p))) {
      return false;
    }
    ++at;
  }
  return at == name.size();
}

// The dot belongs to neither half: A.B.TXT gives A.B and TXT. Without a dot the second half is
// empty. Both halves are views into name and last only as long as its characters.
std::pair<std::string_view, std::string_view> SplitAtLastDot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

// The halves must match separately, so * alone accepts README but not A.TXT, while *.* accepts
// both, since a star also matches an empty extension.
bool MatchesWildcards(std::string_view name, std::string_view pattern) {
  auto [nameBase, nameExtension] = SplitAtLastDot(name);
  auto [patternBase, patternExtension] = SplitAtLastDot(pattern);
  return MatchesHalf(nameBase, patternBase) && MatchesHalf(nameExtension, patternExtension);
}

FileChannels::FileChannels(SystemCalls& system) : system_(system) {}

// Runs no CloseChannel, so the flush of written data and its failure code come only from Close or
// CloseAll.
FileChannels::~FileChannels() = default;

FileChannels::Channel& FileChannels::Closed(int channel) {
  if (channel < kFirstChannel || channel > kLastChannel) throw Failure(kIllegalFunctionCall);
  Channel& slot = channels_[static_cast<std::size_t>(channel)];
  if (slot.mode != Mode::kClosed) throw Failure(kFileAlreadyOpen);
  return slot;
}

FileChannels::Channel& FileChannels::Opened(int channel) {
  return const_cast<Channel&>(std::as_const(*this).Opened(channel));
}

const FileChannels::Channel& FileChannels::Opened(int channel) const {
  if (channel < kFirstChannel || channel > kLastChannel) throw Failure(kIllegalFunctionCall);
  const Channel& slot = channels_[static_cast<std::size_t>(channel)];
  if (slot.mode == Mode::kClosed) throw Failure(kIllegalFunctionCall);
  return slot;
}

bool FileChannels::IsOpenOnAnyChannel(dev_t device, ino_t inode) const {
  return std::any_of(channels_.begin(), channels_.end(), [&](const Channel& slot) {
    return slot.mode != Mode::kClosed && slot.device == device && slot.inode == inode;
  });
}

// Looks before the opening, which could itself affect a device. A missing file passes, since the
// opening may create it. With followLink false a symbolic link is judged as itself and so refused.
void FileChannels::RefuseIfNotRegular(const std::string& hostPath, bool followLink) {
  struct stat status {};
  int result = followLink ? system_.Stat(hostPath, status) : system_.Lstat(hostPath, status);
  if (result != 0) {
    if (errno == ENOENT) return;
    ThrowFailure(Operation::kOpen, errno);
  }
  if (!S_ISREG(status.st_mode)) throw Failure(kPathFileAccessError);
}

UniqueDescriptor FileChannels::Open(const std::string& hostPath, int flags, mode_t mode) {
  return UniqueDescriptor(system_, system_.Open(hostPath, flags | kOpenFlags, mode));
}

struct stat FileChannels::RegularFileStatus(const UniqueDescriptor& descriptor) {
  struct stat status {};
  if (system_.Fstat(descriptor.get(), status) != 0) ThrowFailure(Operation::kLookUp, errno);
  // Checked again on what was opened, in case the name changed in between.
  if (!S_ISREG(status.st_mode)) throw Failure(kPathFileAccessError);
  return status;
}

void FileChannels::Fill(Channel& slot, UniqueDescriptor descriptor, Mode mode,
                        const struct stat& status) {
  slot.descriptor = std::move(descriptor);
  slot.mode = mode;
  slot.position = 0;
  slot.atEnd = false;
  slot.written = false;
  slot.device = status.st_dev;
  slot.inode = status.st_ino;
}

// A path with a work lock goes to ReopenWorkFile; the paths are compared as written. Any other
// file is opened for reading and writing, created if missing, and opened for reading only when
// writing is refused.
void FileChannels::OpenByteMode(int channel, const std::string& hostPath) {
  Channel& slot = Closed(channel);
  for (const WorkLock& lock : workLocks_) {
    if (lock.hostPath == hostPath) {
      ReopenWorkFile(slot, lock);
      return;
    }
  }
  RefuseIfNotRegular(hostPath, true);
  Mode mode = Mode::kByte;
  UniqueDescriptor descriptor = Open(hostPath, O_RDWR | O_CREAT, 0666);
  if (!descriptor.IsOpen() && IsWriteRefusal(errno)) {
    // Kept because the second opening overwrites errno. In a directory that refuses new files the
    // first attempt can give EACCES and the second ENOENT; EACCES is then the error reported.
    int refusal = errno;
    mode = Mode::kByteReadOnly;
    descriptor = Open(hostPath, O_RDONLY, 0);
    // A file that could not be created is not there to be read either.
    if (!descriptor.IsOpen() && errno == ENOENT) errno = refusal;
  }
  if (!descriptor.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  struct stat status = RegularFileStatus(descriptor);
  Fill(slot, std::move(descriptor), mode, status);
}

// Creates nothing, follows no link in the last part of the path and compares device and inode with
// the lock, so that only the file OpenWorkFile locked is accepted.
void FileChannels::ReopenWorkFile(Channel& slot, const WorkLock& lock) {
  UniqueDescriptor descriptor = Open(lock.hostPath, O_RDWR | O_NOFOLLOW, 0);
  if (!descriptor.IsOpen()) {
    // Gone since it was locked: whatever stands there now is not the work file.
    if (errno == ENOENT) throw Failure(kPathFileAccessError);
    ThrowFailure(Operation::kOpen, errno);
  }
  struct stat status = RegularFileStatus(descriptor);
  if (status.st_dev != lock.device || status.st_ino != lock.inode) {
    throw Failure(kPathFileAccessError);
  }
  Fill(slot, std::move(descriptor), Mode::kByte, status);
}

// Opened without O_TRUNC: the file is emptied only once it is known to be regular and open on no
// other channel, which would otherwise lose its data.
void FileChannels::OpenOutputMode(int channel, const std::string& hostPath) {
  Channel& slot = Closed(channel);
  RefuseIfNotRegular(hostPath, true);
  UniqueDescriptor descriptor = Open(hostPath, O_WRONLY | O_CREAT, 0666);
  if (!descriptor.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  struct stat status = RegularFileStatus(descriptor);
  if (IsOpenOnAnyChannel(status.st_dev, status.st_ino)) throw Failure(kFileAlreadyOpen);
  if (system_.Ftruncate(descriptor.get(), 0) != 0) ThrowFailure(Operation::kWrite, errno);
  Fill(slot, std::move(descriptor), Mode::kOutput, status);
}

void FileChannels::OpenWorkFile(int channel, const std::string& hostPath) {
  Channel& slot = Closed(channel);
  RefuseIfNotRegular(hostPath, false);
  UniqueDescriptor descriptor = Open(hostPath, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!descriptor.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  struct stat status = RegularFileStatus(descriptor);
  if (IsOpenOnAnyChannel(status.st_dev, status.st_ino)) throw Failure(kFileAlreadyOpen);
  // Taken before the truncation, so that a file locked by another process keeps its content.
  TakeWorkLock(hostPath, status);
  if (system_.Ftruncate(descriptor.get(), 0) != 0) ThrowFailure(Operation::kWrite, errno);
  Fill(slot, std::move(descriptor), Mode::kOutput, status);
}

// The lock sits on a descriptor of its own, because a flock belongs to one opening of the file and
// closing the channel must not end it. An entry for the same file is kept and used again.
void FileChannels::TakeWorkLock(const std::string& hostPath, const struct stat& status) {
  auto same = [&](const WorkLock& lock) {
    return lock.device == status.st_dev && lock.inode == status.st_ino;
  };
  // A lock on what the name used to be is of no use any more.
  workLocks_.erase(std::remove_if(workLocks_.begin(), workLocks_.end(),
                                  [&](const WorkLock& lock) {
                                    return lock.hostPath == hostPath && !same(lock);
                                  }),
                   workLocks_.end());
  // A second flock through a new descriptor would collide with the lock this process already
  // holds.
  if (std::any_of(workLocks_.begin(), workLocks_.end(), same)) return;

  UniqueDescriptor descriptor = Open(hostPath, O_RDONLY | O_NOFOLLOW, 0);
  if (!descriptor.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  struct stat lockStatus = RegularFileStatus(descriptor);
  // The name was opened a second time and may lead elsewhere by now; the lock must be on the very
  // file the channel writes.
  if (lockStatus.st_dev != status.st_dev || lockStatus.st_ino != status.st_ino) {
    throw Failure(kPathFileAccessError);
  }
  // LOCK_NB turns a lock held elsewhere into an error at once instead of a wait.
  while (system_.Flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) ThrowFailure(Operation::kLock, errno);
  }
  workLocks_.push_back(WorkLock{std::move(descriptor), hostPath, status.st_dev, status.st_ino});
}

// Returns a failure code instead of throwing, so that CloseAll can go on to the next channel. The
// first error wins, and the slot is cleared even then, so the channel can be opened again.
int FileChannels::CloseChannel(Channel& slot) {
  int code = 0;
  if (slot.written) {
    while (system_.Fsync(slot.descriptor.get()) != 0) {
      if (errno == EINTR) continue;
      code = FailureCodeFor(Operation::kWrite, errno);
      break;
    }
  }
  // Only a file that was written can have lost data to a failing close.
  if (slot.descriptor.Reset() != 0 && slot.written && code == 0) {
    code = FailureCodeFor(Operation::kWrite, errno);
  }
  slot = Channel{};
  return code;
}

void FileChannels::Close(int channel) {
  // Closing a closed channel does nothing, but a number out of range throws in IsOpen.
  if (!IsOpen(channel)) return;
  int code = CloseChannel(Opened(channel));
  if (code != 0) throw Failure(code);
}

void FileChannels::CloseAll() {
  int firstCode = 0;
  for (Channel& slot : channels_) {
    if (slot.mode == Mode::kClosed) continue;
    int code = CloseChannel(slot);
    // Later channels are still closed after a failure; the first code is thrown at the end.
    if (firstCode == 0) firstCode = code;
  }
  if (firstCode != 0) throw Failure(firstCode);
}

bool FileChannels::IsOpen(int channel) const {
  if (channel < kFirstChannel || channel > kLastChannel) throw Failure(kIllegalFunctionCall);
  return channels_[static_cast<std::size_t>(channel)].mode != Mode::kClosed;
}

bool FileChannels::IsOpenOnAnyChannel(const std::string& hostPath) {
  struct stat status {};
  if (system_.Stat(hostPath, status) != 0) return false;
  return IsOpenOnAnyChannel(status.st_dev, status.st_ino);
}

bool FileChannels::Exists(const std::string& hostPath) {
  struct stat status {};
  return system_.Stat(hostPath, status) == 0;
}

std::int64_t FileChannels::Length(int channel) {
  const Channel& slot = Opened(channel);
  struct stat status {};
  if (system_.Fstat(slot.descriptor.get(), status) != 0) ThrowFailure(Operation::kLookUp, errno);
  return status.st_size;
}

std::int64_t FileChannels::BytesBeforePosition(int channel) const {
  return Opened(channel).position;
}

bool FileChannels::AtEnd(int channel) const { return Opened(channel).atEnd; }

// Asks again after a short read until count bytes are there or the file ends. The position moves
// with each piece, so it stays right when a later piece fails.
std::size_t FileChannels::Read(int channel, char* buffer, std::size_t count) {
  Channel& slot = Opened(channel);
  std::size_t delivered = 0;
  while (delivered < count) {
    ssize_t got = system_.Read(slot.descriptor.get(), buffer + delivered,
                               std::min(count - delivered, kMaxTransfer));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFailure(Operation::kRead, errno);
    }
    if (got == 0) break;
    delivered += static_cast<std::size_t>(got);
    slot.position += got;
  }
  // Set only by a read that fell short: reading 10 bytes of a 10-byte file leaves it false, and
  // the next read returns 0 and sets it.
  slot.atEnd = delivered < count;
  return delivered;
}

void FileChannels::Write(int channel, const char* bytes, std::size_t count) {
  Channel& slot = Opened(channel);
  std::size_t placed = 0;
  while (placed < count) {
    ssize_t put = system_.Write(slot.descriptor.get(), bytes + placed,
                                std::min(count - placed, kMaxTransfer));
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowFailure(Operation::kWrite, errno);
    }
    if (put == 0) throw Failure(kDiskFull);
    placed += static_cast<std::size_t>(put);
    slot.position += put;
    // Set as soon as something is placed, so that closing after a failed write still flushes.
    slot.written = true;
  }
  // The disk starts on what is written while the rest is still being made,
  // so that the flush at the close has less left to wait for. Only a hint:
  // the flush decides.
  slot.sinceWriteback += static_cast<std::int64_t>(count);
  if (slot.sinceWriteback >= kWritebackBytes) {
    slot.sinceWriteback = 0;
    system_.StartWriteback(slot.descriptor.get());
  }
}

// Sets disk space aside ahead of the writing; FALLOC_FL_KEEP_SIZE leaves the length that Length
// reports unchanged. A file system that cannot do this is no failure, but other errors, such as a
// full disk, are thrown.
void FileChannels::Reserve(int channel, std::int64_t length) {
  const Channel& slot = Opened(channel);
  if (length <= 0) return;
  while (system_.Fallocate(slot.descriptor.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return;
    ThrowFailure(Operation::kWrite, errno);
  }
}

void FileChannels::DeleteByName(const std::string& hostDirectory, const Text& pattern) {
  std::vector<std::string> names;
  if (system_.ListDirectory(hostDirectory, names) != 0) ThrowFailure(Operation::kLookUp, errno);

  // Matches are gathered before anything is deleted, so that DeleteMatches can refuse the whole
  // set.
  std::vector<Match> matches;
  for (const std::string& name : names) {
    Text converted;
    if (!Utf8ToCp437(name, converted) || !MatchesWildcards(converted, pattern)) continue;
    std::string path = JoinPath(hostDirectory, name);
    struct stat status {};
    // Lstat looks at the entry itself, so a symbolic link is passed over, whatever it points to.
    if (system_.Lstat(path, status) != 0 || !S_ISREG(status.st_mode)) continue;
    matches.push_back(Match{path, status.st_dev, status.st_ino});
  }
  DeleteMatches(matches);
}

void FileChannels::DeleteFile(const std::string& hostPath) {
  struct stat status {};
  if (system_.Lstat(hostPath, status) != 0 || !S_ISREG(status.st_mode)) throw Failure(kFileNotFound);
  DeleteMatches({Match{hostPath, status.st_dev, status.st_ino}});
}

// Checks every match against the open channels before the first unlink, so one open file keeps
// them all. An unlink that fails later ends the loop with the earlier files already gone.
void FileChannels::DeleteMatches(const std::vector<Match>& matches) {
  if (matches.empty()) throw Failure(kFileNotFound);
  for (const Match& match : matches) {
    if (IsOpenOnAnyChannel(match.device, match.inode)) throw Failure(kFileAlreadyOpen);
  }

  for (const Match& match : matches) {
    if (system_.Unlink(match.path) != 0) ThrowFailure(Operation::kDelete, errno);
    // The lock entry goes with the file, so that a later OpenByteMode on this path is an ordinary
    // opening.
    workLocks_.erase(std::remove_if(workLocks_.begin(), workLocks_.end(),
                                    [&](const WorkLock& lock) {
                                      return lock.device == match.device &&
                                             lock.inode == match.inode;
                                    }),
                     workLocks_.end());
  }
}

}  // namespace zem
