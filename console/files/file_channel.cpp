#include "console/files/file_channel.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "console/scrap_file.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// O_NONBLOCK keeps a FIFO or a device from blocking the opening; on a regular
// file it changes nothing, so it stays set.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// At most this many bytes are asked of one read.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::int64_t kWritebackBytes = std::int64_t{8} << 20;

// A folder's lock for as long as it lives; taken waiting, since the others
// hold it only for a moment.
class FolderTurn {
 public:
  FolderTurn(SystemCalls& system, int descriptor) : system_(system), descriptor_(descriptor) {
    Uninterrupted([&] { return system_.Flock(descriptor_, LOCK_EX); });
  }
  ~FolderTurn() { system_.Flock(descriptor_, LOCK_UN); }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

 private:
  SystemCalls& system_;
  int descriptor_;
};

}  // namespace

FileChannels::FileChannels(SystemCalls& system) : system_(system) {}

FileChannels::~FileChannels() { ClearScrapFile(); }

FileChannels::Slot& FileChannels::Closed(Channel channel) {
  Slot& slot = channels_[static_cast<std::size_t>(channel)];
  if (slot.open) throw Failure(kFileAlreadyOpen);
  return slot;
}

FileChannels::Slot& FileChannels::Opened(Channel channel) {
  Slot& slot = channels_[static_cast<std::size_t>(channel)];
  if (!slot.open) throw Failure(kIllegalFunctionCall);
  return slot;
}

bool FileChannels::IsOpenOnAnyChannel(dev_t device, ino_t inode) const {
  return std::ranges::any_of(
      channels_, [&](const Slot& slot) { return slot.open && slot.device == device && slot.inode == inode; });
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
  return UniqueDescriptor(system_, Uninterrupted([&] { return system_.Open(hostPath, flags | kOpenFlags, mode); }));
}

struct stat FileChannels::RegularFileStatus(const UniqueDescriptor& descriptor) {
  struct stat status {};
  if (system_.Fstat(descriptor.get(), status) != 0) ThrowFailure(Operation::kLookUp, errno);
  // Checked again on what was opened, in case the name changed in between.
  if (!S_ISREG(status.st_mode)) throw Failure(kPathFileAccessError);
  return status;
}

void FileChannels::Attach(Slot& slot, const HeldFile& held) {
  if (system_.Lseek(held.descriptor.get(), 0, SEEK_SET) != 0) ThrowFailure(Operation::kRead, errno);
  slot = Slot{};
  slot.descriptor = held.descriptor.get();
  slot.open = true;
  slot.device = held.device;
  slot.inode = held.inode;
}

bool FileChannels::OpenProbe(const std::string& hostPath) {
  Slot& slot = Closed(Channel::kProbe);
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
  slot = Slot{};
  slot.owned = std::move(descriptor);
  slot.descriptor = slot.owned.get();
  slot.open = true;
  slot.device = status.st_dev;
  slot.inode = status.st_ino;
  return true;
}

void FileChannels::Lock(int descriptor, int operation) {
  if (Uninterrupted([&] { return system_.Flock(descriptor, operation); }) != 0) ThrowFailure(Operation::kLock, errno);
}

