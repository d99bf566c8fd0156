#include "console/files/file_channel.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "console/files/file_checks.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// At most this many bytes are asked of one read.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::int64_t kWritebackBytes = std::int64_t{8} << 20;

}  // namespace

FileChannels::FileChannels(SystemCalls& system) : system_(system), work_(system) {}

FileChannels::~FileChannels() = default;

FileChannels::Slot& FileChannels::RequireClosed(Channel channel) {
  Slot& slot = channels_[static_cast<std::size_t>(channel)];
  if (slot.open) throw Failure(kFileAlreadyOpen);
  return slot;
}

FileChannels::Slot& FileChannels::RequireOpen(Channel channel) {
  Slot& slot = channels_[static_cast<std::size_t>(channel)];
  if (!slot.open) throw Failure(kIllegalFunctionCall);
  return slot;
}

bool FileChannels::IsOpenOnAnyChannel(const FileId& id) const {
  return std::ranges::any_of(channels_, [&](const Slot& slot) { return slot.open && slot.id == id; });
}

void FileChannels::Attach(Slot& slot, int descriptor, const FileId& id) {
  if (system_.Lseek(descriptor, 0, SEEK_SET) != 0) ThrowFailure(Operation::kRead, errno);
  slot = Slot{};
  slot.descriptor = descriptor;
  slot.open = true;
  slot.id = id;
}

bool FileChannels::OpenProbe(const std::string& hostPath) {
  Slot& slot = RequireClosed(Channel::kProbe);
  struct stat status {};
  if (system_.Stat(hostPath, status) != 0) {
    if (errno == ENOENT) return false;
    ThrowFailure(Operation::kOpen, errno);
  }
  if (!S_ISREG(status.st_mode)) throw Failure(kPathFileAccessError);
  UniqueDescriptor descriptor = OpenFile(system_, hostPath, O_RDONLY, 0);
  if (!descriptor.IsOpen()) {
    if (errno == ENOENT) return false;
    ThrowFailure(Operation::kOpen, errno);
  }
  status = RegularFileStatus(system_, descriptor);
  slot = Slot{};
  slot.owned = std::move(descriptor);
  slot.descriptor = slot.owned.get();
  slot.open = true;
  slot.id = FileId::Of(status);
  return true;
}

void FileChannels::OpenUserFile(const std::string& hostPath) {
  RequireClosed(Channel::kSource);
  RefuseIfNotRegular(system_, hostPath, true);
  UniqueDescriptor descriptor = OpenFile(system_, hostPath, O_RDWR, 0);
  if (!descriptor.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  struct stat status = RegularFileStatus(system_, descriptor);
  LockFile(system_, descriptor.get(), LOCK_EX | LOCK_NB);
  // Other programs lock with lockf and fcntl, which an flock does not meet.
  if (Uninterrupted([&] { return system_.LockWholeFile(descriptor.get(), F_WRLCK); }) != 0) {
    ThrowFailure(Operation::kLock, errno);
  }
  user_ = HeldFile{std::move(descriptor), hostPath, FileId::Of(status)};
  Attach(RequireClosed(Channel::kSource), user_.descriptor.get(), user_.id);
}

std::string FileChannels::OpenWorkFile(const std::string& hostPath, const std::function<void()>& beforeWaiting) {
  Slot& slot = RequireClosed(Channel::kWork);
  std::string movedTo = work_.Create(
      hostPath,
      [&](const FileId& id) { return IsOpenOnAnyChannel(id) || (user_.descriptor.IsOpen() && id == user_.id); },
      beforeWaiting);
  Attach(slot, work_.Descriptor(), work_.Id());
  return movedTo;
}

void FileChannels::NoteUserFile() {
  // Once its pages are on disk, a write through another program's shared
  // mapping faults again and changes the times noted here.
  if (Uninterrupted([&] { return system_.Fdatasync(user_.descriptor.get()); }) != 0) {
    ThrowFailure(Operation::kWrite, errno);
  }
  if (system_.Fstat(user_.descriptor.get(), noted_) != 0) ThrowFailure(Operation::kLookUp, errno);
}

bool FileChannels::UserFileNamed() {
  struct stat named {};
  if (!Found(system_.Stat(user_.hostPath, named))) return false;
  return FileId::Of(named) == user_.id;
}

void FileChannels::DiscardWorkFile() {
  channels_[static_cast<std::size_t>(Channel::kWork)] = Slot{};
  work_.Discard();
}

void FileChannels::DeleteWorkFile() { work_.Delete(IsOpenOnAnyChannel(work_.Id())); }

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
  int code = CloseChannel(RequireOpen(channel));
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
  Slot& slot = RequireOpen(channel);
  WritePending(slot);
  struct stat status {};
  if (system_.Fstat(slot.descriptor, status) != 0) ThrowFailure(Operation::kLookUp, errno);
  return status.st_size;
}

std::size_t FileChannels::Read(Channel channel, char* buffer, std::size_t count) {
  Slot& slot = RequireOpen(channel);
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
  Slot& slot = RequireOpen(channel);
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

void FileChannels::Flush(Channel channel) { WritePending(RequireOpen(channel)); }

void FileChannels::WritePending(Slot& slot) {
  const std::size_t count = slot.pendingBytes;
  if (count == 0) return;
  // What the system did not take is dropped with the failure, so that the
  // close does not write it again.
  slot.pendingBytes = 0;
  WriteAllOrFail(system_, slot.descriptor, slot.pending.get(), count);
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
  ReserveBlocks(system_, RequireOpen(channel).descriptor, FALLOC_FL_KEEP_SIZE, length);
}

}  // namespace zem
