#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cipher/stream_transform.hpp"
#include "console/clock.hpp"
#include "console/files/file_channel.hpp"
#include "console/files/system_calls.hpp"
#include "console/screen/console.hpp"
#include "console/text.hpp"
#include "driver/command_tail.hpp"

namespace zem {

// The run-wide state of the program flow.
struct FlowState {
  std::int32_t blockSize = 0;
  Text fileName;
  Text key;
  float startTime = 0;
  std::int32_t elapsed = 0;
  CommandTail commandTail;
  // The user's file and the work file on the host, resolved once.
  std::string hostFile;
  std::string workFile;
  // From the first byte the copy back may have changed in the user's file.
  bool copyBackBegun = false;
};

// What the flow works with.
struct Services {
  Console& console;
  FileChannels& channels;
  SystemCalls& system;
  Clock& clock;
  // The command interpreter for the copy back; none: the program copies.
  std::optional<std::string> interpreter;
};

// 1 when the file exists and holds at least one byte, 0 otherwise; creates
// nothing. Sets hostFile on 1.
int ProbeFile(FlowState& flow, Services& services, const Text& name, const Text& typedSpelling);

void ShowUsage(Console& console);
void ShowTitle(Console& console);

// The answer at the file prompt read as one item; nothing when anything but
// blanks follows it.
std::optional<Text> ParseAnswer(const Text& line);

void AskFile(FlowState& flow, Services& services);
void ProcessFile(FlowState& flow, TransformState& transform, Services& services);
void ReportResult(FlowState& flow, const TransformState& transform, Services& services);

// Whole seconds from start to now, across midnight too.
std::int32_t ElapsedSeconds(float startTime, float now);
void PrintTimeLine(Console& console, std::int32_t elapsed);

// The program: one file, one run; returns the exit status.
int RunProgram(int argc, char** argv, SystemCalls& system, Clock& clock);

}  // namespace zem
