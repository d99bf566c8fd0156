// A stand-in program for the harness's own tests; it talks to its terminal.
//   pty_probe cpr          ask for the cursor position, print the reply
//   pty_probe keys COUNT   read COUNT bytes in raw mode, print them in hex
//   pty_probe raw          switch to raw mode and exit without restoring
//   pty_probe raw-restore  switch to raw mode, restore, exit
//   pty_probe pause        print "ready", then wait for a signal

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zem::test {
namespace {

void Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) {
      std::exit(3);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

termios EnterRawMode() {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::exit(4);
  }
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    std::exit(4);
  }
  return saved;
}

void Restore(const termios& saved) { tcsetattr(STDIN_FILENO, TCSANOW, &saved); }

char ReadByte() {
  char byte = 0;
  if (read(STDIN_FILENO, &byte, 1) != 1) {
    std::exit(5);
  }
  return byte;
}

// Control characters as ^X so that the reply shows on the screen as text.
std::string Visible(std::string_view bytes) {
  std::string text;
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20) {
      text += '^';
      text += static_cast<char>(code + 0x40);
    } else {
      text += byte;
    }
  }
  return text;
}

int CursorPositionReport() {
  const termios saved = EnterRawMode();
  Write("\x1b[6n");
  std::string reply;
  while (reply.size() < 32 && (reply.empty() || reply.back() != 'R')) {
    reply += ReadByte();
  }
  Restore(saved);
  Write("reply: " + Visible(reply) + "\r\n");
  return 0;
}

int Keys(int count) {
  const termios saved = EnterRawMode();
  Write("ready\r\n");
  std::string line = "keys:";
  for (int i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(ReadByte()));
    line += hex;
  }
  Restore(saved);
  Write(line + "\r\n");
  return 0;
}

int Pause() {
  Write("ready\r\n");
  for (;;) {
    pause();
  }
}

}  // namespace
}  // namespace zem::test

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 2 && mode == "cpr") {
    return zem::test::CursorPositionReport();
  }
  if (argc == 3 && mode == "keys") {
    return zem::test::Keys(std::atoi(argv[2]));
  }
  if (argc == 2 && mode == "raw") {
    zem::test::EnterRawMode();
    zem::test::Write("raw\r\n");
    return 0;
  }
  if (argc == 2 && mode == "raw-restore") {
    zem::test::Restore(zem::test::EnterRawMode());
    zem::test::Write("restored\r\n");
    return 0;
  }
  if (argc == 2 && mode == "pause") {
    return zem::test::Pause();
  }
  std::fputs("usage: pty_probe cpr | keys COUNT | raw | raw-restore | pause\n", stderr);
  return 2;
}
