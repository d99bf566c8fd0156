#include "console/files/file_channel.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// O_NONBLOCK keeps a FIFO or a device from blocking the opening; on a regular
// file it changes nothing, so it stays set.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// At most this many bytes are asked of one read.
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
    if (at == name.size() ||
        FoldToCapital(static_cast<unsigned char>(name[at])) != FoldToCapital(static_cast<unsigned char>(p))) {
      return false;
    }
    ++at;
  }
  return at == name.size();
}

std::pair<std::string_view, std::string_view> SplitAtLastDot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// A folder's lock for as long as it lives; taken waiting, since the others
// hold it only for a moment.
class FolderTurn {
 public:
  FolderTurn(SystemCalls& system, int descriptor) : system_(system), descriptor_(descriptor) {
    while (system_.Flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderTurn() { system_.Flock(descriptor_, LOCK_UN); }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

 private:
  SystemCalls& system_;
  int descriptor_;
};

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

bool MatchesWildcards(std::string_view name, std::string_view pattern) {
  auto [nameBase, nameExtension] = SplitAtLastDot(name);
  auto [patternBase, patternExtension] = SplitAtLastDot(pattern);
  return MatchesHalf(nameBase, patternBase) && MatchesHalf(nameExtension, patternExtension);
}

FileChannels::FileChannels(SystemCalls& system) : system_(system) {}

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

void FileChannels::Fill(Channel& slot, UniqueDescriptor descriptor, Mode mode, const struct stat& status) {
  slot.owned = std::move(descriptor);
  slot.descriptor = slot.owned.get();
  slot.mode = mode;
  slot.position = 0;
  slot.atEnd = false;
  slot.written = false;
  slot.device = status.st_dev;
  slot.inode = status.st_ino;
}

void FileChannels::Attach(Channel& slot, const HeldFile& held, Mode mode) {
  if (system_.Lseek(held.descriptor.get(), 0, SEEK_SET) != 0) ThrowFailure(Operation::kRead, errno);
  slot = Channel{};
  slot.descriptor = held.descriptor.get();
  slot.mode = mode;
  slot.device = held.device;
  slot.inode = held.inode;
}

void FileChannels::OpenByteMode(int channel, const std::string& hostPath) {
  Channel& slot = Closed(channel);
  for (const HeldFile* held : {&user_, &work_}) {
    if (held->descriptor.IsOpen() && held->hostPath == hostPath) {
      Attach(slot, *held, Mode::kByte);
      return;
    }
  }
  RefuseIfNotRegular(hostPath, true);
  Mode mode = Mode::kByte;
  UniqueDescriptor descriptor = Open(hostPath, O_RDWR | O_CREAT, 0666);
  if (!descriptor.IsOpen() && IsWriteRefusal(errno)) {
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

bool FileChannels::OpenToProbe(int channel, const std::string& hostPath) {
  Channel& slot = Closed(channel);
  struct stat status {};
  if (system_.Stat(hostPath, status) != 0) {
    if (errno == ENOENT) return false;
    ThrowFailure(Operation::kOpen, errno);
  }
  if (!S_ISREG(status.st_mode)) throw Failure(kPathFileAccessError);
  UniqueDescriptor descriptor = Open(hostPath, O_RDONLY, 0);
  if (!descriptor.IsOpen()) {
    if (errno == ENOENT) return false;
    ThrowFailure(Operation::kOpen, errno);
  }
  status = RegularFileStatus(descriptor);
  Fill(slot, std::move(descriptor), Mode::kByteReadOnly, status);
  return true;
}

void FileChannels::Lock(int descriptor, int operation) {
  while (system_.Flock(descriptor, operation) != 0) {
    if (errno != EINTR) ThrowFailure(Operation::kLock, errno);
  }
}

void FileChannels::OpenUserFile(int channel, const std::string& hostPath) {
  Closed(channel);
  RefuseIfNotRegular(hostPath, true);
  UniqueDescriptor descriptor = Open(hostPath, O_RDWR, 0);
  if (!descriptor.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  struct stat status = RegularFileStatus(descriptor);
  Lock(descriptor.get(), LOCK_EX | LOCK_NB);
  user_ = HeldFile{std::move(descriptor), hostPath, status.st_dev, status.st_ino};
  Attach(Closed(channel), user_, Mode::kByte);
}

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

std::string FileChannels::OpenWorkFile(int channel, const std::string& hostPath,
                                       const std::function<void()>& beforeWaiting) {
  Channel& slot = Closed(channel);
  if (work_.descriptor.IsOpen()) throw Failure(kFileAlreadyOpen);
  std::size_t slash = hostPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  workFolder_ = Open(folder, O_RDONLY | O_DIRECTORY, 0);
  if (!workFolder_.IsOpen()) ThrowFailure(Operation::kLookUp, errno);
  // Runs in one folder take turns at making their work files, so that none
  // takes another's new work file, not yet locked, for a leftover. Only a
  // narrowing: where folders cannot be locked the work file's own lock decides.
  HeldFile created;
  created.hostPath = hostPath;
  std::string movedTo;
  bool waited = false;
  for (;;) {
    UniqueDescriptor heldByAnother;
    {
      FolderTurn turn(system_, workFolder_.get());
      for (int attempt = 0; !CreateWorkFile(created); ++attempt) {
        // Someone keeps putting files under the name.
        if (attempt == 2) throw Failure(kPermissionDenied);
        std::string moved = MoveLeftoverAside(hostPath, heldByAnother);
        if (heldByAnother.IsOpen()) break;
        if (!moved.empty()) movedTo = moved;
      }
    }
    if (!heldByAnother.IsOpen()) break;
    if (!waited && beforeWaiting) beforeWaiting();
    waited = true;
    AwaitOtherRun(heldByAnother);
  }
  work_ = std::move(created);
  FlushFolder();
  Attach(slot, work_, Mode::kOutput);
  return movedTo;
}

bool FileChannels::CreateWorkFile(HeldFile& created) {
  UniqueDescriptor descriptor = Open(created.hostPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!descriptor.IsOpen()) {
    if (errno == EEXIST) return false;
    ThrowFailure(Operation::kOpen, errno);
  }
  struct stat status = RegularFileStatus(descriptor);
  Lock(descriptor.get(), LOCK_EX | LOCK_NB);
  created.descriptor = std::move(descriptor);
  created.device = status.st_dev;
  created.inode = status.st_ino;
  return true;
}

void FileChannels::AwaitOtherRun(UniqueDescriptor& workFile) {
  while (system_.Flock(workFile.get(), LOCK_EX) != 0) {
    if (errno != EINTR) ThrowFailure(Operation::kLock, errno);
  }
  // The name is looked at again in the folder's turn: what the other run left
  // there, if anything, is a leftover.
  workFile.Reset();
}

std::string FileChannels::MoveLeftoverAside(const std::string& hostPath, UniqueDescriptor& heldByAnother) {
  // A symbolic link is refused here, and whatever it points to left alone.
  RefuseIfNotRegular(hostPath, false);
  UniqueDescriptor leftover = Open(hostPath, O_RDONLY | O_NOFOLLOW, 0);
  if (!leftover.IsOpen()) {
    if (errno == ENOENT) return {};
    // Another user's work file, perhaps in use: it cannot be tested, so it is
    // treated as held.
    if (errno == EACCES) throw Failure(kPermissionDenied);
    ThrowFailure(Operation::kOpen, errno);
  }
  struct stat status = RegularFileStatus(leftover);
  if (IsOpenOnAnyChannel(status.st_dev, status.st_ino) ||
      (user_.descriptor.IsOpen() && status.st_dev == user_.device && status.st_ino == user_.inode)) {
    throw Failure(kFileAlreadyOpen);
  }
  // Held by the lock while it moves, so that no other run takes it meanwhile.
  // A lock already taken is a running program's work file.
  while (system_.Flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      heldByAnother = std::move(leftover);
      return {};
    }
    if (errno != EINTR) ThrowFailure(Operation::kLock, errno);
  }
  std::size_t slash = hostPath.rfind('/');
  std::string prefix = hostPath.substr(0, slash == std::string::npos ? 0 : slash + 1);
  for (int number = 1; number <= 999; ++number) {
    std::string name = "~temp.";
    std::string digits = std::to_string(number);
    name += std::string(3 - digits.size(), '0') + digits;
    if (system_.RenameNoReplace(hostPath, prefix + name) == 0) return name;
    if (errno != EEXIST) ThrowFailure(Operation::kOpen, errno);
  }
  throw Failure(kTooManyFiles);
}

void FileChannels::FlushFolder() {
  while (system_.Fsync(workFolder_.get()) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot flush a folder apart; their entries go with the file.
    if (errno == EINVAL) return;
    ThrowFailure(Operation::kWrite, errno);
  }
}

void FileChannels::FlushWorkFolder() {
  if (workFolder_.IsOpen()) FlushFolder();
}

void FileChannels::NoteUserFile() {
  if (system_.Fstat(user_.descriptor.get(), noted_) != 0) ThrowFailure(Operation::kLookUp, errno);
}

bool FileChannels::StillNamed(const HeldFile& held) {
  struct stat status {};
  if (system_.Lstat(held.hostPath, status) != 0) return false;
  return status.st_dev == held.device && status.st_ino == held.inode;
}

bool FileChannels::UserFileNamed() {
  struct stat named {};
  return system_.Stat(user_.hostPath, named) == 0 && named.st_dev == user_.device && named.st_ino == user_.inode;
}

void FileChannels::DeleteWorkFile() {
  if (!work_.descriptor.IsOpen()) throw Failure(kFileNotFound);
  if (StillNamed(work_)) DeleteMatches({Match{work_.hostPath, work_.device, work_.inode}});
}

int FileChannels::CloseChannel(Channel& slot) {
  int code = 0;
  try {
    WritePending(slot);
  } catch (const Failure& failure) {
    code = failure.code();
  }
  if (slot.written && code == 0) {
    while (system_.Fsync(slot.descriptor) != 0) {
      if (errno == EINTR) continue;
      code = FailureCodeFor(Operation::kWrite, errno);
      break;
    }
  }
  // Only a file that was written can have lost data to a failing close.
  if (slot.owned.Reset() != 0 && slot.written && code == 0) {
    code = FailureCodeFor(Operation::kWrite, errno);
  }
  slot = Channel{};
  return code;
}

void FileChannels::Close(int channel) {
  if (!IsOpen(channel)) return;
  int code = CloseChannel(Opened(channel));
  if (code != 0) throw Failure(code);
}

void FileChannels::CloseAll() {
  int firstCode = 0;
  for (Channel& slot : channels_) {
    if (slot.mode == Mode::kClosed) continue;
    int code = CloseChannel(slot);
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
  Channel& slot = Opened(channel);
  WritePending(slot);
  struct stat status {};
  if (system_.Fstat(slot.descriptor, status) != 0) ThrowFailure(Operation::kLookUp, errno);
  return status.st_size;
}

std::int64_t FileChannels::BytesBeforePosition(int channel) const { return Opened(channel).position; }

bool FileChannels::AtEnd(int channel) const { return Opened(channel).atEnd; }

std::size_t FileChannels::Read(int channel, char* buffer, std::size_t count) {
  Channel& slot = Opened(channel);
  WritePending(slot);
  std::size_t delivered = 0;
  while (delivered < count) {
    ssize_t got = system_.Read(slot.descriptor, buffer + delivered, std::min(count - delivered, kMaxTransfer));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFailure(Operation::kRead, errno);
    }
    if (got == 0) break;
    delivered += static_cast<std::size_t>(got);
    slot.position += got;
  }
  slot.atEnd = delivered < count;
  return delivered;
}

void FileChannels::Write(int channel, const char* bytes, std::size_t count) {
  Channel& slot = Opened(channel);
  // Refused at once, as the system refuses a write on a file opened for reading.
  if (slot.mode == Mode::kByteReadOnly) ThrowFailure(Operation::kWrite, EBADF);
  if (!slot.pending) slot.pending.reset(new char[kWritePieceBytes]);
  slot.written = true;
  while (count > 0) {
    std::size_t taken = std::min(count, kWritePieceBytes - slot.pendingBytes);
    std::memcpy(slot.pending.get() + slot.pendingBytes, bytes, taken);
    slot.pendingBytes += taken;
    slot.position += static_cast<std::int64_t>(taken);
    bytes += taken;
    count -= taken;
    if (slot.pendingBytes == kWritePieceBytes) WritePending(slot);
  }
}

void FileChannels::Flush(int channel) { WritePending(Opened(channel)); }

void FileChannels::WritePending(Channel& slot) {
  const std::size_t count = slot.pendingBytes;
  if (count == 0) return;
  // What the system did not take is dropped with the failure, so that the
  // close does not write it again.
  slot.pendingBytes = 0;
  WriteAll(system_, slot.descriptor, slot.pending.get(), count);
  // The disk starts on what is written while the rest is still being made,
  // so that the flush at the close has less left to wait for. Only a hint:
  // the flush decides.
  slot.sinceWriteback += static_cast<std::int64_t>(count);
  if (slot.sinceWriteback >= kWritebackBytes) {
    slot.sinceWriteback = 0;
    system_.StartWriteback(slot.descriptor);
  }
}

void FileChannels::Reserve(int channel, std::int64_t length) {
  ReserveBlocks(system_, Opened(channel).descriptor, FALLOC_FL_KEEP_SIZE, length);
}

void FileChannels::DeleteByName(const std::string& hostDirectory, const Text& pattern) {
  std::vector<std::string> names;
  if (system_.ListDirectory(hostDirectory, names) != 0) ThrowFailure(Operation::kLookUp, errno);

  std::vector<Match> matches;
  for (const std::string& name : names) {
    Text converted;
    if (!Utf8ToCp437(name, converted) || !MatchesWildcards(converted, pattern)) continue;
    std::string path = JoinPath(hostDirectory, name);
    struct stat status {};
    if (system_.Lstat(path, status) != 0 || !S_ISREG(status.st_mode)) continue;
    matches.push_back(Match{path, status.st_dev, status.st_ino});
  }
  DeleteMatches(matches);
}

void FileChannels::DeleteFile(const std::string& hostPath) {
  struct stat status {};
  if (system_.Lstat(hostPath, status) != 0 || !S_ISREG(status.st_mode)) throw Failure(kFileNotFound);
  // What was put under the work file's name meanwhile is not the work file.
  if (work_.descriptor.IsOpen() && hostPath == work_.hostPath &&
      (status.st_dev != work_.device || status.st_ino != work_.inode)) {
    throw Failure(kFileNotFound);
  }
  DeleteMatches({Match{hostPath, status.st_dev, status.st_ino}});
}

void FileChannels::DeleteMatches(const std::vector<Match>& matches) {
  if (matches.empty()) throw Failure(kFileNotFound);
  for (const Match& match : matches) {
    if (IsOpenOnAnyChannel(match.device, match.inode)) throw Failure(kFileAlreadyOpen);
  }

  for (const Match& match : matches) {
    if (system_.Unlink(match.path) != 0) ThrowFailure(Operation::kDelete, errno);
    // Deleted, the work file needs its lock no more.
    if (work_.descriptor.IsOpen() && work_.device == match.device && work_.inode == match.inode) {
      work_ = HeldFile{};
    }
  }
}

}  // namespace zem
