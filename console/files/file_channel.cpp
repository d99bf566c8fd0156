#include "console/files/file_channel.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>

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

}  // namespace

FileChannels::FileChannels(SystemCalls& system, std::int64_t writeBehindBytes)
    : system_(system), writeBehindBytes_(writeBehindBytes), work_(system) {}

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
  probed_ = slot.id;
  return true;
}

void FileChannels::OpenUserFile(const std::string& hostPath, const std::optional<FileId>& probed) {
  RequireClosed(Channel::kSource);
  RefuseIfNotRegular(system_, hostPath, true);
  UniqueDescriptor descriptor = OpenFile(system_, hostPath, O_RDWR, 0);
  if (!descriptor.IsOpen()) ThrowFailure(Operation::kOpen, errno);
  struct stat status = RegularFileStatus(system_, descriptor);
  if (probed && FileId::Of(status) != *probed) throw Failure(kDeviceIoError);
  LockFile(system_, descriptor.get(), LOCK_EX | LOCK_NB);
  // Other programs lock with lockf and fcntl, which an flock does not meet.
  if (Uninterrupted([&] { return system_.LockWholeFile(descriptor.get(), F_WRLCK); }) != 0) {
    ThrowFailure(Operation::kLock, errno);
  }
  WatchUserFile(descriptor.get());
  user_ = HeldFile{std::move(descriptor), hostPath, FileId::Of(status)};
  Attach(RequireClosed(Channel::kSource), user_.descriptor.get(), user_.id);
}

void FileChannels::WatchUserFile(int descriptor) {
  watch_ = UniqueDescriptor(system_, system_.WatchFile(descriptor));
  // The user's inotify limits reached (many runs at once), or no watch on
  // this system: the other checks still hold.
  if (!watch_.IsOpen() && errno == ENOMEM) ThrowFailure(Operation::kLookUp, errno);
}

bool FileChannels::UserFileChanged() {
  if (!watch_.IsOpen()) return false;
  // The events are not read one by one: any of them is a change.
  char events[4096];
  ssize_t got = Uninterrupted([&] { return system_.Read(watch_.get(), events, sizeof events); });
  if (got > 0) return true;
  // A queue that overflowed reports itself as an event; an empty one is EAGAIN.
  if (got < 0 && errno != EAGAIN) ThrowFailure(Operation::kRead, errno);
  return false;
}

std::string FileChannels::OpenWorkFile(const std::string& hostPath, const std::function<void()>& beforeWaiting) {
  Slot& slot = RequireClosed(Channel::kWork);
  std::string movedTo = work_.Create(
      hostPath,
      [&](const FileId& id) { return IsOpenOnAnyChannel(id) || (user_.descriptor.IsOpen() && id == user_.id); },
      beforeWaiting);
  Attach(slot, work_.Descriptor(), work_.Id());
  // Its pages stay: the copy back reads them from the cache.
  slot.behind = WriteBehind(system_, slot.descriptor, 0, writeBehindBytes_, false);
  return movedTo;
}

void FileChannels::NoteUserFile() {
  // Once its pages are on disk, a write through another program's shared
  // mapping faults again and changes the times noted here.
  if (Uninterrupted([&] { return system_.Fdatasync(user_.descriptor.get()); }) != 0) {
    ThrowFailure(Operation::kWrite, errno);
  }
  if (system_.Fstat(user_.descriptor.get(), noted_) != 0) ThrowFailure(Operation::kLookUp, errno);
  checksum_.reset();
  if (!WritesThroughMappingsShowInTimes(user_.descriptor.get())) checksum_.emplace();
  NoteCapabilities(user_.descriptor.get());
  // The user's file is clean now, and the copy back overwrites it whole: the
  // pages that its reads bring from the disk go behind them, so that their
  // memory takes the work file's writes instead of new memory. Pages found in
  // the cache stay, for the copy back to overwrite in place, unless both
  // files would crowd the memory.
  char byte = 0;
  const bool cached =
      noted_.st_size > 0 && system_.ReadIfCached(user_.descriptor.get(), &byte, 1, noted_.st_size / 2) == 1;
  const std::int64_t memory = PhysicalMemoryBytes();
  if (!cached || noted_.st_size > memory / 4) {
    channels_[static_cast<std::size_t>(Channel::kSource)].readBehind =
        ReadBehind(system_, user_.descriptor.get(), 0, writeBehindBytes_);
  }
  // A work file that the memory cannot hold whole goes behind its writes
  // too: the copy back reads it from the disk again, which costs less than
  // the system reclaiming its pages while the transform runs.
  Slot& work = channels_[static_cast<std::size_t>(Channel::kWork)];
  if (work.open && noted_.st_size > memory / 4 * 3) {
    work.behind = WriteBehind(system_, work.descriptor, work.position, writeBehindBytes_, true);
  }
}

bool FileChannels::WritesThroughMappingsShowInTimes(int descriptor) {
  // Where a page once written back is clean, the next write through a mapping
  // faults and changes the times; a file system in memory keeps its pages
  // dirty for ever.
  constexpr unsigned long kTmpfs = 0x01021994;
  constexpr unsigned long kRamfs = 0x858458f6;
  struct statfs disk {};
  if (Uninterrupted([&] { return system_.Fstatfs(descriptor, disk); }) != 0) {
    if (IsNotSupported(errno)) return false;
    ThrowFailure(Operation::kLookUp, errno);
  }
  const auto kind = static_cast<unsigned long>(disk.f_type);
  return kind != kTmpfs && kind != kRamfs;
}

void FileChannels::NoteCapabilities(int descriptor) {
  capabilities_.clear();
  char value[256];
  ssize_t size = system_.GetAttribute(descriptor, kCapabilityAttribute, value, sizeof value);
  if (size >= 0) {
    capabilities_.assign(value, static_cast<std::size_t>(size));
    return;
  }
  // None, or a file system without such attributes.
  if (errno == ENODATA || errno == ERANGE || IsNotSupported(errno)) return;
  ThrowFailure(Operation::kLookUp, errno);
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
  slot.position += static_cast<std::int64_t>(delivered);
  slot.readBehind.Read(slot.position);
  if (checksum_ && channel == Channel::kSource) checksum_->Add(buffer, delivered);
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
  slot.position += static_cast<std::int64_t>(count);
  slot.behind.Written(slot.position);
}

void FileChannels::Reserve(Channel channel, std::int64_t length) {
  ReserveBlocks(system_, RequireOpen(channel).descriptor, FALLOC_FL_KEEP_SIZE, length);
}

}  // namespace zem
