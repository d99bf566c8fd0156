#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace zem {

// A file's identity on this machine, whatever its names: the same file open
// twice, or a name that still names the file held, is told by this alone.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;

  static FileId Of(const struct stat& status) { return FileId{status.st_dev, status.st_ino}; }
  friend bool operator==(const FileId&, const FileId&) = default;
};

}  // namespace zem
