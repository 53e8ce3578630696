// Test driver for the orphan clean-up: run as the first process of a PID
// namespace of its own (unshare --pid --fork --mount-proc), so that the
// processes it leaves behind are adopted by it, as init adopts them.
//   ZK_ORPHAN_SPECS="SPEC\nSPEC..." orphan_driver RUNS
// (the specs stay out of the driver's own command line, which the clean-up
// reads too). SPEC is "<how>;<argv0>;<argv1>;...": how is "term" (ends on SIGTERM),
// "ignore" (ignores it), "morph" (on SIGTERM becomes another command, as a
// reused pid would), "child" (a live parent keeps it), or "hub:<n>" (joins
// the process group of the n-th spec). Each spec starts one process running
// this driver under the given command line. Prints one JSON line per
// clean-up run, then one with the pids still alive.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/json.h"
#include "monitor/memory.h"

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(sep, i);
    out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) return out;
    i = j + 1;
  }
}

[[noreturn]] void become(const std::vector<std::string>& argv, const char* how) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  std::string mark = std::string("ZK_ORPHAN_HOW=") + how;
  char* envp[] = {mark.data(), nullptr};
  ::execve("/proc/self/exe", a.data(), envp);
  ::_exit(127);
}

void on_term_morph(int) {
  std::vector<std::string> argv = {"something-else", "entirely"};
  become(argv, "ignore");
}

// Whether /proc/PID/status shows SIGTERM in the given mask line ("SigIgn:"
// or "SigCgt:").
bool handles_term(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(field)) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + std::strlen(field), nullptr, 16);
    return (mask >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// The body of a started process: sleep until ended.
[[noreturn]] void play(const char* how) {
  if (std::strcmp(how, "ignore") == 0) ::signal(SIGTERM, SIG_IGN);
  if (std::strcmp(how, "morph") == 0) ::signal(SIGTERM, on_term_morph);
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* how = std::getenv("ZK_ORPHAN_HOW")) play(how);
  const char* spec_text = std::getenv("ZK_ORPHAN_SPECS");
  if (argc < 2 || !spec_text) return 2;
  const int runs = std::atoi(argv[1]);
  std::vector<pid_t> started;
  for (const std::string& spec : split(spec_text, '\n')) {
    auto parts = split(spec, ';');
    std::string how = parts[0];
    std::vector<std::string> cmd(parts.begin() + 1, parts.end());
    int fds[2];
    if (::pipe(fds) != 0) return 3;
    pid_t mid = ::fork();
    if (mid == 0) {
      ::close(fds[0]);
      pid_t leaf = ::fork();
      if (leaf == 0) {
        if (how.starts_with("hub:")) ::setpgid(0, started.at(std::stoul(how.substr(4))));
        else ::setpgid(0, 0);
        become(cmd, how == "child" ? "term" : how.starts_with("hub:") ? "term" : how.c_str());
      }
      (void)!::write(fds[1], &leaf, sizeof leaf);
      if (how == "child") {
        // Stays as the leaf's live parent.
        while (true) ::pause();
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    pid_t leaf = 0;
    if (::read(fds[0], &leaf, sizeof leaf) != sizeof leaf) return 4;
    ::close(fds[0]);
    if (how != "child") ::waitpid(mid, nullptr, 0);
    started.push_back(leaf);
    // Wait until the process runs under its command line.
    std::string want;
    for (const auto& w : cmd) want += w + '\0';
    for (int tries = 0; tries < 1000; ++tries) {
      std::ifstream in("/proc/" + std::to_string(leaf) + "/cmdline", std::ios::binary);
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (got == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A process that ignores or catches SIGTERM must have set that up before
    // the clean-up may send it: the command line is there before its main().
    if (how == "ignore" || how == "morph") {
      const char* field = how == "ignore" ? "SigIgn:" : "SigCgt:";
      for (int tries = 0; tries < 6000 && !handles_term(leaf, field); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Reap what the clean-up ends (they are this process's children now).
  std::atomic<bool> stop{false};
  std::thread reaper([&] {
    while (!stop) {
      for (pid_t p : started) ::waitpid(p, nullptr, WNOHANG);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (int r = 0; r < runs; ++r) {
    fw::Json cleaned = fw::Json::array();
    for (const auto& c : monitor::memory::cleanup_live())
      cleaned.push_back({{"pid", c.pid}, {"kind", monitor::memory::code(c.kind)}, {"forced", c.forced}});
    std::printf("%s\n", fw::Json({{"run", r}, {"cleaned", cleaned}}).dump().c_str());
    std::fflush(stdout);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  reaper.join();
  fw::Json alive = fw::Json::array();
  for (pid_t p : started) {
    ::waitpid(p, nullptr, WNOHANG);
    std::ifstream in("/proc/" + std::to_string(p) + "/cmdline");
    std::string cmdline;
    std::getline(in, cmdline);
    if (!cmdline.empty()) alive.push_back(p);
  }
  fw::Json pids = fw::Json::array();
  for (pid_t p : started) pids.push_back(p);
  std::printf("%s\n", fw::Json({{"started", pids}, {"alive", alive}}).dump().c_str());
  // The rest end with the namespace.
  return 0;
}
