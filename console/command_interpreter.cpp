/*
 * Runs one command through an external interpreter and waits for it, turning a failed start into a
 * Failure and the child's end into an exit status.
 */
#include "console/command_interpreter.hpp"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/failure.hpp"

namespace zem {

Text InterpreterArgument(const Text& name) {
  // Only a name with a blank or one of these characters is put in quotes; AB stays as it is.
  if (name.find_first_of(" \t&|<>^()%!,;='`") == Text::npos) return name;
  return "\"" + name + "\"";
}

int RunCommandInterpreter(const std::string& interpreter, const Text& command) {
  std::string commandLine = Cp437ToUtf8(command);
  std::string switchC = "/C";
  std::string program = interpreter;
  // posix_spawn takes pointers to writable characters, so the three strings are local copies that
  // outlive the call.
  char* arguments[] = {program.data(), switchC.data(), commandLine.data(), nullptr};

  // The interpreter starts with no signal blocked and every handler at its
  // default, whatever this program had deferred.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  int result = posix_spawn(&child, program.c_str(), nullptr, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  if (result == ENOMEM || result == EAGAIN) throw Failure(kOutOfMemory);
  if (result != 0) throw Failure(kIllegalFunctionCall);

  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw Failure(kIllegalFunctionCall);
  }
  // A child ended by signal 9 yields 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace zem
