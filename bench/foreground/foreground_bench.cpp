// term_foreground over 20 tabs while 500 unrelated processes run: opens real
// tabs through the zebk-ipc harness (8 running a stand-in Claude Code with a
// transcript, 6 a stand-in Codex with a rollout, 6 a plain shell), then asks
// term_foreground for every tab in turn and prints the per-call time; then
// asks about all tabs at once, as one call per tab and as one
// term_foregrounds call, and prints both.
//   bench_foreground [rounds]   (default 50 rounds, 1000 calls)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../common/harness_build.h"
#include "fixtures/detect/fake_system.h"
#include "fixtures/detect/harness_client.h"
#include "fixtures/detect/transcript_lines.h"
#include "terminal/term_meta_context.h"

namespace fs = std::filesystem;
using namespace zk_test;

namespace {

constexpr int kTabs = 20, kClaudeTabs = 8, kCodexTabs = 6, kBystanders = 500;

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (unsigned char c : in) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) out += t[(v >> (bits -= 6)) & 63];
  }
  if (bits) out += t[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// 500 sleeping processes in one process group, stopped together at the end.
pid_t start_bystanders() {
  pid_t leader = fork();
  if (leader == 0) {
    setpgid(0, 0);
    for (int i = 0; i < kBystanders - 1; ++i)
      if (fork() == 0) {
        execl("/bin/sleep", "sleep", "3600", nullptr);
        _exit(127);
      }
    execl("/bin/sleep", "sleep", "3600", nullptr);
    _exit(127);
  }
  setpgid(leader, leader);
  return leader;
}

fw::Json ok_or_die(const fw::Json& answer) {
  if (!answer.contains("ok")) {
    std::fprintf(stderr, "call failed: %s\n", answer.dump().c_str());
    std::exit(1);
  }
  return answer["ok"];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  zk_bench::require_harness_build();
  fs::path home = make_temp_dir(), work = home / "work";
  fs::create_directories(work);
  fs::create_directories(home / ".claude");
  const fs::path bin = ZK_DETECT_FIXTURES;

  pid_t bystanders = start_bystanders();
  {
    HarnessClient ipc({{"HOME", home.string()},
                       {"XDG_DATA_HOME", (home / ".local/share").string()},
                       {"SHELL", "/bin/bash"},
                       {"CLAUDE_CONFIG_DIR", std::nullopt}});
    std::vector<std::string> tabs;
    for (int i = 0; i < kTabs; ++i) {
      std::string id = "term:bench" + std::to_string(i);
      ok_or_die(ipc.call("term_open", {{"id", id}, {"cwd", work.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}}));
      char sid[37];
      std::snprintf(sid, sizeof sid, "7c1e2d3c-4b5a-4978-8a6b-%012d", i);
      std::string command;
      if (i < kClaudeTabs) {
        // A transcript of about 1 MB: the first call reads its tail, later ones hit the cache.
        std::string body;
        while (body.size() < 1'000'000) body += usage_line(10 + i, 2000, 300);
        write_file(home / ".claude" / "projects" / term_meta::project_dir_name(work.string()) / (std::string(sid) + ".jsonl"), body);
        command = (bin / "claude").string() + " " + sid + " idle\r";
      } else if (i < kClaudeTabs + kCodexTabs) {
        fs::path rollout = home / ".codex" / "sessions" / ("rollout-2025-01-01T00-00-00-" + std::string(sid) + ".jsonl");
        write_file(rollout, line({{"type", "session_meta"}, {"payload", {{"id", sid}, {"cwd", work.string()}}}}) +
                                line({{"type", "event_msg"}, {"payload", {{"type", "task_started"}}}}));
        command = (bin / "codex").string() + " " + rollout.string() + "\r";
      }
      if (!command.empty()) ok_or_die(ipc.call("term_write", {{"id", id}, {"data", base64(command)}}));
      tabs.push_back(id);
    }
    // Wait until every agent tab reports its agent.
    for (int i = 0; i < kClaudeTabs + kCodexTabs; ++i)
      for (int tries = 0;; ++tries) {
        fw::Json a = ok_or_die(ipc.call("term_foreground", {{"id", tabs[i]}}));
        if (a.is_object() && !a["sessionId"].is_null()) break;
        if (tries > 400) {
          std::fprintf(stderr, "tab %s never showed its agent\n", tabs[i].c_str());
          return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }

    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r)
      for (const auto& id : tabs) {
        auto t0 = std::chrono::steady_clock::now();
        ok_or_die(ipc.call("term_foreground", {{"id", id}}));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    std::printf("term_foreground: %zu calls over %d tabs, %d other processes\n", ms.size(), kTabs, kBystanders);
    std::printf("  median %.3f ms  p99 %.3f ms  max %.3f ms\n", at(0.5), at(0.99), ms.back());

    // Every tab at once, as the agents' tab list asks: one term_foreground
    // per tab sent together (the baseline, at its best: the calls run side
    // by side on the blocking pool), against one term_foregrounds call.
    // Alternating rounds, so both meet the same machine.
    std::vector<std::pair<std::string, fw::Json>> singles;
    for (const auto& id : tabs) singles.push_back({"term_foreground", {{"id", id}}});
    fw::Json ids = tabs;
    std::vector<double> apart, together;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      for (const auto& a : ipc.call_all(singles)) ok_or_die(a);
      auto t1 = std::chrono::steady_clock::now();
      fw::Json all = ok_or_die(ipc.call("term_foregrounds", {{"ids", ids}}));
      auto t2 = std::chrono::steady_clock::now();
      if (all.size() != tabs.size()) {
        std::fprintf(stderr, "term_foregrounds answered %zu tabs of %zu\n", all.size(), tabs.size());
        return 1;
      }
      apart.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      together.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::sort(apart.begin(), apart.end());
    std::sort(together.begin(), together.end());
    auto q = [](const std::vector<double>& v, double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))]; };
    std::printf("all %d tabs, %d rounds:\n", kTabs, rounds);
    std::printf("  %d term_foreground calls at once: median %.3f ms  p99 %.3f ms\n", kTabs, q(apart, 0.5), q(apart, 0.99));
    std::printf("  one term_foregrounds call:        median %.3f ms  p99 %.3f ms\n", q(together, 0.5), q(together, 0.99));
  }
  kill(-bystanders, SIGKILL);
  while (waitpid(-bystanders, nullptr, 0) > 0) {
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
