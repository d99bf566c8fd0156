#pragma once

#include <optional>
#include <string>

#include "console/screen/terminal.hpp"
#include "console/screen/terminal_link.hpp"

namespace zem {

// The terminal the program runs on: standard input and output, their termios
// and the signals that end or stop the run.
class HostTerminal : public ByteSink, public KeySource {
 public:
  HostTerminal(int inputFd, int outputFd);

  // Terminal or plain and the size, as found; the cursor is asked later.
  const TerminalFacts& Facts() const { return facts_; }

  void Write(std::string_view bytes) override;
  void WriteDiagnostic(std::string_view bytes) override;
  int Rows() override;
  int Columns() override;
  unsigned long Resizes() override { return keeper_.Resizes(); }
  void SetGiveBack(std::string_view sequence, bool pastColumnOne, bool cursorHidden) override;
  void GiveBack() override { keeper_.GiveBack(); }

  bool IsTerminal() const override { return facts_.inputIsTerminal; }
  std::string ReadBytes(int timeoutMs, std::size_t most) override;
  bool Ended() const override { return ended_; }
  std::optional<unsigned char> ReadByte() override;
  std::size_t EnterRawMode() override { return keeper_.EnterRawMode(); }
  void LeaveRawMode() override { keeper_.LeaveRawMode(); }
  bool InRawMode() const override { return keeper_.InRawMode(); }
  void RestoreMode() override { keeper_.RestoreMode(); }
  void TakeMode() override { keeper_.TakeMode(); }
  unsigned long Continues() const override { return keeper_.Continues(); }
  void Break() override;
  void StopJob() override;

 private:
  int inputFd_;
  int outputFd_;
  TerminalFacts facts_;
  TerminalKeeper keeper_;
  bool ended_ = false;
};

}  // namespace zem
