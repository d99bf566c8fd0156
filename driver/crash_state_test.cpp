// A power cut at any moment of a whole run: the run is recorded call by call,
// and every state the disk could be left in at every point of the recording
// is built and checked for one complete copy, the original or the result,
// under a name the user can find.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cipher/stream_transform.hpp"
#include "console/clock.hpp"
#include "console/files/scratch_directory_test.hpp"
#include "console/files/system_calls.hpp"
#include "driver/main_flow.hpp"
#include "driver/whole_run_test.hpp"

namespace zem {
namespace {

const std::string kUserName = "DATA.BIN";
const std::string kWorkName = "~temp.tmp";

// What reaches the disk, in the order the program asked for it.
struct Event {
  enum class Kind { kCreate, kRename, kUnlink, kWrite, kSyncFile, kSyncFolder };
  Kind kind;
  std::string name;  // create, unlink, rename's source
  std::string to;    // rename's target
  ino_t inode = 0;   // create, write, file sync
  off_t offset = 0;  // write
  std::string bytes;
};

// Builds an event that changes the folder or flushes it; only a create also carries an inode, to
// tie the name to its data.
Event EntryEvent(Event::Kind kind, std::string name, std::string to = {}, ino_t inode = 0) {
  Event event{kind, std::move(name), std::move(to), inode, 0, {}};
  return event;
}

// Builds an event about a file's contents. For a truncation, offset carries the new length and
// bytes stays empty.
Event DataEvent(Event::Kind kind, ino_t inode, off_t offset = 0, std::string bytes = {}) {
  Event event{kind, {}, {}, inode, offset, std::move(bytes)};
  return event;
}

// Passes every call to the system and records, for the files of one folder,
// what each changes on the disk and what each flushes.
class RecordingSystemCalls : public ForwardingSystemCalls {
 public:
  explicit RecordingSystemCalls(std::string folder)
      : ForwardingSystemCalls(RealSystemCalls()), folder_(std::move(folder)) {}

  // A Disk keeps pointers into this vector, so the recording must be finished before the replay
  // starts: another push_back could move the events.
  std::vector<Event> events;
  // The files whose cached pages were dropped.
  std::vector<ino_t> dropped;

  int Open(const std::string& path, int flags, mode_t mode) override {
    std::optional<std::string> name = NameIn(path);
    struct stat before {};
    bool existed = ::lstat(path.c_str(), &before) == 0;
    int descriptor = inner_.Open(path, flags, mode);
    if (descriptor < 0) return descriptor;
    struct stat status {};
    ::fstat(descriptor, &status);
    if (S_ISDIR(status.st_mode) && path == folder_) folderDescriptors_.push_back(descriptor);
    if (name && S_ISREG(status.st_mode)) {
      inodes_[descriptor] = status.st_ino;
      if (!existed) events.push_back(EntryEvent(Event::Kind::kCreate, *name, {}, status.st_ino));
    }
    return descriptor;
  }
  int Close(int descriptor) override {
    inodes_.erase(descriptor);
    std::erase(folderDescriptors_, descriptor);
    return inner_.Close(descriptor);
  }
  ssize_t Write(int descriptor, const void* bytes, std::size_t count) override {
    off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
    ssize_t put = inner_.Write(descriptor, bytes, count);
    if (put > 0 && inodes_.count(descriptor) != 0) {
      events.push_back(DataEvent(Event::Kind::kWrite, inodes_[descriptor], offset,
                                 std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(put))));
      unflushed_.insert(inodes_[descriptor]);
    }
    return put;
  }
  int Unlink(const std::string& path) override {
    int result = inner_.Unlink(path);
    if (result == 0 && NameIn(path)) events.push_back(EntryEvent(Event::Kind::kUnlink, *NameIn(path)));
    return result;
  }
  int Fsync(int descriptor) override {
    int result = inner_.Fsync(descriptor);
    if (result != 0) return result;
    if (std::find(folderDescriptors_.begin(), folderDescriptors_.end(), descriptor) != folderDescriptors_.end()) {
      events.push_back(EntryEvent(Event::Kind::kSyncFolder, {}));
    } else if (inodes_.count(descriptor) != 0) {
      events.push_back(DataEvent(Event::Kind::kSyncFile, inodes_[descriptor]));
      unflushed_.erase(inodes_[descriptor]);
    }
    return result;
  }
  int Fdatasync(int descriptor) override {
    int result = inner_.Fdatasync(descriptor);
    if (result == 0 && inodes_.count(descriptor) != 0) {
      events.push_back(DataEvent(Event::Kind::kSyncFile, inodes_[descriptor]));
      unflushed_.erase(inodes_[descriptor]);
    }
    return result;
  }
  // Dropping pages changes nothing on the disk; it is meant only for pages
  // already there, so a file written since its last flush must not be asked.
  int DropCachedPages(int descriptor, off_t offset, off_t length) override {
    if (inodes_.count(descriptor) != 0) {
      ino_t inode = inodes_[descriptor];
      EXPECT_EQ(unflushed_.count(inode), 0u) << "cached pages dropped from a file not flushed since it was written";
      dropped.push_back(inode);
    }
    return inner_.DropCachedPages(descriptor, offset, length);
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    int result = inner_.RenameNoReplace(from, to);
    if (result == 0 && NameIn(from) && NameIn(to))
      events.push_back(EntryEvent(Event::Kind::kRename, *NameIn(from), *NameIn(to)));
    return result;
  }
  ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length,
                        unsigned flags) override {
    off_t from = inOffset != nullptr ? *inOffset : ::lseek(in, 0, SEEK_CUR);
    off_t to = outOffset != nullptr ? *outOffset : ::lseek(out, 0, SEEK_CUR);
    ssize_t moved = inner_.CopyFileRange(in, inOffset, out, outOffset, length, flags);
    if (moved > 0 && inodes_.count(out) != 0) {
      std::string bytes(static_cast<std::size_t>(moved), '\0');
      EXPECT_EQ(::pread(in, bytes.data(), bytes.size(), from), moved);
      events.push_back(DataEvent(Event::Kind::kWrite, inodes_[out], to, bytes));
      unflushed_.insert(inodes_[out]);
    }
    return moved;
  }

