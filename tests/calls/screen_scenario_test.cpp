// Whole runs on the simulated line inside the test process, so that the screen model can be
// looked at cell by cell at the moments a key is read: the caller's name highlighted, the
// indicators after F1..F4, the help box on TAB with its clock running, the waiting clock.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/screen.h"
#include "app/startup.h"
#include "core/text.h"
#include "platform/simulated.h"
#include "platform/platform.h"
#include "support/run_sim.h"
#include "support/program_state.h"

using namespace kestrun;

namespace {

using kestrun::cp866ToUtf8;

struct Moment {
  uint64_t us;
  ScreenState screen;
};

std::vector<Moment> moments;  // the screen each time the program reads a key
std::vector<Moment> noticed;  // the screen each time a key is first seen waiting
bool wasWaiting = false;
const PlatformBackend* simTable = nullptr;

struct InProcess {
  int exitCode = -1;
  std::string dir;
  std::string log;
  ScreenState last;  // the screen when the program ended
};

// Runs kestrun on the sim backend in a fresh folder, as `kestrun --sim` would.
InProcess runInProcess(const std::string& scenario, const std::string& configText,
                       const std::vector<std::pair<std::string, std::string>>& files = {}) {
  InProcess res;
  char tmpl[] = "/tmp/kestrun-screen-XXXXXX";
  res.dir = mkdtemp(tmpl);
  simrun::writeFile(res.dir + "/KESTRUN.CFG", simrun::dosText("LogFile kestrun.log\n" + configText));
  simrun::writeFile(res.dir + "/scenario.scn", "start 2026-07-31 14:25:00\n" + scenario);
  for (const auto& [name, text] : files) simrun::writeFile(res.dir + "/" + name, simrun::dosText(text));
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return res;
  if (chdir(res.dir.c_str()) != 0) return res;
  std::string error;
  simTable = simBackend("scenario.scn", &error);
  EXPECT_NE(simTable, nullptr) << error;
  if (!simTable) return res;
  static PlatformBackend spy;
  spy = *simTable;
  spy.readKey = [] {
    moments.push_back({simTable->nowUs(), screen});
    return simTable->readKey();
  };
  spy.keyWaiting = [] {
    bool waiting = simTable->keyWaiting();
    if (waiting && !wasWaiting) noticed.push_back({simTable->nowUs(), screen});
    wasWaiting = waiting;
    return waiting;
  };
  platform = &spy;
  moments.clear();
  noticed.clear();
  wasWaiting = false;
  CommandLine line;
  line.configNamed = true;
  line.config = "KESTRUN.CFG";
  res.exitCode = runKestrun(line);
  res.last = screen;
  res.log = cp866ToUtf8(simrun::readFile("kestrun.log"));
  if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
  return res;
}

std::string rowText(const ScreenState& s, int row) {
  std::string bytes;
  for (int c = 0; c < kScreenCols; ++c) bytes += static_cast<char>(s.cells[row - 1][c].ch);
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return cp866ToUtf8(bytes);
}

std::string cellsText(const ScreenState& s, int row, int from, int to) {
  std::string bytes;
  for (int c = from; c <= to; ++c) bytes += static_cast<char>(s.cells[row - 1][c - 1].ch);
  return cp866ToUtf8(bytes);
}

// The moment of the first key read (or first noticed) at or after t seconds.
const Moment* momentAt(double t, const std::vector<Moment>& from = moments) {
  for (const Moment& m : from)
    if (m.us >= static_cast<uint64_t>(t * 1e6)) return &m;
  return nullptr;
}

TEST(ScreenScenario, CallerNameHighlighted) {
  InProcess r = runInProcess("end 30\ncall 2\n  number 1234567 1\n",
                             "Rings 2\nMode 1\nPhoneListFile phones.lst\n",
                             {{"phones.lst", "1234567? Иванов Пётр Сергеевич\n"}});
  ASSERT_EQ(r.exitCode, 0);
  int row = 0;
  for (int i = 1; i <= kScreenRows; ++i)
    if (rowText(r.last, i).find("# Звонит Иванов") != std::string::npos) row = i;
  ASSERT_NE(row, 0) << r.log;
  EXPECT_EQ(cellsText(r.last, row, 19, 40), "Иванов Пётр Сергеевич ");
  for (int c = 1; c <= kScreenCols; ++c) {
    bool bright = (r.last.cells[row - 1][c - 1].attr & 0x08) != 0;
    EXPECT_EQ(bright, c >= 19 && c <= 73) << "column " << c;
  }
  // The lines around it keep their plain attribute.
  EXPECT_EQ(r.last.cells[row][20].attr & 0x08, 0);
}

TEST(ScreenScenario, FunctionKeysToggleTheIndicators) {
  InProcess r = runInProcess("end 20\nkey 1 F4\nkey 2 F4\nkey 3 F1\nkey 4 F2\nkey 5 F3\nkey 6 ESC\n",
                             "Mode 9\n");
  ASSERT_EQ(r.exitCode, 0);
  // Columns 63-77 for a Mode value.
  auto indicators = [](int mode) {
    std::string t;
    t += mode & 8 ? "СВ" : "  ";
    t += "  ";
    t += mode & 4 ? "ГП" : "  ";
    t += "  ";
    t += mode & 2 ? "АА" : "  ";
    t += "  ";
    t += mode & 1 ? "АОН" : "   ";
    return t;
  };
  // Each key is read after the previous one has been acted on.
  const std::pair<double, int> expects[] = {{1.0, 9}, {2.0, 8}, {3.0, 9}, {4.0, 1}, {5.0, 5}, {6.0, 7}};
  for (auto [at, mode] : expects) {
    SCOPED_TRACE(at);
    const Moment* m = momentAt(at);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(cellsText(m->screen, 1, 63, 77), indicators(mode));
    EXPECT_EQ(cellsText(m->screen, 1, 1, 22), "A - ответить на звонок");
    for (int c = 63; c <= 77; ++c) ASSERT_EQ(m->screen.cells[0][c - 1].attr, 0x4F);
  }
  // The keys change the run's Mode bits, not the configuration read: the steps are handed
  // the settings read-only.
  static_assert(std::is_same_v<decltype(std::declval<ModemLink&>().settings()), const Settings&>);
  EXPECT_EQ(readConfig((r.dir + "/KESTRUN.CFG").c_str(), false).settings.Mode, 9);
}

TEST(ScreenScenario, QuietHoursMarkedWhileTheyHold) {
  // The keys are read at 14:25:01, 14:26:05 (the window's last minute) and 14:27:05.
  InProcess r = runInProcess("end 200\nkey 1 x\nkey 65 x\nkey 125 x\nkey 130 ESC\n", "QuietHours 14:25-14:26\n");
  ASSERT_EQ(r.exitCode, 0);
  const std::pair<double, const char*> expects[] = {{1.0, "АОН ТЧ"}, {65.0, "АОН ТЧ"}, {125.0, "АОН   "}};
  for (auto [at, cells] : expects) {
    SCOPED_TRACE(at);
    const Moment* m = momentAt(at);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(cellsText(m->screen, 1, 75, 80), cells);
    EXPECT_EQ(m->screen.cells[0][78].attr, 0x4F);
  }
}

TEST(ScreenScenario, HelpBoxOnTabWithTheClockRunning) {
  InProcess r = runInProcess("end 20\nkey 1.5 TAB\nkey 3.7 x\nkey 4 ESC\nkey 5.5 ESC\n", "Mode 9\n");
  ASSERT_EQ(r.exitCode, 0);
  const Moment* before = momentAt(1.5);
  const Moment* open = momentAt(3.7);
  const Moment* after = momentAt(5.5);
  ASSERT_TRUE(before && open && after);
  EXPECT_EQ(cellsText(before->screen, 1, 51, 58), "14:25:01");
  // The box stands over the middle of the screen, its clock a second further on.
  EXPECT_EQ(cellsText(open->screen, 6, 9, 72),
            "╔═══════════════════════════ Помощь ═══════════════════════════╗");
  EXPECT_EQ(cellsText(open->screen, 7, 9, 72),
            "║                           Kestrun                            ║");
  EXPECT_EQ(cellsText(open->screen, 22, 9, 72),
            "╚══════════════════════════════════════════════════════════════╝");
  EXPECT_EQ(cellsText(open->screen, 1, 51, 58), "14:25:03");
  EXPECT_EQ(open->screen.cells[5][7].attr, 0x4F);
  // Taken away again: rows 6 to 22 as before.
  for (int row = 6; row <= 22; ++row) EXPECT_EQ(rowText(after->screen, row), rowText(before->screen, row));
  EXPECT_EQ(after->screen.cells[5][7].attr, before->screen.cells[5][7].attr);
}

TEST(ScreenScenario, ClockAndSpinnerMoveWhileWaiting) {
  InProcess r = runInProcess("end 20\nkey 2.5 x\nkey 7.5 x\nkey 8 ESC\n", "Mode 9\nCallCircle 0\n");
  ASSERT_EQ(r.exitCode, 0);
  const Moment* a = momentAt(2.5);
  const Moment* b = momentAt(7.5, noticed);  // before the loop erases its text
  ASSERT_TRUE(a && b);
  EXPECT_EQ(cellsText(a->screen, 1, 51, 58), "14:25:02");
  EXPECT_EQ(cellsText(b->screen, 1, 51, 58), "14:25:07");
  EXPECT_EQ(a->screen.cells[0][50].attr, 0x4B);
  EXPECT_EQ(rowText(b->screen, 25).substr(9), "Ожидание звонка или события");
  EXPECT_NE(std::string("/-\\|").find(static_cast<char>(b->screen.cells[24][0].ch)), std::string::npos);
}

}  // namespace
