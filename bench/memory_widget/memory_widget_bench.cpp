// The memory widget's collector (system figures, the process table through
// ps, the classification of every process) with 2,000 extra processes
// running: median of the rounds.
//   bench_memory_widget [extra processes] [rounds]   (default 2000, 9)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "monitor/memory.h"

int main(int argc, char** argv) {
  const int extra = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  std::vector<pid_t> kids;
  for (int i = 0; i < extra; ++i) {
    pid_t p = ::fork();
    if (p == 0) {
      // A long command line, as MCP servers and agents have.
      ::execl("/bin/sleep", "sleep", "600", nullptr);
      ::_exit(127);
    }
    if (p > 0) kids.push_back(p);
  }
  std::vector<double> ms;
  size_t rows = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t = std::chrono::steady_clock::now();
    auto w = monitor::memory::collect(monitor::Thresholds{}, true, {}, 0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    rows = w.items.size();
  }
  for (pid_t p : kids) ::kill(p, SIGKILL);
  for (pid_t p : kids) ::waitpid(p, nullptr, 0);
  std::sort(ms.begin(), ms.end());
  std::printf("collect with %d extra processes: median %.1f ms (goal < 200), %zu items\n", extra, ms[ms.size() / 2], rows);
  return 0;
}
