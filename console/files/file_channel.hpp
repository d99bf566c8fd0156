#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/files/system_calls.hpp"
#include "console/text.hpp"

namespace zem {

// Whether a file name matches a pattern with wildcards, both in code page 437,
// ignoring the case of a to z. Both split at their last dot into name and
// extension; in each half "*" matches the rest and "?" any one character, or
// nothing at the end of the half.
bool MatchesWildcards(std::string_view name, std::string_view pattern);

// The program's numbered channels to files, each a descriptor with its mode,
// its position and its end flag. Host paths are UTF-8, as ResolveHostPath gives.
// What is written to a channel is gathered and handed to the system in
// pieces of kWritePieceBytes, which the page cache takes far more cheaply than
// blocks of 20,000 bytes that end inside a page; Flush, a read, a length
// query and the close hand over the rest.
class FileChannels {
 public:
  static constexpr int kFirstChannel = 1;
  static constexpr int kLastChannel = 255;
  static constexpr std::size_t kWritePieceBytes = std::size_t{256} << 10;

  explicit FileChannels(SystemCalls& system);
  // Closes every channel and releases the work file's lock, without flushing.
  ~FileChannels();
  FileChannels(const FileChannels&) = delete;
  FileChannels& operator=(const FileChannels&) = delete;

  // Reads and writes, or only reads when writing is refused; creates a missing
  // file. Failure 75 for a directory or anything but a regular file. The user's
  // file and the work file, once held, are reattached from their one
  // descriptor, whatever their names have become.
  void OpenByteMode(int channel, const std::string& hostPath);
  // Writes only, the file created or emptied; Failure 55 when the file is open
  // on another channel.
  void OpenOutputMode(int channel, const std::string& hostPath);
  // Reads only and creates nothing: false when the name names nothing, a
  // dangling symbolic link included.
  bool OpenToProbe(int channel, const std::string& hostPath);

  // The user's file for the whole run, on channel: opened once for reading
  // and writing (never created, never emptied) and locked, so that a second
  // run on it meets Failure 70. Refusals by the errno table (75, or 70 for a
  // read-only file system).
  void OpenUserFile(int channel, const std::string& hostPath);
  // The work file for the whole run, on channel in output mode: always
  // created new, private, never through a symbolic link (Failure 75), and
  // locked. While another running program holds a work file under the name,
  // the call waits until that run has ended, calling beforeWaiting once
  // first; one that cannot even be opened to tell is Failure 70. A leftover
  // that none holds is first moved aside under a free name in the same
  // folder, which is returned (empty when there was none). Its folder is
  // flushed once it exists.
  std::string OpenWorkFile(int channel, const std::string& hostPath, const std::function<void()>& beforeWaiting = {});

  // Notes the user's file as it is when the transform starts.
  void NoteUserFile();
  // The user's file as noted.
  const struct stat& NotedUserFile() const { return noted_; }
  // The complete work file's name on disk: its folder flushed.
  void FlushWorkFolder();
  // Whether the user's name still names the user's file; a symbolic link is
  // followed.
  bool UserFileNamed();
  // Whether the work file's name still names the work file, not followed.
  bool WorkFileNamed() { return StillNamed(work_); }
  int UserDescriptor() const { return user_.descriptor.get(); }
  int WorkDescriptor() const { return work_.descriptor.get(); }
  // Deletes the work file while its name still names it; leaves alone
  // whatever was put under the name instead.
  void DeleteWorkFile();

  // A channel that is not open is ignored. Written data is flushed first.
  void Close(int channel);
  // Closes every channel, flushing the data written through each first.
  void CloseAll();

  bool IsOpen(int channel) const;
  bool IsOpenOnAnyChannel(const std::string& hostPath);
  // A name that cannot be looked up does not exist.
  bool Exists(const std::string& hostPath);

  std::int64_t Length(int channel);
  std::int64_t BytesBeforePosition(int channel) const;
  bool AtEnd(int channel) const;

