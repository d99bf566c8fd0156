#include "console/scrap_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "console/file_id.hpp"

namespace zem {
namespace {

// Plain storage that a handler may read; "armed" is set last and cleared first.
struct Scrap {
  volatile sig_atomic_t armed = 0;
  int descriptor = -1;
  char path[4096] = {};
};

Scrap scrap;

}  // namespace

void SetScrapFile(const char* hostPath, int descriptor) {
  scrap.armed = 0;
  std::size_t length = std::strlen(hostPath);
  // A path that does not fit is left alone rather than cut to another name.
  if (length >= sizeof scrap.path) return;
  std::memcpy(scrap.path, hostPath, length + 1);
  scrap.descriptor = descriptor;
  scrap.armed = 1;
}

void ClearScrapFile() { scrap.armed = 0; }

void DeleteScrapFile() {
  if (!scrap.armed) return;
  scrap.armed = 0;
  int savedErrno = errno;
  struct stat held {};
  struct stat named {};
  if (::fstat(scrap.descriptor, &held) == 0 && ::lstat(scrap.path, &named) == 0 &&
      FileId::Of(held) == FileId::Of(named)) {
    ::unlink(scrap.path);
  }
  errno = savedErrno;
}

}  // namespace zem
