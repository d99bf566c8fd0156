#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/file_id.hpp"
#include "console/files/system_calls.hpp"

namespace zem {

// The work file's name, in the folder the run started in: spelled exactly so
// on the host, always.
inline constexpr std::string_view kWorkFileName = "~temp.tmp";

// The work file of a run, which keeps the promise that one complete copy of
// the user's file exists at every instant: made new in its folder's turn,
// beside any leftover of a run cut short (moved aside, never emptied unseen),
// after any run still working there, and held under its lock on one
// descriptor from its creation to its deletion. Until Keep it is scrap that a
// signal ending the run deletes; its name goes only while it names the file
// held.
class WorkFile {
 public:
  // Tells whether a file found under the work file's name is one this run
  // already holds (the user's file, a file open on a channel).
  using HeldHere = std::function<bool(const FileId&)>;

  explicit WorkFile(SystemCalls& system) : system_(system) {}
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Always created new, private, never through a symbolic link (Failure 75),
  // and locked; a file this run holds under the name is Failure 55. While
  // another running program holds a work file under the name, the call waits
  // until that run has ended, calling beforeWaiting once first; one that
  // cannot even be opened to tell is Failure 70. A leftover that none holds
  // is first moved aside under a free name in the same folder, which is
  // returned (empty when there was none). Its folder is flushed once it
  // exists.
  std::string Create(const std::string& hostPath, const HeldHere& heldHere, const std::function<void()>& beforeWaiting);
  // The complete work file's name on disk: its folder flushed. Nothing
  // before a folder was opened.
  void FlushFolder();
  // Whether the name still names the work file, not followed.
  bool StillNamed();
  // The copy back begins: the work file may become the only whole copy of
  // the result, which a signal must no longer delete.
  void Keep();
  // Drops a work file that holds no result: deleted while its name still
  // names the file held. Nothing when there is none.
  void Discard();
  // Deletes the work file while its name still names it; leaves alone
  // whatever was put under the name instead. Failure 53 when there is none,
  // 55 while it is open on a channel (openOnAChannel).
  void Delete(bool openOnAChannel);

  bool IsOpen() const { return descriptor_.IsOpen(); }
  int Descriptor() const { return descriptor_.get(); }
  const FileId& Id() const { return id_; }

 private:
  // The one attempt at creating the work file: false when the name is taken.
  bool CreateNew();
  // Moves a leftover that no running program holds aside; returns its new name.
  // One that a running program holds is left in place, its descriptor in
  // heldByAnother.
  std::string MoveLeftoverAside(const HeldHere& heldHere, UniqueDescriptor& heldByAnother);
  // Blocks until the run that locked the work file ends, then closes it.
  void AwaitOtherRun(UniqueDescriptor& workFile);
  void FlushOpenFolder();
  void Forget();

  SystemCalls& system_;
  UniqueDescriptor descriptor_;
  std::string hostPath_;
  FileId id_;
  UniqueDescriptor folder_;
};

}  // namespace zem
