/*
 * Runs a program to its end or its timeout while feeding its input and collecting both outputs.
 * One poll loop serves all the pipes, because finishing one before turning to the next could
 * deadlock with a child blocked on another that is full. The descriptors' open state carries the
 * progress: the loop ends once both outputs are closed and the child is reaped, or at the
 * deadline.
 */
#include "support/pipe_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <tuple>
#include <utility>

#include "support/files.hpp"

namespace zem::test {

using namespace launch;
using std::chrono::milliseconds;

namespace {

std::pair<UniqueDescriptor, UniqueDescriptor> MakePipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    ThrowErrno("pipe2");
  }
  return {Owned(ends[0]), Owned(ends[1])};
}

// Reads what is there without blocking; closes fd at end of file.
void Drain(UniqueDescriptor& fd, std::string& sink) {
  std::array<char, 65536> buffer{};
  while (fd.IsOpen()) {
    const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      // End of file and errors other than EINTR and EAGAIN both close the descriptor, which
      // PipeRun's loop takes as the end of this output.
      fd.Reset();
    }
  }
}

}  // namespace

PipeResult PipeRun(const PipeOptions& options) {
  // A child that exits without reading all its input must not kill the test.
  static const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  static_cast<void>(kSigpipeIgnored);

  const ExecImage image = PrepareExec(options.argv, options.environment, false, options.workingDirectory);
  UniqueDescriptor inputRead;
  UniqueDescriptor inputWrite;
  if (options.input) {
    std::tie(inputRead, inputWrite) = MakePipe();
  } else {
    inputRead = Owned(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!inputRead.IsOpen()) {
      ThrowErrno("open /dev/null");
    }
  }
  auto [outRead, outWrite] = MakePipe();
  auto [errRead, errWrite] = MakePipe();

  const pid_t pid = fork();
  if (pid < 0) {
    ThrowErrno("fork");
  }
  if (pid == 0) {
    // The new session also makes the child leader of a process group numbered like its pid, which
    // KillAndReap relies on to reach descendants.
    setsid();
    InstallStandardStreams({inputRead.get(), outWrite.get(), errWrite.get()});
    ExecChild(image);
  }
  ChildProcess child(pid);
  // The parent must drop its copies of the child's ends: with a write end still open here, the
  // outputs would never reach end of file.
  inputRead.Reset();
  outWrite.Reset();
  errWrite.Reset();
  SetNonBlocking(outRead.get());
  SetNonBlocking(errRead.get());

  const std::string_view input = options.input ? std::string_view(*options.input) : std::string_view{};
  std::size_t written = 0;
  if (inputWrite.IsOpen()) {
    SetNonBlocking(inputWrite.get());
    if (input.empty()) {
      inputWrite.Reset();
    }
  }

  PipeResult result;
  const auto deadline = Clock::now() + options.timeout;
  // Poll is asked only once both outputs are closed, so a descendant holding one open keeps the
  // run going even after the child has exited.
  while (outRead.IsOpen() || errRead.IsOpen() || !child.Poll()) {
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      // Killing comes first, so that the drains then collect what was still in the pipes.
      child.KillAndReap();
      Drain(outRead, result.out);
      Drain(errRead, result.err);
      break;
    }
    std::vector<pollfd> descriptors;
    for (const UniqueDescriptor* fd : {&outRead, &errRead}) {
      if (fd->IsOpen()) {
        descriptors.push_back(pollfd{fd->get(), POLLIN, 0});
      }
    }
    if (inputWrite.IsOpen()) {
      descriptors.push_back(pollfd{inputWrite.get(), POLLOUT, 0});
    }
    auto wait = Remaining(deadline);
    if (!outRead.IsOpen() && !errRead.IsOpen()) {
      wait = std::min(wait, milliseconds{5});  // only the child's end is left to notice
    }
    if (poll(descriptors.data(), descriptors.size(), PollTimeout(wait)) < 0 && errno != EINTR) {
      ThrowErrno("poll");
    }
    for (const pollfd& descriptor : descriptors) {
      // Hang-up and error are reported without being asked for, so the test is for any event; a
      // closed output may show as POLLHUP alone.
      if (descriptor.revents == 0) {
        continue;
      }
      if (descriptor.fd == outRead.get()) {
        Drain(outRead, result.out);
      } else if (descriptor.fd == errRead.get()) {
        Drain(errRead, result.err);
      } else if (descriptor.fd == inputWrite.get()) {
        const std::size_t chunk = std::min<std::size_t>(input.size() - written, 65536);
        const ssize_t n = write(inputWrite.get(), input.data() + written, chunk);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        }
        // With SIGPIPE ignored, a child that closed its input shows up as a failed write. Closing
        // after the last byte gives the child its end of file.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          inputWrite.Reset();  // done, or the child closed its input
        }
      }
    }
  }
  result.status = child.ExitStatus().value_or(-1);
  return result;
}

}  // namespace zem::test
