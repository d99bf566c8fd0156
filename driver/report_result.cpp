// The report and the copy back: the byte count and the time, the work file
// on disk, the checks, the copy over the user's file and the work file's
// deletion.
#include <cmath>

#include "console/files/command_interpreter.hpp"
#include "console/files/copy_back.hpp"
#include "console/screen/terminal.hpp"
#include "driver/main_flow.hpp"

namespace zem {
namespace {

constexpr std::size_t kCommandLength = 124;
constexpr std::int32_t kSecondsPerDay = 86400;

}  // namespace

std::int32_t ElapsedSeconds(float startTime, float now) {
  auto elapsed = static_cast<std::int32_t>(std::floor(now - startTime));
  return elapsed < 0 ? elapsed + kSecondsPerDay : elapsed;
}

void PrintTimeLine(Console& console, std::int32_t elapsed) {
  if (elapsed <= 0) return;
  console.Print("Temps de cryptage:");
  if (elapsed <= 60) {
    console.PrintNumber(static_cast<std::int64_t>(elapsed));
    console.Print(elapsed == 1 ? " Seconde" : " Secondes");
  } else {
    console.PrintNumber(static_cast<float>(elapsed) / 60.0f);
    console.Print(" Minutes");
  }
  console.PrintLineEnd();
}

void ReportResult(FlowState& flow, const TransformState& transform, Services& services) {
  Console& console = services.console;
  FileChannels& channels = services.channels;
  flow.elapsed = ElapsedSeconds(flow.startTime, ClockReading(services.clock.Now()));
  console.PrintLineEnd();
  console.PrintLineEnd();
  console.Print("Nombre d'octets Crypt\x82s:");
  console.PrintNumber(transform.totalBytes);
  console.PrintLineEnd();
  PrintTimeLine(console, flow.elapsed);
  // The work file complete and on disk, under its name, before the user's
  // file is touched.
  channels.CloseAll();
  channels.FlushWorkFolder();
  flow.phase = RunPhase::kWorkComplete;
  const Text name = InterpreterFileName(flow.hostFile, services.currentDirectory);
  Text command = "copy " + Text(kWorkFileName) + " " + InterpreterArgument(name) + ">nul";
  if (!services.comspec.empty() && (command.size() > kCommandLength || !FitsInterpreterArgument(name))) {
    throw Failure(kIllegalFunctionCall);
  }
  // A signal that comes now takes effect once the user's file is whole and
  // the run has said how it ended: after the trap, when the copy back fails.
  // The work file, which holds the result in clear when deciphering, goes
  // too before the signal ends the run.
  flow.signalsDeferred.emplace();
  // A file that another program replaced or changed meanwhile is not overwritten.
  CheckBeforeCopyBack(services.system, channels, transform.totalBytes);
  ReserveUserFile(services.system, channels);
  channels.KeepWorkFile();
  if (!services.comspec.empty()) {
    console.Suspend();
    int status = RunCommandInterpreter(services.system, std::string(services.comspec), command,
                                       std::string(services.currentDirectory));
    flow.phase = RunPhase::kCopyingBack;
    console.Resume();
    CheckCopyByInterpreter(services.system, channels, status);
  } else {
    flow.phase = RunPhase::kCopyingBack;
    CopyBack(services.system, channels.WorkDescriptor(), channels.UserDescriptor(), transform.totalBytes);
  }
  RestoreSetIds(services.system, channels);
  channels.DeleteWorkFile();
  flow.phase = RunPhase::kDone;
  flow.signalsDeferred.reset();
}

}  // namespace zem
