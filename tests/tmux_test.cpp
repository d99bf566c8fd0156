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

// The gauge's row, the empty row under it, the byte count, the time line
// unless the run took less than a second, then the next program's row.
void ExpectFinalGaugeAndReport(const std::vector<std::string>& rows, std::size_t gauge, std::uint64_t length,
                               const std::string& next) {
  ASSERT_LT(gauge + 3, rows.size());
  std::string finalGauge = kGaugeLabel;
  for (int cell = 0; cell < 20; ++cell) finalGauge += kFilledCell;
  EXPECT_EQ(rows[gauge], finalGauge + " 100 %");
  EXPECT_EQ(rows[gauge + 1], "");
  EXPECT_EQ(rows[gauge + 2], "Nombre d'octets Crypt\u00e9s: " + std::to_string(length));
  std::size_t nextRow = gauge + 3;
  if (nextRow < rows.size() && rows[nextRow].rfind("Temps de cryptage:", 0) == 0) ++nextRow;
  ASSERT_LT(nextRow, rows.size());
  EXPECT_EQ(rows[nextRow], next);
}

std::vector<std::size_t> GaugeRows(const std::vector<std::string>& rows) {
  std::vector<std::size_t> gauges;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("Cryptage en cours") != std::string::npos) gauges.push_back(i);
  }
  return gauges;
}

// Forty lines before the run, so that it starts on the window's last row and
// tmux has history to pull back in when the window grows.
std::string FortyLines() { return "i=1; while [ $i -le 40 ]; do echo ligne $i; i=$((i+1)); done\n"; }

// The window grown to 50 rows and shrunk back to 25 during the gauge: tmux
// pulls its history back in, then drops the rows under the cursor, those the
// program reserved for the report. They are made again: the report stands
// under the gauge, not over it. The program's output is stopped meanwhile
// (Ctrl+S), so that both changes come while the gauge is up.
TEST_F(TmuxTest, WindowGrownAndShrunkDuringTheGaugeKeepsTheReportUnderIt) {
  const std::string key = "clef";
  const PatternFile pattern(400, key);
  pattern.Write(At("GROS.BIN"));
  Tmux tmux(dir_.Path(), NotedRun(FortyLines(), "GROS.BIN " + key, "echo fin\n"));
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows(" %"); }, seconds{30})) << tmux.Dump();
  tmux.Run("send-keys -t zem C-s");
  std::this_thread::sleep_for(milliseconds{300});
  tmux.Run("resize-window -t zem -y 50");
  std::this_thread::sleep_for(milliseconds{300});
  tmux.Run("resize-window -t zem -y 25");
  std::this_thread::sleep_for(milliseconds{300});
  ASSERT_EQ(ReadFile(At("status")), "") << "the run had ended before the window changed";
  tmux.Run("send-keys -t zem C-q");
  ASSERT_TRUE(Ended(tmux, seconds{120})) << tmux.Dump();
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows("fin"); })) << tmux.Dump();
  ExpectEndedWellAndGivenBack(tmux);
  EXPECT_EQ(pattern.Classify(At("GROS.BIN")), PatternFile::State::kTransformed);

  const std::vector<std::string> rows = tmux.Rows(true);
  const std::vector<std::size_t> gauges = GaugeRows(rows);
  ASSERT_EQ(gauges.size(), 1U) << tmux.Dump();
  ExpectFinalGaugeAndReport(rows, gauges[0], pattern.Size(), "fin");
  EXPECT_EQ(rows[gauges[0] - 1], "ligne 40") << tmux.Dump();
  if (HasFailure()) ADD_FAILURE() << tmux.Dump();
}

// What an earlier program left set: a scroll region over rows 1 to 23 (a
// progress bar killed while it held them), or insert mode. The key is typed
// in the field on row 20; the gauge and the report stand under it.
struct LeftModeCase {
  const char* name;
  const char* sequence;
};

void PrintTo(const LeftModeCase& value, std::ostream* out) { *out << value.name; }

class LeftModeTest : public TmuxTest, public ::testing::WithParamInterface<LeftModeCase> {};

TEST_P(LeftModeTest, DrawingIsAsOnAFreshTerminal) {
  const LeftModeCase& mode = GetParam();
  const std::string content = SampleContent(300000);
  WriteFile(At("DONNEES.TXT"), content);
  const std::string before = std::string("printf '") + mode.sequence + "\\033[20;1H'\n";
  Tmux tmux(dir_.Path(), NotedRun(before, "DONNEES.TXT", "echo fin\n"));
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows(TrimTrailingBlanks(kKeyPrompt)); })) << tmux.Dump();
  tmux.Type("1234\r");
  ASSERT_TRUE(Ended(tmux)) << tmux.Dump();
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows("fin"); })) << tmux.Dump();
  ExpectEndedWellAndGivenBack(tmux);
  EXPECT_EQ(FileDigest(At("DONNEES.TXT")), Digest(Enciphered(content, "1234")));

  const std::vector<std::string> rows = tmux.Rows(true);
  const std::vector<std::size_t> gauges = GaugeRows(rows);
  ASSERT_EQ(gauges.size(), 1U) << tmux.Dump();
  ASSERT_GE(gauges[0], 1U) << tmux.Dump();
  EXPECT_EQ(rows[gauges[0] - 1], kKeyPrompt + "****") << tmux.Dump();
  ExpectFinalGaugeAndReport(rows, gauges[0], content.size(), "fin");
  if (HasFailure()) ADD_FAILURE() << tmux.Dump();
}

