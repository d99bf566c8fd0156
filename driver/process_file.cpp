// The run: the user's file and the work file opened, the key table built,
// the transform from the source channel to the work channel under the gauge.
#include <optional>
#include <string>
#include <string_view>

#include "console/screen/gauge.hpp"
#include "driver/main_flow.hpp"

namespace zem {
namespace {

class SourceChannel : public TransformSource {
 public:
  explicit SourceChannel(FileChannels& channels) : channels_(channels) {}
  std::int64_t Length() override { return channels_.Length(Channel::kSource); }
  std::size_t Read(char* buffer, std::size_t count) override { return channels_.Read(Channel::kSource, buffer, count); }

 private:
  FileChannels& channels_;
};

class WorkChannel : public TransformSink {
 public:
  explicit WorkChannel(FileChannels& channels) : channels_(channels) {}
  void Reserve(std::int64_t length) override { channels_.Reserve(Channel::kWork, length); }
  void Write(const char* bytes, std::size_t count) override { channels_.Write(Channel::kWork, bytes, count); }
  void Flush() override { channels_.Flush(Channel::kWork); }

 private:
  FileChannels& channels_;
};

}  // namespace

std::string WorkFilePath(const Services& services) {
  // Spelled exactly, never looked up ignoring case: on this host ~TEMP.TMP
  // is another file, perhaps the user's.
  if (services.host.currentDirectory.empty()) throw Failure(kPathNotFound);
  return std::string(kWorkFileName);
}

void ProcessFile(FlowState& flow, TransformState& transform, Services& services) {
  FileChannels& channels = services.channels;
  Console& console = services.console;
  PrepareCopyBack(flow, services);
  // A file that cannot be written is refused before any work is done.
  channels.OpenUserFile(flow.hostFile, flow.probedFile);
  const Text workFileName(kWorkFileName);
  std::string movedTo = channels.OpenWorkFile(
      WorkFilePath(services), [&console] { console.PrintLine("Un autre ZEM travaille dans ce dossier: attente..."); });
  flow.phase = RunPhase::kTransforming;
  if (!movedTo.empty()) {
    Text name;
    if (!Utf8ToCp437(movedTo, name)) name = movedTo;
    console.PrintLine("L'ancien " + workFileName + " a \x82t\x82 renomm\x82 " + name);
  }
  BuildKeyTable(transform, flow.key, flow.blockSize);
  flow.startTime = services.host.clock.Hundredths();
  for (int i = 0; i < 4; ++i) console.PrintLineEnd();
  console.Move(console.Row() - 4, std::nullopt);
  channels.NoteUserFile();
  // The block, and one byte more for the last read.
  CheckRoomForText(services.host.system, static_cast<std::size_t>(flow.blockSize) + 1);
  SourceChannel source(channels);
  WorkChannel sink(channels);
  GaugeState gauge;
  TransformFile(transform, flow.blockSize, source, sink,
                [&](std::int32_t percent) { ShowProgress(gauge, console, percent); });
}

}  // namespace zem
