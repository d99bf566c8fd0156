#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/system_calls.hpp"
#include "console/text.hpp"

namespace zem {

// Whether a file name matches a pattern with wildcards, both in code page 437,
// ignoring the case of a to z. Both split at their last dot into name and
// extension; in each half "*" matches the rest and "?" any one character, or
// nothing at the end of the half.
bool MatchesWildcards(std::string_view name, std::string_view pattern);

// The program's numbered channels to files, each a descriptor with its mode,
// its position and its end flag. Host paths are UTF-8, as ResolveHostPath gives.
class FileChannels {
 public:
  static constexpr int kFirstChannel = 1;
  static constexpr int kLastChannel = 255;

  explicit FileChannels(SystemCalls& system);
  // Closes every channel and releases the work file's lock, without flushing.
  ~FileChannels();
  FileChannels(const FileChannels&) = delete;
  FileChannels& operator=(const FileChannels&) = delete;

  // Reads and writes, or only reads when writing is refused; creates a missing
  // file. Failure 75 for a directory or anything but a regular file. The work
  // file, known by the path it was locked under, is reopened only if it is still
  // the locked file.
  void OpenByteMode(int channel, const std::string& hostPath);
  // Writes only, the file created or emptied; Failure 55 when the file is open
  // on another channel.
  void OpenOutputMode(int channel, const std::string& hostPath);
  // Output mode for the work file: created private, never through a symbolic
  // link (Failure 75), and locked against other programs (Failure 70) for the
  // rest of the run, until the file is deleted.
  void OpenWorkFile(int channel, const std::string& hostPath);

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
  void Write(int channel, const char* bytes, std::size_t count);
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
    UniqueDescriptor descriptor;
    Mode mode = Mode::kClosed;
    std::int64_t position = 0;
    bool atEnd = false;
    bool written = false;
    std::int64_t sinceWriteback = 0;
    dev_t device = 0;
    ino_t inode = 0;
  };

  // The work file's lock, on a descriptor of its own so that closing the
  // file's channels does not release it.
  struct WorkLock {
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
  void ReopenWorkFile(Channel& slot, const WorkLock& lock);
  void TakeWorkLock(const std::string& hostPath, const struct stat& status);
  // Flushes written data, then closes; returns the failure code, or 0.
  int CloseChannel(Channel& slot);

  SystemCalls& system_;
  std::array<Channel, kLastChannel + 1> channels_;
  std::vector<WorkLock> workLocks_;
};

}  // namespace zem
