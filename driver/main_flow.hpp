#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/stream_transform.hpp"
#include "console/clock.hpp"
#include "console/files/file_channel.hpp"
#include "console/files/system_calls.hpp"
#include "console/files/work_file.hpp"
#include "console/screen/console.hpp"
#include "console/screen/deferred_signals.hpp"
#include "console/screen/terminal.hpp"
#include "console/screen/terminal_link.hpp"
#include "console/text.hpp"
#include "driver/command_tail.hpp"
#include "trap/error_trap.hpp"

namespace zem {

inline constexpr std::string_view kVersionLine = "ZEM 4.0 Programme de cryptage/decryptage";

// Everything a run touches of its host. main gives the host's own; a test
// gives a scripted terminal, system calls that record or fail, a clock and a
// scratch folder, and may run the whole program in-process as often as it
// likes.
struct Host {
  // The terminal: its facts found at start, where the screen's bytes go,
  // where the keys come from.
  TerminalFacts facts;
  ByteSink& output;
  KeySource& keys;
  SystemCalls& system;
  Clock& clock;
  // COMSPEC, the command interpreter of the copy back; empty: the program
  // copies itself.
  std::string_view comspec;
  // Where names without a leading separator start, as an absolute host path;
  // empty when the host could not tell.
  std::string_view currentDirectory;
  // That folder, held open since the start: the system calls take relative
  // names from it.
  int startFolder = AT_FDCWD;
  // The chunk by which both files' writes are paced to the disk; tests make
  // it small, so that a small file meets the pacing.
  std::int64_t writeBehindBytes = WriteBehind::kChunkBytes;
  // PATH, where a bare COMSPEC is looked up.
  std::string_view searchPath;
};

// The run-wide state of the program flow.
struct FlowState {
  std::int32_t blockSize = 0;
  Text fileName;
  Text key;
  // Hundredths of a second on the clock when the transform started.
  std::int64_t startTime = 0;
  std::int32_t elapsed = 0;
  CommandTail commandTail;
  // The user's file on the host, resolved once, and the file the probe found there.
  std::string hostFile;
  FileId probedFile;
  // With COMSPEC, the interpreter's host path and the copy command, formed
  // and checked before the work begins.
  std::string interpreter;
  Text copyCommand;
  RunPhase phase = RunPhase::kBeforeWork;
  // From the checks before the copy back until the run has said how it ended.
  std::optional<DeferredSignals> signalsDeferred;
};

// What the flow works with: the console and the file channels made for the
// run, and the host given to it.
struct Services {
  Console& console;
  FileChannels& channels;
  const Host& host;
};

// The program: one file, one run; returns the exit status.
int RunProgram(int argc, char** argv, const Host& host);

// The dialogue.

// 1 when the file exists and holds at least one byte, 0 otherwise; creates
// nothing. Sets hostFile on 1.
int ProbeFile(FlowState& flow, Services& services, const Text& name, const Text& typedSpelling);
void ShowUsage(Console& console);
void ShowTitle(Console& console);
// The answer at the file prompt read as one item; nothing when anything but
// blanks follows it.
std::optional<Text> ParseAnswer(const Text& line);
void AskFile(FlowState& flow, Services& services);

// The run.
void ProcessFile(FlowState& flow, TransformState& transform, Services& services);

// The report and the copy back.
// Finds the command interpreter and forms its copy command, so that one that
// cannot be run, or a command it could misread, is failure 5 before anything
// is made. Nothing without COMSPEC.
void PrepareCopyBack(FlowState& flow, const Services& services);
void ReportResult(FlowState& flow, const TransformState& transform, Services& services);
// Whole seconds from start to now, in hundredths of a second on the clock.
std::int32_t ElapsedSeconds(std::int64_t startTime, std::int64_t now);
void PrintTimeLine(Console& console, std::int32_t elapsed);

// The work file's host path: ~temp.tmp in the folder held since the start.
std::string WorkFilePath(const Services& services);
// A name checked and found on the host, from the current directory.
std::string ResolveName(const Services& services, const Text& name, const Text& typedSpelling);
// Failure 14 when there is no memory for a text about to be built, such as a
// typed answer; only a test build's fault ever says so.
void CheckRoomForText(SystemCalls& system, std::size_t length);

}  // namespace zem
