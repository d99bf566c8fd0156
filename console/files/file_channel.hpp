#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/file_id.hpp"
#include "console/files/system_calls.hpp"
#include "console/files/work_file.hpp"

namespace zem {

// The program's channels, by the names it gives them: the source channel
// reads the user's file, the work channel writes the work file, the probe
// channel looks at a name briefly.
enum class Channel { kSource, kWork, kProbe };

// The three channels to the files of a run, each a descriptor with the bytes
// written to it and not yet handed to the system. Host paths are UTF-8, as
// ResolveHostPath gives. What is written is gathered and handed to the system
// in pieces of kWritePieceBytes, which the page cache takes far more cheaply
// than blocks of 20,000 bytes that end inside a page; Flush, a read, a length
// query and the close hand over the rest.
class FileChannels {
 public:
  static constexpr std::size_t kWritePieceBytes = std::size_t{256} << 10;

  explicit FileChannels(SystemCalls& system);
  // Closes every channel and releases the files held, without flushing.
  ~FileChannels();
  FileChannels(const FileChannels&) = delete;
  FileChannels& operator=(const FileChannels&) = delete;

  // The probe channel on a name, to read only; creates nothing: false when
  // the name names nothing, a dangling symbolic link included. Failure 75 for
  // a directory or anything but a regular file.
  bool OpenProbe(const std::string& hostPath);
  // The user's file for the whole run, on the source channel: opened once for
  // reading and writing (never created, never emptied) and locked with both
  // an flock and a POSIX write lock of the whole file, so that a second run
  // on it, or another program holding either kind of lock, meets Failure 70.
  // Refusals by the errno table (75, or 70 for a read-only file system).
  void OpenUserFile(const std::string& hostPath);
  // The work file for the whole run (WorkFile::Create), on the work channel;
  // the user's file or a file open on a channel under its name is Failure 55.
  // Returns where a leftover was moved, or nothing. Until KeepWorkFile, a
  // signal that ends the run deletes it.
  std::string OpenWorkFile(const std::string& hostPath, const std::function<void()>& beforeWaiting = {});

  // Notes the user's file as it is when the transform starts, once its data
  // is on disk.
  void NoteUserFile();
  // The user's file as noted.
  const struct stat& NotedUserFile() const { return noted_; }
  // The complete work file's name on disk: its folder flushed.
  void FlushWorkFolder() { work_.FlushFolder(); }
  // Whether the user's name still names the user's file; a symbolic link is
  // followed.
  bool UserFileNamed();
  // Whether the work file's name still names the work file, not followed.
  bool WorkFileNamed() { return work_.StillNamed(); }
  int UserDescriptor() const { return user_.descriptor.get(); }
  int WorkDescriptor() const { return work_.Descriptor(); }
  // Deletes the work file while its name still names it; leaves alone
  // whatever was put under the name instead. Failure 53 when there is none,
  // 55 while the work channel is open.
  void DeleteWorkFile();
  // The copy back begins: the work file may become the only whole copy of
  // the result, which a signal must no longer delete.
  void KeepWorkFile() { work_.Keep(); }
  // Drops a work file that holds no result: its channel closed without
  // writing what is pending, the file deleted while its name still names the
  // file held. Nothing when there is none.
  void DiscardWorkFile();

  // A channel that is not open is ignored. Written data is flushed first.
  void Close(Channel channel);
  // Closes every channel, flushing the data written through each first.
  void CloseAll();
  bool IsOpen(Channel channel) const;

  std::int64_t Length(Channel channel);
  // Delivers the next count bytes, fewer only at the end of the file.
  std::size_t Read(Channel channel, char* buffer, std::size_t count);
  // Places exactly the bytes after those written before; Failure 61 when not
  // all fit. The system gets them in whole pieces, so a failure may come at a
  // later write, at Flush or at the close.
  void Write(Channel channel, const char* bytes, std::size_t count);
  // Hands what was written to the system; after a failure what was not taken
  // is dropped, so that the close does not try it again.
  void Flush(Channel channel);
  // Reserves the disk blocks for the channel's first length bytes without
  // changing its length, so that a disk that cannot hold them is Failure 61
  // before anything is written. A file system without reservations is left
  // to fill as it is written.
  void Reserve(Channel channel, std::int64_t length);

 private:
  struct Slot {
    // Owned by the probe channel; the others borrow a held file's.
    UniqueDescriptor owned;
    int descriptor = -1;
    bool open = false;
    bool written = false;
    // Written bytes not yet handed to the system.
    std::unique_ptr<char[]> pending;
    std::size_t pendingBytes = 0;
    std::int64_t sinceWriteback = 0;
    FileId id;
  };

  // A file held for the whole run on a descriptor of its own, so that closing
  // its channel releases neither the file nor its lock.
  struct HeldFile {
    UniqueDescriptor descriptor;
    std::string hostPath;
    FileId id;
  };

  // The channel's slot; Failure 55 when it is open already, 5 when it is not
  // open.
  Slot& RequireClosed(Channel channel);
  Slot& RequireOpen(Channel channel);
  bool IsOpenOnAnyChannel(const FileId& id) const;
  void Attach(Slot& slot, int descriptor, const FileId& id);
  void WritePending(Slot& slot);
  // Flushes written data, then closes; returns the failure code, or 0.
  int CloseChannel(Slot& slot);

  SystemCalls& system_;
  std::array<Slot, 3> channels_;
  HeldFile user_;
  WorkFile work_;
  struct stat noted_ {};
};

}  // namespace zem
