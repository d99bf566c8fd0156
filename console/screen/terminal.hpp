#pragma once

#include <termios.h>
#include <csignal>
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
  // Entering it tells how many of the bytes waiting were typed in line mode
  // (the typed-ahead Enter rule, at KeySource::EnterRawMode).
  std::size_t EnterRawMode();
  void LeaveRawMode();
  bool InRawMode() const;
  // Counts the times the program ran again after a stop: the terminal may
  // show anything then.
  unsigned long Continues() const;
  // Counts the changes of the terminal's window size (SIGWINCH).
  unsigned long Resizes() const;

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
  // Whether the system discards a stop of the program now: its process group
  // is orphaned, and no shell could resume it. Such a stop changes nothing.
  bool StopsDiscarded();

  // What the signal handlers need, in plain storage they may read. They reach
  // it through one pointer, set while the keeper lives: one keeper a run.
  struct State {
    int inputFd = -1;
    int outputFd = -1;
    bool sequences = false;
    bool inputIsTerminal = false;
    // The modes are the program's only while it is taken: found when taken,
    // quiet (no echo, line mode) or raw while the program holds the terminal.
    volatile sig_atomic_t taken = 0;
    termios found{};
    termios quiet{};
    termios raw{};
    volatile sig_atomic_t rawMode = 0;
    volatile sig_atomic_t pastColumnOne = 0;
    volatile sig_atomic_t cursorHidden = 0;
    char giveBack[64] = {};
    volatile sig_atomic_t giveBackLength = 0;
    volatile sig_atomic_t continues = 0;  // how often the program ran again after a stop
    volatile sig_atomic_t resizes = 0;    // how often the terminal's window changed
    // The system discards a stop of an orphaned process group: none happens.
    volatile sig_atomic_t stopsDiscarded = 0;
    bool handled[NSIG] = {};  // false: ignored when the program started
  };

 private:
  State state_;
};

}  // namespace zem