  // Delivers the next count bytes, fewer at the end of the file; sets the end
  // flag when it delivered fewer than asked, clears it otherwise.
  std::size_t Read(int channel, char* buffer, std::size_t count);
  // Places exactly the bytes at the position; Failure 61 when not all fit.
  // The system gets them in whole pieces, so a failure may come at a later
  // write, at Flush or at the close.
  void Write(int channel, const char* bytes, std::size_t count);
  // Hands what was written to the system; after a failure what was not taken
  // is dropped, so that the close does not try it again.
  void Flush(int channel);
  // Reserves the disk blocks for the channel's first length bytes without
  // changing its length, so that a disk that cannot hold them is Failure 61
  // before anything is written. A file system without reservations is left
  // to fill as it is written.
  void Reserve(int channel, std::int64_t length);

  // Deletes the regular files of hostDirectory whose names match pattern (code
  // page 437, wildcards as MatchesWildcards). Failure 53 when none does, 55
  // (and nothing deleted) when one is open on a channel.
  void DeleteByName(const std::string& hostDirectory, const Text& pattern);
  // Deletes exactly that file: failure 53 when it is not there, 55 when it is
  // open on a channel. A name resolved case-blind is deleted so, never its
  // siblings that differ only by case.
  void DeleteFile(const std::string& hostPath);

 private:
  enum class Mode { kClosed, kByte, kByteReadOnly, kOutput };

  struct Match {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  void DeleteMatches(const std::vector<Match>& matches);

  struct Channel {
    // Owned, or borrowed from a held file.
    UniqueDescriptor owned;
    int descriptor = -1;
    Mode mode = Mode::kClosed;
    std::int64_t position = 0;
    bool atEnd = false;
    bool written = false;
    // Written bytes not yet handed to the system.
    std::unique_ptr<char[]> pending;
    std::size_t pendingBytes = 0;
    std::int64_t sinceWriteback = 0;
    dev_t device = 0;
    ino_t inode = 0;
  };

  // A file held for the whole run on a descriptor of its own, so that closing
  // its channels releases neither the file nor its lock.
  struct HeldFile {
    UniqueDescriptor descriptor;
    std::string hostPath;
    dev_t device = 0;
    ino_t inode = 0;
  };

  Channel& Closed(int channel);
  Channel& Opened(int channel);
  const Channel& Opened(int channel) const;
  bool IsOpenOnAnyChannel(dev_t device, ino_t inode) const;
  // Refuses a path that names a directory or anything but a regular file,
  // before anything is opened.
  void RefuseIfNotRegular(const std::string& hostPath, bool followLink);
  UniqueDescriptor Open(const std::string& hostPath, int flags, mode_t mode);
  // The status of an open file, which must be a regular one.
  struct stat RegularFileStatus(const UniqueDescriptor& descriptor);
  void Fill(Channel& slot, UniqueDescriptor descriptor, Mode mode, const struct stat& status);
  void Attach(Channel& slot, const HeldFile& held, Mode mode);
  void Lock(int descriptor, int operation);
  // The one attempt at creating the work file: false when the name is taken.
  bool CreateWorkFile(HeldFile& created);
  // Moves a leftover that no running program holds aside; returns its new
  // name. One that a running program holds is left in place, its descriptor
  // in heldByAnother.
  std::string MoveLeftoverAside(const std::string& hostPath, UniqueDescriptor& heldByAnother);
  // Blocks until the run that locked the work file ends, then closes it.
  void AwaitOtherRun(UniqueDescriptor& workFile);
  void FlushFolder();
  // Whether the name still names the held file, without following a link.
  bool StillNamed(const HeldFile& held);
  void WritePending(Channel& slot);
  // Flushes written data, then closes; returns the failure code, or 0.
  int CloseChannel(Channel& slot);

  SystemCalls& system_;
  std::array<Channel, kLastChannel + 1> channels_;
  HeldFile user_;
  HeldFile work_;
  UniqueDescriptor workFolder_;
  struct stat noted_ {};
};

}  // namespace zem
