// The program in tmux, a terminal that behaves where libvterm does not: with
// scroll-on-clear (on by default) an erase from the top-left corner saves the
// whole screen into its history, and a narrower window reflows the rows.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A tmux server of the test's own, on a socket in the scratch folder, with
// one window of 80x25 running a script.
class Tmux {
 public:
  Tmux(const fs::path& directory, const std::string& script) : socket_(directory / "tmux.sock") {
    WriteFile(directory / "run.sh", script);
    Run("-f /dev/null new-session -d -x 80 -y 25 -s zem -c " + Quoted(directory.string()) + " 'sh run.sh'");
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  ~Tmux() { Run("kill-server"); }

  std::string Run(const std::string& arguments) const {
    const std::string command = "env -u TMUX tmux -S " + Quoted(socket_.string()) + " " + arguments + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      pclose(pipe);
    }
    return output;
  }

  // The pane's rows, with its history before them when asked; a row folded
  // over several is one.
  std::vector<std::string> Rows(bool withHistory = false) const {
    std::istringstream lines(Run(std::string("capture-pane -p -J -t zem") + (withHistory ? " -S -" : "")));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(TrimTrailingBlanks(line));
    return rows;
  }

  int Number(const std::string& format) const { return std::stoi(Run("display -p -t zem " + Quoted(format))); }

  // One key at a time, as a person types.
  void Type(const std::string& text) const {
    for (char c : text) {
      Run(c == '\r' ? std::string("send-keys -t zem Enter") : "send-keys -t zem -l " + Quoted(std::string(1, c)));
      std::this_thread::sleep_for(milliseconds{3});
    }
  }

  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = seconds{10}) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds{10});
    }
    return true;
  }

  bool Shows(const std::string& text) const {
    for (const std::string& row : Rows()) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string Dump() const {
    std::string dump;
    for (const std::string& row : Rows(true)) dump += "|" + row + "\n";
    return dump;
  }

 private:
  fs::path socket_;
};

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  }

  fs::path At(const std::string& name) const { return dir_.Path() / name; }

  // The program's run, with the terminal's modes noted before and after it.
  std::string NotedRun(const std::string& before, const std::string& arguments, const std::string& then) const {
    return before + "stty -g > before\nCOMSPEC= " + Quoted(ZEM_BINARY) + " " + arguments +
           "\nstatus=$?\nstty -g > after\necho $status > status\n" + then + "exec sleep 120\n";
  }

  bool Ended(const Tmux& tmux, std::chrono::milliseconds timeout = seconds{10}) const {
    return tmux.WaitUntil([&] { return !ReadFile(At("status")).empty(); }, timeout);
  }

  void ExpectEndedWellAndGivenBack(const Tmux& tmux) const {
    EXPECT_EQ(ReadFile(At("status")), "0\n");
    EXPECT_FALSE(ReadFile(At("before")).empty());
    EXPECT_EQ(ReadFile(At("after")), ReadFile(At("before")));
    EXPECT_EQ(tmux.Number("#{cursor_flag}"), 1) << "the cursor is not visible";
  }

  TempDir dir_;
};

// Three refused names at the file prompt: tmux's history holds the three rows
// that were there before the program, once, and nothing of the program's own.
TEST_F(TmuxTest, RefusedNamesAddNothingToTheHistory) {
  const std::string before = "printf 'avant 1\\navant 2\\navant 3\\n'\n";
  Tmux tmux(dir_.Path(), NotedRun(before, "", ""));
  const std::string prompt = TrimTrailingBlanks(kFilePrompt);
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows(prompt); })) << tmux.Dump();
  const int first = tmux.Number("#{history_size}");
  for (int retry = 1; retry <= 3; ++retry) {
    tmux.Type("absent.txt\r");
    ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows("Mauvais Fichier..."); })) << tmux.Dump();
    ASSERT_TRUE(tmux.WaitUntil([&] { return !tmux.Shows("Mauvais Fichier...") && tmux.Shows(prompt); })) << tmux.Dump();
  }
  EXPECT_LE(first, 3) << tmux.Dump();
  EXPECT_EQ(tmux.Number("#{history_size}"), first) << tmux.Dump();
  EXPECT_EQ(tmux.Rows(true).front(), "avant 1") << tmux.Dump();
  tmux.Type("\r");
  ASSERT_TRUE(Ended(tmux)) << tmux.Dump();
  ExpectEndedWellAndGivenBack(tmux);
}

// Narrowed during the gauge, the window folds what it holds, the gauge as it
// stood among it; the rest of the run comes as plain rows: the gauge in its
// final state, the report under it, and the next program's output on a row of
// its own.
TEST_F(TmuxTest, NarrowedDuringTheGaugeTheReportStaysWhole) {
  const std::string key = "clef";
  const PatternFile pattern(200, key);
  pattern.Write(At("GROS.BIN"));
  Tmux tmux(dir_.Path(), NotedRun("", "GROS.BIN " + key, "echo fin\n"));
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows(" %"); }, seconds{30})) << tmux.Dump();
  tmux.Run("resize-window -t zem -x 40");
  ASSERT_EQ(ReadFile(At("status")), "") << "the run had ended before the window was narrowed";
  ASSERT_TRUE(Ended(tmux, seconds{120})) << tmux.Dump();
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows("fin"); })) << tmux.Dump();
  ExpectEndedWellAndGivenBack(tmux);
  EXPECT_EQ(pattern.Classify(At("GROS.BIN")), PatternFile::State::kTransformed);

  const std::vector<std::string> rows = tmux.Rows(true);
  std::vector<std::size_t> gauges;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("Cryptage en cours") != std::string::npos) gauges.push_back(i);
  }
  ASSERT_FALSE(gauges.empty()) << tmux.Dump();
  EXPECT_LE(gauges.size(), 2U) << tmux.Dump();
  const std::size_t gauge = gauges.back();
  ASSERT_LT(gauge + 3, rows.size()) << tmux.Dump();
  std::string finalGauge = kGaugeLabel;
  for (int cell = 0; cell < 20; ++cell) finalGauge += kFilledCell;
  EXPECT_EQ(rows[gauge], finalGauge + " 100 %") << tmux.Dump();
  EXPECT_EQ(rows[gauge + 1], "") << tmux.Dump();
  EXPECT_EQ(rows[gauge + 2], "Nombre d'octets Crypt\u00e9s: " + std::to_string(pattern.Size())) << tmux.Dump();
  std::size_t next = gauge + 3;
  if (next < rows.size() && rows[next].rfind("Temps de cryptage:", 0) == 0) ++next;
  ASSERT_LT(next, rows.size()) << tmux.Dump();
  EXPECT_EQ(rows[next], "fin") << tmux.Dump();
}

}  // namespace
}  // namespace zem::test
