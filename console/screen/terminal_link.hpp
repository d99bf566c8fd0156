#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zem {

// What the console talks to: the terminal's facts found at start, a sink for
// the bytes the renderer writes, and a source of keys. The host's are the
// process's descriptors, termios and signals; a test gives scripted ones.

struct TerminalFacts {
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  // Escape sequences are written only to a terminal of 80 columns or more
  // whose TERM is not "dumb"; anything else gets plain text.
  bool sequences = false;
  bool colours = false;  // NO_COLOR set and not empty turns colours off
  // Not in the terminal's background: a program there asks nothing.
  bool foreground = true;
  int rows = 25;
  int columns = 80;
  // Where the terminal's cursor stood, row and column from 1, and its cursor
  // style (the DECSCUSR parameter): none when it did not say.
  std::optional<std::pair<int, int>> cursor;
  std::optional<int> cursorStyle;
  // Whether the terminal may be asked its cursor style: the Linux console and
  // GNU screen take no such question and would show it.
  bool asksCursorStyle = true;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // All the bytes, through interrupted and partial writes.
  virtual void Write(std::string_view bytes) = 0;
  // The same, for the lines that report a refusal or a failure: standard
  // error when the output is no terminal, the output itself otherwise.
  virtual void WriteDiagnostic(std::string_view bytes) = 0;
  // The terminal's rows and columns now: it may have been resized meanwhile.
  virtual int Rows() = 0;
  virtual int Columns() = 0;
  // Counts the times the terminal's window changed size; a sink that is no
  // terminal never changes.
  virtual unsigned long Resizes() { return 0; }
  // What gives the terminal back when a signal ends or stops the run, kept
  // current by the console after each change.
  virtual void SetGiveBack(std::string_view sequence, bool pastColumnOne, bool cursorHidden) = 0;
  // Gives the terminal back as SetGiveBack last recorded, without allocating.
  virtual void GiveBack() = 0;
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // A terminal's keys come as bytes in raw mode; otherwise standard input is
  // read a byte at a time.
  virtual bool IsTerminal() const = 0;
  // What the terminal has sent, at most `most` bytes, waiting at most
  // timeoutMs (-1: until bytes come); nothing when the wait ends first, or a
  // signal ends it early, or the input has ended.
  virtual std::string ReadBytes(int timeoutMs, std::size_t most) = 0;
  // The terminal's input ended or failed (it went away): no key comes again.
  virtual bool Ended() const = 0;
  // The next byte of an input that is no terminal; none at its end.
  virtual std::optional<unsigned char> ReadByte() = 0;

  // The typed-ahead Enter rule. Between reads the program holds the terminal
  // in line mode, echo off, so that keys typed ahead wait unseen; line mode
  // turns each Enter typed then into a line feed, while in raw mode a line
  // feed is Ctrl+J. So entering raw mode tells how many of the bytes waiting
  // were typed in line mode (the terminal counts them as whole lines, with
  // the turning of Enter off for that moment), and the keyboard takes each
  // line feed among those first bytes as Enter.
  virtual std::size_t EnterRawMode() = 0;
  virtual void LeaveRawMode() = 0;
  virtual bool InRawMode() const = 0;
  // The modes as found, for the end of the run and for another program, and
  // taken again once the other program has ended.
  virtual void RestoreMode() = 0;
  virtual void TakeMode() = 0;
  // Counts the times the program ran again after a stop: the terminal may
  // show anything then.
  virtual unsigned long Continues() const = 0;

  // Ctrl+C outside a line, the break key: the run ends as by SIGINT.
  virtual void Break() = 0;
  // Ctrl+Z in a line: the whole foreground job stops, as the terminal would
  // stop it outside raw mode.
  virtual void StopJob() = 0;
};

}  // namespace zem
