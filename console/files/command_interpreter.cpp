#include "console/files/command_interpreter.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>

#include "console/files/system_calls.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

// In the interpreter, the signals that this program defers during the copy
// are ignored too, so that a Ctrl+C meant for the program does not cut the
// copy short; everything else starts at its default, nothing blocked. It runs
// in the run's current directory, where the command's names start: the folder
// held, where there is one, wherever it was moved.
[[noreturn]] void BecomeInterpreter(char* const* arguments, const char* directory, int folder, int errorPipe) {
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (signalNumber == SIGKILL || signalNumber == SIGSTOP) continue;
    bool deferred =
        signalNumber == SIGINT || signalNumber == SIGTERM || signalNumber == SIGHUP || signalNumber == SIGQUIT;
    signal(signalNumber, deferred ? SIG_IGN : SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (folder >= 0 ? fchdir(folder) == 0 : directory[0] == '\0' || chdir(directory) == 0) {
    execv(arguments[0], arguments);
  }
  int error = errno;
  (void)!write(errorPipe, &error, sizeof error);
  _exit(127);
}

}  // namespace

Text InterpreterArgument(const Text& name) {
  if (name.find_first_of(" \t&|<>^()%!,;='`+[]{}~") == Text::npos) return name;
  return "\"" + name + "\"";
}

Text InterpreterFileName(const std::string& hostPath, std::string_view currentDirectory) {
  std::string path = hostPath;
  // A name that climbs out of the current directory is given whole.
  if (!currentDirectory.empty() && (path == ".." || path.starts_with("../"))) {
    std::string folder(currentDirectory);
    std::string_view rest = hostPath;
    while (rest == ".." || rest.starts_with("../")) {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      std::size_t slash = folder.rfind('/');
      folder.erase(slash == 0 || slash == std::string::npos ? 1 : slash);
      rest.remove_prefix(std::min<std::size_t>(rest.size(), 3));
    }
    path = folder + (folder.back() == '/' ? "" : "/") + std::string(rest);
  }
  std::string_view name = path;
  if (!currentDirectory.empty()) {
    std::string_view folder = currentDirectory;
    if (folder.back() == '/') folder.remove_suffix(1);
    if (name.size() > folder.size() + 1 && name.starts_with(folder) && name[folder.size()] == '/') {
      name.remove_prefix(folder.size() + 1);
    }
  }
  Text spelled;
  // Every host path the program holds came from a name in code page 437.
  if (!Utf8ToCp437(name, spelled)) spelled = Text(name);
  return spelled;
}

bool FitsInterpreterArgument(std::string_view name) {
  return std::ranges::none_of(name, [](char c) { return c == '"' || static_cast<unsigned char>(c) < 32; });
}

int RunCommandInterpreter(SystemCalls& system, const std::string& interpreter, const Text& command,
                          const std::string& directory, int folder) {
  std::string commandLine = Cp437ToUtf8(command);
  std::string switchC = "/C";
  std::string program = interpreter;
  char* arguments[] = {program.data(), switchC.data(), commandLine.data(), nullptr};

  // The child reports through this pipe why it could not become the
  // interpreter; it closes by itself when the interpreter starts.
  int errorPipe[2];
  if (system.Pipe(errorPipe) != 0) throw Failure(errno == ENOMEM ? kOutOfMemory : kIllegalFunctionCall);
  pid_t child = system.Fork();
  if (child < 0) {
    int error = errno;
    system.Close(errorPipe[0]);
    system.Close(errorPipe[1]);
    throw Failure(error == ENOMEM || error == EAGAIN ? kOutOfMemory : kIllegalFunctionCall);
  }
  if (child == 0) BecomeInterpreter(arguments, directory.c_str(), folder, errorPipe[1]);
  system.Close(errorPipe[1]);
  int startError = 0;
  ssize_t got = Uninterrupted([&] { return system.Read(errorPipe[0], &startError, sizeof startError); });
  system.Close(errorPipe[0]);

  int status = 0;
  if (Uninterrupted([&] { return system.WaitForChild(child, status); }) < 0) throw Failure(kIllegalFunctionCall);
  if (got == static_cast<ssize_t>(sizeof startError)) {
    throw Failure(startError == ENOMEM ? kOutOfMemory : kIllegalFunctionCall);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace zem
