// The report and the copy back: the byte count and the time, the work file
// on disk, the checks, the copy over the user's file and the work file's
// deletion.
#include <algorithm>
#include <cstdint>
#include <string>

#include "console/files/command_interpreter.hpp"
#include "console/files/copy_back.hpp"
#include "console/files/interpreter_lookup.hpp"
#include "console/screen/terminal.hpp"
#include "driver/main_flow.hpp"

namespace zem {
namespace {

constexpr std::size_t kCommandLength = 124;

}  // namespace

std::int32_t ElapsedSeconds(std::int64_t startTime, std::int64_t now) {
  // The clock never goes back; a clock that did would give no time line.
  const std::int64_t seconds = std::max<std::int64_t>(now - startTime, 0) / 100;
  return static_cast<std::int32_t>(std::min<std::int64_t>(seconds, INT32_MAX));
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

void PrepareCopyBack(FlowState& flow, const Services& services) {
  if (services.host.comspec.empty()) return;
  flow.interpreter = FindCommandInterpreter(services.host.comspec, services.host.searchPath,
                                            services.host.currentDirectory, services.host.system);
  // The file's whole host spelling, the current folder's path with it where
  // the command names it from there.
  std::string whole = flow.hostFile;
  if (!whole.starts_with('/')) whole = std::string(services.host.currentDirectory) + "/" + whole;
  if (!FitsInterpreterArgument(whole)) throw Failure(kIllegalFunctionCall);
  const Text name = InterpreterFileName(flow.hostFile, services.host.currentDirectory);
  flow.copyCommand = "copy " + Text(kWorkFileName) + " " + InterpreterArgument(name) + ">nul";
  if (flow.copyCommand.size() > kCommandLength) throw Failure(kIllegalFunctionCall);
}

void ReportResult(FlowState& flow, const TransformState& transform, Services& services) {
  Console& console = services.console;
  FileChannels& channels = services.channels;
  flow.elapsed = ElapsedSeconds(flow.startTime, services.host.clock.Hundredths());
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
  // A signal that comes now takes effect once the user's file is whole and
  // the run has said how it ended: after the trap, when the copy back fails.
  // The work file, which holds the result in clear when deciphering, goes
  // too before the signal ends the run.
  flow.signalsDeferred.emplace();
  // A file that another program replaced or changed meanwhile is not overwritten.
  CheckBeforeCopyBack(services.host.system, channels, transform.totalBytes);
  ReserveUserFile(services.host.system, channels);
  channels.KeepWorkFile();
  if (!services.host.comspec.empty()) {
    console.Suspend();
    int status = RunCommandInterpreter(services.host.system, flow.interpreter, flow.copyCommand,
                                       std::string(services.host.currentDirectory), services.host.startFolder);
    flow.phase = RunPhase::kCopyingBack;
    console.Resume();
    CheckCopyByInterpreter(services.host.system, channels, status);
  } else {
    flow.phase = RunPhase::kCopyingBack;
    CopyBack(services.host.system, channels.WorkDescriptor(), channels.UserDescriptor(), transform.totalBytes,
             channels.WriteBehindBytes());
  }
  // A program that ignores the locks may have cut the file meanwhile.
  CheckAfterCopyBack(services.host.system, channels, transform.totalBytes);
  RestoreSetIds(services.host.system, channels);
  RestoreCapabilities(services.host.system, channels);
  channels.DeleteWorkFile();
  flow.phase = RunPhase::kDone;
  flow.signalsDeferred.reset();
}

}  // namespace zem