const LeftModeCase kLeftModeCases[] = {
    {"ScrollRegionOverRowsOneToTwentyThree", "\\033[1;23r"},
    {"InsertMode", "\\033[4h"},
};

INSTANTIATE_TEST_SUITE_P(Modes, LeftModeTest, ::testing::ValuesIn(kLeftModeCases),
                         [](const ::testing::TestParamInfo<LeftModeCase>& info) { return info.param.name; });

// With the application keypad left on, tmux's own keypad keys send their
// application forms: the digits and Enter of the keypad type the key.
TEST_F(TmuxTest, KeypadDigitsAndEnterTypeTheKeyInApplicationMode) {
  const std::string content = SampleContent(5000);
  WriteFile(At("DONNEES.TXT"), content);
  Tmux tmux(dir_.Path(), NotedRun("printf '\\033[?1h\\033='\n", "DONNEES.TXT", ""));
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows(TrimTrailingBlanks(kKeyPrompt)); })) << tmux.Dump();
  ASSERT_EQ(tmux.Number("#{keypad_flag}"), 1);
  tmux.Run("send-keys -t zem KP1 KP2 KP3 KP0 KPEnter");
  ASSERT_TRUE(Ended(tmux)) << tmux.Dump();
  ExpectEndedWellAndGivenBack(tmux);
  EXPECT_EQ(FileDigest(At("DONNEES.TXT")), Digest(Enciphered(content, "1230")));
  EXPECT_TRUE(tmux.Shows(kKeyPrompt + "****")) << tmux.Dump();
}

// The program is the pane's own (in its script's process group, which no
// shell can resume): Ctrl+Z at the file prompt changes nothing, and the name
// is typed on.
TEST_F(TmuxTest, CtrlZInAPaneOfItsOwnChangesNothing) {
  const std::string content = SampleContent(5000);
  WriteFile(At("DONNEES.TXT"), content);
  Tmux tmux(dir_.Path(), NotedRun("", "", ""));
  const std::string prompt = TrimTrailingBlanks(kFilePrompt);
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows(prompt); })) << tmux.Dump();
  tmux.Type("DONN");
  tmux.Run("send-keys -t zem C-z");
  tmux.Type("EES.TXT\r");
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows(TrimTrailingBlanks(kKeyPrompt)); }, seconds{5})) << tmux.Dump();
  tmux.Type("1234\r");
  ASSERT_TRUE(Ended(tmux)) << tmux.Dump();
  ExpectEndedWellAndGivenBack(tmux);
  EXPECT_EQ(FileDigest(At("DONNEES.TXT")), Digest(Enciphered(content, "1234")));
  EXPECT_TRUE(tmux.Shows(kFilePrompt + "DONNEES.TXT")) << tmux.Dump();
  EXPECT_EQ(tmux.Number("#{history_size}"), 0) << tmux.Dump();
}

// GNU screen, started in the pane outside tmux's reach (no TMUX in its
// environment), shows the cursor-style question as text: it is not asked.
// Screen's own copy of its window drops the characters past ASCII, so the
// window is read through tmux.
TEST_F(TmuxTest, GnuScreenIsAskedNoCursorStyle) {
  if (std::system("command -v screen >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU screen is not installed";
  const std::string content = SampleContent(5000);
  WriteFile(At("DONNEES.TXT"), content);
  fs::create_directory(At("screens"));
  fs::permissions(At("screens"), fs::perms::owner_all, fs::perm_options::replace);
  WriteFile(At("inner.sh"), NotedRun("printf 'avant\\n'\n", "DONNEES.TXT clef", "echo fin\n"));
  WriteFile(At("screenrc"), "startup_message off\n");
  const std::string screen = "SCREENDIR=" + Quoted(At("screens").string()) + " screen -U -c screenrc -S zem-test";
  Tmux tmux(dir_.Path(), "exec env -u TMUX " + screen + " sh inner.sh\n");
  ASSERT_TRUE(Ended(tmux)) << tmux.Dump();
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Shows("fin"); })) << tmux.Dump();
  ExpectEndedWellAndGivenBack(tmux);
  EXPECT_EQ(FileDigest(At("DONNEES.TXT")), Digest(Enciphered(content, "clef")));
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[0], "avant") << tmux.Dump();
  EXPECT_EQ(rows[1].rfind(kGaugeLabel, 0), 0U) << tmux.Dump();
  for (const std::string& row : rows) EXPECT_EQ(row.find("q q"), std::string::npos) << tmux.Dump();
  ExpectFinalGaugeAndReport(rows, 1, content.size(), "fin");
  std::system(("cd " + Quoted(dir_.Path().string()) + " && " + screen + " -X quit >/dev/null 2>&1").c_str());
}

}  // namespace
}  // namespace zem::test