 private:
  // Gives the bare name of a path directly inside the folder. With folder /tmp/a, the path
  // /tmp/a/DATA.BIN gives DATA.BIN, while /tmp/ab/x fails on the added slash and /tmp/a/b/x is
  // refused as lying deeper.
  std::optional<std::string> NameIn(const std::string& path) const {
    if (path.rfind(folder_ + "/", 0) != 0) return std::nullopt;
    std::string name = path.substr(folder_.size() + 1);
    if (name.find('/') != std::string::npos) return std::nullopt;
    return name;
  }

  std::string folder_;
  std::map<int, ino_t> inodes_;
  std::set<ino_t> unflushed_;
  std::vector<int> folderDescriptors_;
};

// The disk after a prefix of the recording: what is flushed, and what is
// still waiting in the caches, in order.
struct Disk {
  std::map<std::string, ino_t> entries;
  // Pointers into the recorder's events, which must outlive the Disk.
  std::vector<const Event*> pendingEntries;
  std::map<ino_t, std::string> contents;
  std::map<ino_t, std::vector<const Event*>> pendingData;
};

// Entries have to be applied in recorded order: a rename looks up its source, which an earlier
// create may have put there.
void ApplyEntry(std::map<std::string, ino_t>& entries, const Event& event) {
  switch (event.kind) {
    case Event::Kind::kCreate: entries[event.name] = event.inode; break;
    // Only the name goes; the contents stay in the Disk under their inode, where no name leads to
    // them.
    case Event::Kind::kUnlink: entries.erase(event.name); break;
    case Event::Kind::kRename:
      entries[event.to] = entries[event.name];
      entries.erase(event.name);
      break;
    default: break;
  }
}

// A write cut short keeps only its first half.
void ApplyData(std::string& content, const Event& event, bool whole) {
  std::string bytes = whole ? event.bytes : event.bytes.substr(0, event.bytes.size() / 2);
  auto offset = static_cast<std::size_t>(event.offset);
  if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size());
  content.replace(offset, bytes.size(), bytes);
}

void Step(Disk& disk, const Event& event) {
  switch (event.kind) {
    case Event::Kind::kCreate:
    case Event::Kind::kUnlink:
    case Event::Kind::kRename: disk.pendingEntries.push_back(&event); break;
    case Event::Kind::kWrite: disk.pendingData[event.inode].push_back(&event); break;
    case Event::Kind::kSyncFolder:
      for (const Event* entry : disk.pendingEntries) ApplyEntry(disk.entries, *entry);
      disk.pendingEntries.clear();
      break;
    case Event::Kind::kSyncFile:
      for (const Event* data : disk.pendingData[event.inode]) ApplyData(disk.contents[event.inode], *data, true);
      disk.pendingData[event.inode].clear();
      break;
  }
}

// Each way a file's unflushed data can have reached the disk: its first
// writes whole, the next one cut short or not at all.
std::vector<std::string> DataOutcomes(const Disk& disk, ino_t inode) {
  // A file created but never flushed has no contents on record and starts as empty.
  std::string flushed = disk.contents.count(inode) != 0 ? disk.contents.at(inode) : std::string();
  std::vector<std::string> outcomes = {flushed};
  auto pending = disk.pendingData.find(inode);
  if (pending == disk.pendingData.end()) return outcomes;
  std::string content = flushed;
  // content gathers the whole writes while cut is a throwaway copy. Two pending writes give five
  // outcomes: none, half the first, the first, the first and half the second, and both.
  for (const Event* data : pending->second) {
    std::string cut = content;
    ApplyData(cut, *data, false);
    outcomes.push_back(cut);
    ApplyData(content, *data, true);
    outcomes.push_back(content);
  }
  return outcomes;
}

class CrashStateTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // The recorder compares paths as text, so symbolic links in the scratch path are resolved
    // beforehand. Given a null buffer, realpath allocates the result, which is freed below.
    char* resolved = ::realpath(directory_.c_str(), nullptr);
    directory_ = resolved;
    std::free(resolved);
  }

  // Runs the whole program in this process on the user's file in the
  // scratch folder, its screen a scripted terminal's; returns its exit status.
  int RunRecorded(RecordingSystemCalls& system) {
    const WholeRun run = RunInProcess(system, directory_, kUserName);
    // The count on the screen shows that the run really processed the whole file and did not end
    // early.
    EXPECT_NE(run.output.find("Nombre d'octets Crypt\u00e9s: 50001 "), std::string::npos) << run.output;
    return run.status;
  }
};

TEST_F(CrashStateTest, EveryPowerCutLeavesTheOriginalOrTheResultUnderAFindableName) {
  std::string original(50001, '\0');
  // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
  // 1, so a shifted block would show.
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7 + i / 251);
  WriteFile(kUserName, original);
  // The inode is taken before the run, because afterwards the name may belong to another file.
  struct stat status {};
  ASSERT_EQ(::stat(Path(kUserName).c_str(), &status), 0);

  RecordingSystemCalls system(directory_);
  ASSERT_EQ(RunRecorded(system), 0);
  // The result is whatever the undisturbed run left. It must differ from the original, or the
  // checks below could not tell the two apart.
  const std::string result = ReadFile(kUserName);
  ASSERT_EQ(result.size(), original.size());
  ASSERT_NE(result, original);
  // The work file's pages were dropped as it was copied back, each after it was flushed.
  auto created = std::find_if(system.events.begin(), system.events.end(), [](const Event& event) {
    return event.kind == Event::Kind::kCreate && event.name == kWorkName;
  });
  ASSERT_NE(created, system.events.end());
  // Looked up by inode, since the pages are dropped through descriptors and no name is recorded
  // for them.
  EXPECT_NE(std::count(system.dropped.begin(), system.dropped.end(), created->inode), 0)
      << "the work file's cached pages were never dropped";

  Disk disk;
  // The replay starts with the original fully on the disk, its name and contents both flushed.
  disk.entries[kUserName] = status.st_ino;
  disk.contents[status.st_ino] = original;
  // point is the number of calls made before the cut, from none to all. The disk is carried from
  // one round to the next, so each round replays just one more event.
  for (std::size_t point = 0; point <= system.events.size(); ++point) {
    if (point > 0) Step(disk, system.events[point - 1]);
    // The folder's unflushed entries reach the disk in order, up to any one.
    std::map<std::string, ino_t> entries = disk.entries;
    // Names and data reach the disk independently, so each number of kept entries is combined with
    // each data outcome of the files then named.
    for (std::size_t kept = 0; kept <= disk.pendingEntries.size(); ++kept) {
      if (kept > 0) ApplyEntry(entries, *disk.pendingEntries[kept - 1]);
      auto found = [&](const std::string& name) -> std::vector<std::string> {
        auto entry = entries.find(name);
        // No outcome at all means the name is absent; an existing empty file gives one outcome,
        // the empty string.
        return entry == entries.end() ? std::vector<std::string>{} : DataOutcomes(disk, entry->second);
      };
      const std::vector<std::string> users = found(kUserName);
      const std::vector<std::string> works = found(kWorkName);
      bool workWhole = !works.empty();
      // The work file counts only if it is the result in each of its outcomes: one possible
      // partial state, such as a last write not yet flushed, is enough to rule it out.
      for (const std::string& work : works) workWhole = workWhole && work == result;
      // Each state the user's file may be in has to be whole by itself, unless the work file is
      // certain to make up for it.
      for (const std::string& user : users) {
        EXPECT_TRUE(user == original || user == result || workWhole)
            << "power cut after call " << point << " of " << system.events.size() << ", " << kept << " of "
            << disk.pendingEntries.size() << " unflushed folder entries kept: the user's file is neither whole, and "
            << (works.empty() ? "no work file is left" : "the work file is not the whole result");
      }
      // Without a user's file the loop above has nothing to check, so the work file must be tested
      // separately.
      if (users.empty()) {
        EXPECT_TRUE(workWhole) << "power cut after call " << point << ": the user's file is gone";
      }
    }
  }
}

}  // namespace
}  // namespace zem
