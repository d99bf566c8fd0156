#include "console/files/work_file.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "console/files/file_checks.hpp"
#include "console/scrap_file.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// A folder's lock for as long as it lives; taken waiting, since the runs
// hold it only for a moment. Any program that may read the folder can hold
// it longer: a wait for it is announced first, never made in silence.
class FolderTurn {
 public:
  FolderTurn(SystemCalls& system, int descriptor, const std::function<void()>& beforeWaiting)
      : system_(system), descriptor_(descriptor) {
    if (Uninterrupted([&] { return system_.Flock(descriptor_, LOCK_EX | LOCK_NB); }) == 0) return;
    if (errno != EWOULDBLOCK) return;
    beforeWaiting();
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

WorkFile::~WorkFile() { ClearScrapFile(); }

std::string WorkFile::Create(const std::string& hostPath, const HeldHere& heldHere,
                             const std::function<void()>& beforeWaiting) {
  if (descriptor_.IsOpen()) throw Failure(kFileAlreadyOpen);
  std::size_t slash = hostPath.rfind('/');
  std::string folder = ".";
  if (slash == 0) {
    folder = "/";
  } else if (slash != std::string::npos) {
    folder = hostPath.substr(0, slash);
  }
  folder_ = OpenFile(system_, folder, O_RDONLY | O_DIRECTORY, 0);
  if (!folder_.IsOpen()) ThrowFailure(Operation::kLookUp, errno);
  // Runs in one folder take turns at making their work files, so that none
  // takes another's new work file, not yet locked, for a leftover. Only a
  // narrowing: where folders cannot be locked the work file's own lock decides.
  // Held from its creation, so that a failure from there on can delete it.
  hostPath_ = hostPath;
  std::string movedTo;
  bool waited = false;
  // One line, whether the wait is for the folder's turn or another run's end.
  auto announceWait = [&] {
    if (!waited && beforeWaiting) beforeWaiting();
    waited = true;
  };
  for (;;) {
    UniqueDescriptor heldByAnother;
    {
      FolderTurn turn(system_, folder_.get(), announceWait);
      for (int attempt = 0; !CreateNew(); ++attempt) {
        // Someone keeps putting files under the name.
        if (attempt == 2) throw Failure(kPermissionDenied);
        std::string moved = MoveLeftoverAside(heldHere, heldByAnother);
        if (heldByAnother.IsOpen()) break;
        if (!moved.empty()) movedTo = moved;
      }
    }
    if (!heldByAnother.IsOpen()) break;
    announceWait();
    AwaitOtherRun(heldByAnother);
  }
  FlushOpenFolder();
  return movedTo;
}

bool WorkFile::CreateNew() {
  descriptor_ = OpenFile(system_, hostPath_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!descriptor_.IsOpen()) {
    if (errno == EEXIST) return false;
    ThrowFailure(Operation::kOpen, errno);
  }
  // Scrap until the copy back begins.
  SetScrapFile(hostPath_.c_str(), descriptor_.get());
  id_ = FileId::Of(RegularFileStatus(system_, descriptor_));
  LockFile(system_, descriptor_.get(), LOCK_EX | LOCK_NB);
  return true;
}

void WorkFile::AwaitOtherRun(UniqueDescriptor& workFile) {
  LockFile(system_, workFile.get(), LOCK_EX);
  // The name is looked at again in the folder's turn: what the other run left
  // there, if anything, is a leftover.
  workFile.Reset();
}

std::string WorkFile::MoveLeftoverAside(const HeldHere& heldHere, UniqueDescriptor& heldByAnother) {
  // A symbolic link is refused here, and whatever it points to left alone.
  RefuseIfNotRegular(system_, hostPath_, false);
  UniqueDescriptor leftover = OpenFile(system_, hostPath_, O_RDONLY | O_NOFOLLOW, 0);
  if (!leftover.IsOpen()) {
    if (errno == ENOENT) return {};
    // Another user's work file, perhaps in use: it cannot be tested, so it is
    // treated as held.
    if (errno == EACCES) throw Failure(kPermissionDenied);
    ThrowFailure(Operation::kOpen, errno);
  }
  if (heldHere(FileId::Of(RegularFileStatus(system_, leftover)))) throw Failure(kFileAlreadyOpen);
  // Held by the lock while it moves, so that no other run takes it meanwhile.
  // A lock already taken is a running program's work file.
  if (Uninterrupted([&] { return system_.Flock(leftover.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) ThrowFailure(Operation::kLock, errno);
    heldByAnother = std::move(leftover);
    return {};
  }
  std::size_t slash = hostPath_.rfind('/');
  std::string prefix = hostPath_.substr(0, slash == std::string::npos ? 0 : slash + 1);
  for (int number = 1; number <= 999; ++number) {
    // The work file's name with a number for its extension: ~temp.001.
    std::string name(kWorkFileName.substr(0, kWorkFileName.rfind('.') + 1));
    std::string digits = std::to_string(number);
    name += std::string(3 - digits.size(), '0') + digits;
    if (system_.RenameNoReplace(hostPath_, prefix + name) == 0) return name;
    if (errno == EINVAL || errno == ENOSYS) {
      if (MoveToFreeName(prefix + name)) return name;
      continue;
    }
    if (errno != EEXIST) ThrowFailure(Operation::kOpen, errno);
  }
  throw Failure(kTooManyFiles);
}

bool WorkFile::MoveToFreeName(const std::string& to) {
  // No renaming that refuses to replace here (exFAT, many FUSE file systems):
  // the name is checked free just before, in the folder's turn, which every
  // run takes to touch the names of its work files.
  struct stat taken {};
  if (Found(system_.Lstat(to, taken))) return false;
  if (system_.Rename(hostPath_, to) != 0) ThrowFailure(Operation::kOpen, errno);
  return true;
}

void WorkFile::FlushOpenFolder() {
  if (Uninterrupted([&] { return system_.Fsync(folder_.get()); }) == 0) return;
  // Some file systems cannot flush a folder apart; their entries go with the file.
  if (errno == EINVAL) return;
  ThrowFailure(Operation::kWrite, errno);
}

void WorkFile::FlushFolder() {
  if (folder_.IsOpen()) FlushOpenFolder();
}

bool WorkFile::StillNamed() {
  struct stat status {};
  if (!Found(system_.Lstat(hostPath_, status))) return false;
  return FileId::Of(status) == id_;
}

void WorkFile::Keep() { ClearScrapFile(); }

void WorkFile::Discard() {
  ClearScrapFile();
  if (!descriptor_.IsOpen()) return;
  // By the descriptor, which a failure may have left without an identity noted.
  struct stat held {};
  struct stat named {};
  if (system_.Fstat(descriptor_.get(), held) != 0) ThrowFailure(Operation::kLookUp, errno);
  if (Found(system_.Lstat(hostPath_, named)) && FileId::Of(named) == FileId::Of(held) &&
      system_.Unlink(hostPath_) != 0 && errno != ENOENT) {
    ThrowFailure(Operation::kDelete, errno);
  }
  Forget();
}

void WorkFile::Delete(bool openOnAChannel) {
  if (!descriptor_.IsOpen()) throw Failure(kFileNotFound);
  ClearScrapFile();
  if (!StillNamed()) return;
  if (openOnAChannel) throw Failure(kFileAlreadyOpen);
  if (system_.Unlink(hostPath_) != 0) ThrowFailure(Operation::kDelete, errno);
  // Deleted, the work file needs its lock no more.
  Forget();
}

void WorkFile::Forget() {
  descriptor_.Reset();
  hostPath_.clear();
  id_ = FileId{};
}

}  // namespace zem
