// How long a journal write holds up the line: the writes a call makes (the call, its
// message, a dial attempt), timed one by one on the writing thread while readers run the web
// page's query on the same database without pause, as kestrun-web does under a busy page.
// Usage: bench_journal [CALLS [READERS [FOLDER]]]   (default 3000 calls, 2 readers, /tmp)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "journal/journal.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes its own copy, because sorting would otherwise disturb the caller's order.
void printFigures(const char* what, std::vector<double> us) {
  // Without this, size() - 1 would wrap round and back() would have no element.
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  // Takes the element at or just below the wanted rank: of 3000 writes the median is index 1499
  // and 99% is index 2969.
  auto pick = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
  size_t over10ms = static_cast<size_t>(std::count_if(us.begin(), us.end(), [](double v) { return v > 10000; }));
  std::printf("  %-9s %6zu writes: typical (median) %7.0f us, 99%% %7.0f us, longest %8.0f us,"
              " over 10 ms: %zu\n",
              what, us.size(), pick(0.5), pick(0.99), us.back(), over10ms);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 3000;
  int readers = argc > 2 ? std::atoi(argv[2]) : 2;
  std::string base = argc > 3 ? argv[3] : "/tmp";
  std::string dir = base + "/kestrun-bench-journal-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string path = dir + "/journal.db";

  Journal j;
  if (journalOpen(&j, path.c_str()) != JournalResult::Written) {
    std::string what;
    journalTakeFailure(&j, &what);
    std::fprintf(stderr, "bench_journal: %s\n", what.c_str());
    return 1;
  }

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&] {
      Journal reader;
      if (journalOpenReader(&reader, path.c_str()) != JournalResult::Written) return;
      std::vector<CallRow> rows;
      while (!stop.load()) {
        journalListCalls(&reader, CallQuery{}, &rows);  // the page's first screen of calls
        reads.fetch_add(1);
      }
      journalClose(&reader);
    });
  }

  std::vector<double> callUs, messageUs, dialUs;
  const std::string name = CP866("Иванов Иван Иванович");
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    DateTime t{2027, 1 + i / 40000, 1 + (i / 1440) % 28, (i / 60) % 24, i % 60, 0, 0};
    char number[16];
    std::snprintf(number, sizeof number, "%03d-%02d-%02d", i % 1000, i % 100, (i * 7) % 100);
    CallEvent e{t, "/dev/ttyS0", number, '1', name, i % 10 == 0, 3, CallEnd::Done};
    int64_t id = 0;
    auto t0 = Clock::now();
    JournalResult r1 = journalCall(&j, e, &id);
    auto t1 = Clock::now();
    char file[24];
    std::snprintf(file, sizeof file, "%02d%02d%02d%02d.GSM", t.month, t.day, t.hour, t.minute);
    JournalResult r2 = journalMessage(&j, {t, id, file, 9.98});
    auto t2 = Clock::now();
    JournalResult r3 = journalDial(&j, {t, "/dev/ttyS0", 1, "1234567", "BUSY", 4});
    auto t3 = Clock::now();
    if (r1 != JournalResult::Written || r2 != JournalResult::Written || r3 != JournalResult::Written) {
      std::string what;
      if (journalTakeFailure(&j, &what)) std::fprintf(stderr, "bench_journal: %s\n", what.c_str());
    }
    callUs.push_back(micros(t1 - t0));
    messageUs.push_back(micros(t2 - t1));
    dialUs.push_back(micros(t3 - t2));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (std::thread& t : threads) t.join();
  journalClose(&j);

  std::printf("journal writes on the line's thread, %d calls in %.2f s, %d readers running the page's"
              " query meanwhile (%ld reads), in %s:\n",
              calls, seconds, readers, reads.load(), base.c_str());
  printFigures("call", callUs);
  printFigures("message", messageUs);
  printFigures("dial", dialUs);
  std::vector<double> all = callUs;
  all.insert(all.end(), messageUs.begin(), messageUs.end());
  all.insert(all.end(), dialUs.begin(), dialUs.end());
  printFigures("all", all);
  std::filesystem::remove_all(dir);
  return 0;
}
