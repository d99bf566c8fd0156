#include "console/process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

namespace zem {
namespace {

// Twice the deepest run of calls the program makes, and within what the
// system maps for the stack at the start.
constexpr std::size_t kStackBytes = std::size_t{64} << 10;

// Called through a volatile pointer, the zeroing cannot be proved dead.
void* (*const volatile zeroBytes)(void*, int, std::size_t) = std::memset;

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free number is fd itself, since the ones below are open.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

void ForbidCoreImages() {
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) == 0) {
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
  }
  // A core_pattern that pipes to a collector ignores the limit; a process that
  // is not dumpable is neither dumped nor traced by another of the same user.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

void PrepareProcess() {
  OpenClosedStandardDescriptors();
  ForbidCoreImages();
  signal(SIGXFSZ, SIG_IGN);
  WipeStackBelow();
}

void WipeMemory(void* bytes, std::size_t length) {
  if (length > 0) zeroBytes(bytes, 0, length);
}

void WipeText(std::string& text) {
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

void WipeStackBelow() {
  unsigned char stack[kStackBytes];
  WipeMemory(stack, sizeof stack);
}

}  // namespace zem
