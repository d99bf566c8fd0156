#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/screen/terminal_link.hpp"

namespace zem {

// Decided once, at start; the cursor is asked through the keyboard.
TerminalFacts InspectTerminal(int inputFd, int outputFd);
int TerminalRows(int outputFd);
int TerminalColumns(int outputFd);
// Not in the background of the terminal on fd: its foreground process group,
// or a terminal that is not the controlling one.
bool InForeground(int fd);

// Writes all the bytes, through interrupted and partial writes; gives up
// silently at the first other failure, since the screen has nowhere to tell it.
void WriteAllOrGiveUp(int fd, std::string_view bytes);

// The terminal as the program found it, given back on every end of the run:
// the normal one, a failure, and SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE,
// each of which then ends the run by the same signal; SIGTSTP and SIGTTIN give
// it back before stopping, and it is taken again when the program continues.
// While the program holds a terminal it does not echo: keys typed ahead stay
// unseen in the terminal's queue. A program in the background holds nothing
// and changes no mode until it is brought to the foreground. A signal ignored
// at the start stays ignored.
class TerminalKeeper {
 public:
  TerminalKeeper(int inputFd, int outputFd, bool sequences);
  ~TerminalKeeper();
  TerminalKeeper(const TerminalKeeper&) = delete;
  TerminalKeeper& operator=(const TerminalKeeper&) = delete;

  // Keys are read in raw mode, and only while a key or a line is read.
  // Entering it tells how many of the bytes waiting were typed in line mode,
  // whose Enter the terminal has turned into a line feed.
  std::size_t EnterRawMode();
  void LeaveRawMode();
  bool InRawMode() const;
  // Counts the times the program ran again after a stop: the terminal may
  // show anything then.
  unsigned long Continues() const;

  // What a signal handler writes to give the terminal back, kept current by
  // the console after each change.
  void SetGiveBack(std::string_view sequence, bool pastColumnOne, bool cursorHidden);

  // Writes what SetGiveBack last recorded and restores the termios, without
  // allocating.
  void GiveBack();

  // The termios as found, for the normal end and for another program; taken
  // again, when the program is in the foreground, once the other has ended.
  void RestoreMode();
  void TakeMode();

  // Whether the signal that stops the job, or the one that breaks a run, was
  // left to the program rather than ignored by whoever started it.
  bool Handles(int signalNumber) const;
};

}  // namespace zem