void FileChannels::OpenUserFile(const std::string& hostPath) {
  Closed(Channel::kSource);
  RefuseIfNotRegular(hostPath, true);
  UniqueDescriptor descriptor = Open(hostPath, O_RDWR, 0);
  if (!descriptor.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  struct stat status = RegularFileStatus(descriptor);
  Lock(descriptor.get(), LOCK_EX | LOCK_NB);
  // Other programs lock with lockf and fcntl, which an flock does not meet.
  if (Uninterrupted([&] { return system_.LockWholeFile(descriptor.get(), F_WRLCK); }) != 0) {
    ThrowFailure(Operation::kLock, errno);
  }
  user_ = HeldFile{std::move(descriptor), hostPath, status.st_dev, status.st_ino};
  Attach(Closed(Channel::kSource), user_);
}

std::string FileChannels::OpenWorkFile(const std::string& hostPath, const std::function<void()>& beforeWaiting) {
  Slot& slot = Closed(Channel::kWork);
  if (work_.descriptor.IsOpen()) throw Failure(kFileAlreadyOpen);
  std::size_t slash = hostPath.rfind('/');
  std::string folder = ".";
  if (slash == 0) {
    folder = "/";
  } else if (slash != std::string::npos) {
    folder = hostPath.substr(0, slash);
  }
  workFolder_ = Open(folder, O_RDONLY | O_DIRECTORY, 0);
  if (!workFolder_.IsOpen()) ThrowFailure(Operation::kLookUp, errno);
  // Runs in one folder take turns at making their work files, so that none
  // takes another's new work file, not yet locked, for a leftover. Only a
  // narrowing: where folders cannot be locked the work file's own lock decides.
  // Held from its creation, so that a failure from there on can delete it.
  work_.hostPath = hostPath;
  std::string movedTo;
  bool waited = false;
  for (;;) {
    UniqueDescriptor heldByAnother;
    {
      FolderTurn turn(system_, workFolder_.get());
      for (int attempt = 0; !CreateWorkFile(work_); ++attempt) {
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
  FlushFolder();
  Attach(slot, work_);
  return movedTo;
}

bool FileChannels::CreateWorkFile(HeldFile& created) {
  created.descriptor = Open(created.hostPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!created.descriptor.IsOpen()) {
    if (errno == EEXIST) return false;
    ThrowFailure(Operation::kOpen, errno);
  }
  // Scrap until the copy back begins.
  SetScrapFile(created.hostPath.c_str(), created.descriptor.get());
  struct stat status = RegularFileStatus(created.descriptor);
  created.device = status.st_dev;
  created.inode = status.st_ino;
  Lock(created.descriptor.get(), LOCK_EX | LOCK_NB);
  return true;
}

void FileChannels::AwaitOtherRun(UniqueDescriptor& workFile) {
  Lock(workFile.get(), LOCK_EX);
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
  if (Uninterrupted([&] { return system_.Flock(leftover.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) ThrowFailure(Operation::kLock, errno);
    heldByAnother = std::move(leftover);
    return {};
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
  if (Uninterrupted([&] { return system_.Fsync(workFolder_.get()); }) == 0) return;
  // Some file systems cannot flush a folder apart; their entries go with the file.
  if (errno == EINVAL) return;
  ThrowFailure(Operation::kWrite, errno);
}

void FileChannels::FlushWorkFolder() {
  if (workFolder_.IsOpen()) FlushFolder();
}

void FileChannels::NoteUserFile() {
  // Once its pages are on disk, a write through another program's shared
  // mapping faults again and changes the times noted here.
  if (Uninterrupted([&] { return system_.Fdatasync(user_.descriptor.get()); }) != 0) {
    ThrowFailure(Operation::kWrite, errno);
  }
  if (system_.Fstat(user_.descriptor.get(), noted_) != 0) ThrowFailure(Operation::kLookUp, errno);
}

namespace {

// Whether a look-up found something; a name that names nothing is no
// failure, any other refusal is.
bool Found(int result) {
  if (result == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  ThrowFailure(Operation::kLookUp, errno);
}

}  // namespace

bool FileChannels::StillNamed(const HeldFile& held) {
  struct stat status {};
  if (!Found(system_.Lstat(held.hostPath, status))) return false;
  return status.st_dev == held.device && status.st_ino == held.inode;
}

bool FileChannels::UserFileNamed() {
  struct stat named {};
  if (!Found(system_.Stat(user_.hostPath, named))) return false;
  return named.st_dev == user_.device && named.st_ino == user_.inode;
}

void FileChannels::KeepWorkFile() { ClearScrapFile(); }

void FileChannels::DiscardWorkFile() {
  ClearScrapFile();
  channels_[static_cast<std::size_t>(Channel::kWork)] = Slot{};
  if (!work_.descriptor.IsOpen()) return;
  // By the descriptor, which a failure may have left without a status noted.
  struct stat held {};
  struct stat named {};
  if (system_.Fstat(work_.descriptor.get(), held) != 0) ThrowFailure(Operation::kLookUp, errno);
  if (Found(system_.Lstat(work_.hostPath, named)) && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
      system_.Unlink(work_.hostPath) != 0 && errno != ENOENT) {
    ThrowFailure(Operation::kDelete, errno);
  }
  work_ = HeldFile{};
}

void FileChannels::DeleteWorkFile() {
  if (!work_.descriptor.IsOpen()) throw Failure(kFileNotFound);
  ClearScrapFile();
  if (!StillNamed(work_)) return;
  if (IsOpenOnAnyChannel(work_.device, work_.inode)) throw Failure(kFileAlreadyOpen);
  if (system_.Unlink(work_.hostPath) != 0) ThrowFailure(Operation::kDelete, errno);
  // Deleted, the work file needs its lock no more.
  work_ = HeldFile{};
}

int FileChannels::CloseChannel(Slot& slot) {
  int code = 0;
  try {
    WritePending(slot);
  } catch (const Failure& failure) {
    code = failure.code();
  }
  if (slot.written && code == 0 && Uninterrupted([&] { return system_.Fsync(slot.descriptor); }) != 0) {
    code = FailureCodeFor(Operation::kWrite, errno);
  }
  // Only a file that was written can have lost data to a failing close.
  if (slot.owned.Reset() != 0 && slot.written && code == 0) {
    code = FailureCodeFor(Operation::kWrite, errno);
  }
  slot = Slot{};
  return code;
}

void FileChannels::Close(Channel channel) {
  if (!IsOpen(channel)) return;
  int code = CloseChannel(Opened(channel));
  if (code != 0) throw Failure(code);
}

void FileChannels::CloseAll() {
  int firstCode = 0;
  for (Slot& slot : channels_) {
    if (!slot.open) continue;
    int code = CloseChannel(slot);
    if (firstCode == 0) firstCode = code;
  }
  if (firstCode != 0) throw Failure(firstCode);
}

bool FileChannels::IsOpen(Channel channel) const { return channels_[static_cast<std::size_t>(channel)].open; }

std::int64_t FileChannels::Length(Channel channel) {
  Slot& slot = Opened(channel);
  WritePending(slot);
  struct stat status {};
  if (system_.Fstat(slot.descriptor, status) != 0) ThrowFailure(Operation::kLookUp, errno);
  return status.st_size;
}

std::size_t FileChannels::Read(Channel channel, char* buffer, std::size_t count) {
  Slot& slot = Opened(channel);
  WritePending(slot);
  std::size_t delivered = 0;
  while (delivered < count) {
    ssize_t got = Uninterrupted(
        [&] { return system_.Read(slot.descriptor, buffer + delivered, std::min(count - delivered, kMaxTransfer)); });
    if (got < 0) ThrowFailure(Operation::kRead, errno);
    if (got == 0) break;
    delivered += static_cast<std::size_t>(got);
  }
  return delivered;
}

void FileChannels::Write(Channel channel, const char* bytes, std::size_t count) {
  Slot& slot = Opened(channel);
  if (!slot.pending) slot.pending.reset(new char[kWritePieceBytes]);
  slot.written = true;
  while (count > 0) {
    std::size_t taken = std::min(count, kWritePieceBytes - slot.pendingBytes);
    std::memcpy(slot.pending.get() + slot.pendingBytes, bytes, taken);
    slot.pendingBytes += taken;
    bytes += taken;
    count -= taken;
    if (slot.pendingBytes == kWritePieceBytes) WritePending(slot);
  }
}

void FileChannels::Flush(Channel channel) { WritePending(Opened(channel)); }

void FileChannels::WritePending(Slot& slot) {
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

void FileChannels::Reserve(Channel channel, std::int64_t length) {
  ReserveBlocks(system_, Opened(channel).descriptor, FALLOC_FL_KEEP_SIZE, length);
}

}  // namespace zem
