// How much memory a long headless run takes: `kestrun --sim` on the demo's configuration and
// lists with the demo's caller every minute (a greeting, a message, the journal), for an hour
// and for ten hours of virtual time. The two figures should be the same: what a call leaves
// behind, kept for good, shows as their difference. Figures: the largest resident set
// (getrusage of the run) and the calls it took.
//   bench_simmemory [HOURS...]   (default 1 10)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../sim/demo.h"
#include "../tests/support/processes.h"
#include "../tests/support/run_sim.h"

namespace {

struct Figure {
  long maxRssKiB = -1;
  int calls = 0;
  double seconds = 0;
};

Figure runFor(int hours, bool journal) {
  Figure f;
  char tmpl[] = "/tmp/kestrun-bench-simmemory-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string demo = std::string(KESTRUN_SOURCE_DIR) + "/demo";
  std::string copy = "cp '" + demo + "'/* '" + dir + "'/ && mkdir -p '" + dir + "/messages'";
  if (!journal) copy += " && sed -i '/^Journal/d' '" + dir + "/KESTRUN.CFG'";
  if (std::system(copy.c_str()) != 0) return f;
  simrun::writeFile(dir + "/long.scn",
                    std::string(linesim::demoScenarioText()) + "end " + std::to_string(hours * 3600) + "\n");
  const std::string cmd = "cd '" + dir + "' && exec '" + simrun::binaryDir() +
                          "/kestrun' --sim long.scn --sim-out out /c:KESTRUN.CFG > console.txt 2>&1";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_simmemory: the run failed (%s)\n", dir.c_str());
    return f;
  }
  f.maxRssKiB = usage.ru_maxrss;
  f.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  f.calls = procs::countOf(simrun::readFile(dir + "/console.txt"), "Обнаружен входящий звонок");
  std::system(("rm -rf '" + dir + "'").c_str());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> hours;
  for (int i = 1; i < argc; ++i)
    if (std::atoi(argv[i]) > 0) hours.push_back(std::atoi(argv[i]));
  if (hours.empty()) hours = {1, 10};
  for (bool journal : {true, false})
    for (int h : hours) {
      Figure f = runFor(h, journal);
      std::printf("kestrun --sim, %2d h of the demo's calls%s: max RSS %6.2f MB, %4d calls, %.1f s of CPU\n", h,
                  journal ? ", journal" : ", no journal", static_cast<double>(f.maxRssKiB) / 1024.0, f.calls,
                  f.seconds);
      std::fflush(stdout);
    }
  return 0;
}
