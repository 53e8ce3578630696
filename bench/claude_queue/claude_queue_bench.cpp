// The first read of a Claude transcript's prompt queue (term_claude_queue on
// a file no call has read: backwards to the newest popAll, here the whole
// file) against `grep -c queue-operation` into a pipe over the same file,
// which reads every byte once and looks for the word: the floor for any
// reading of the file. Both run interleaved, in alternating order, over a
// page-cached file; each round's ratio is ours over grep's in the same round.
// grep's time is its wall time from spawn to reaping, its CPU that of the
// reaped child.
//
// Three transcripts of the given size, with a session's lines as Claude Code
// writes them (prompts, answers, thinking, tool calls and results, hooks):
//  - "usual": each queued prompt is dequeued a few lines later, and two wait
//    at the end (user messages only matter after the queue was last empty,
//    here the last lines);
//  - "waiting early": one prompt enqueued near the start and never taken, no
//    other queue record, so the user messages of the whole file count;
//  - "always waiting": a queue record on one line in ten, enqueue or dequeue
//    at random, as the paging bench writes them, so prompts wait almost
//    everywhere and the user messages of a long last stretch count.
//   bench_claude_queue [rounds] [size in MB]   (default 9, 200)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../common/claude_transcript.h"
#include "agents/claude_queue.h"
#include "framework/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fw::Json;
using zk_bench::claude_line;
using zk_bench::words;

extern char** environ;

namespace {

const std::string kSid = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

Json queue_op(const char* op, const std::string& content) {
  Json j = {{"type", "queue-operation"}, {"operation", op}, {"sessionId", kSid}};
  if (!content.empty()) j["content"] = content;
  return j;
}

enum class Shape { Usual, WaitingEarly, AlwaysWaiting };

void write_transcript(const fs::path& path, uint64_t bytes, Shape shape) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(42);
  int waiting = 0;
  uint64_t written = 0, n = 0;
  bool enqueued = false;
  auto queue_line = [&]() -> Json {
    if (shape == Shape::AlwaysWaiting) return queue_op(rng() % 2 ? "enqueue" : "dequeue", words(rng, 40));
    if (shape == Shape::WaitingEarly) {
      if (!enqueued && written > bytes / 100) return enqueued = true, queue_op("enqueue", "early waiting prompt");
      return Json{{"type", "system"}, {"subtype", "turn_duration"}, {"durationMs", static_cast<int>(rng() % 100000)}};
    }
    // Usually the records of a prompt typed while the agent works: taken
    // off the queue at the next slot.
    if (waiting > 0) return --waiting, queue_op("dequeue", "");
    ++waiting;
    return queue_op("enqueue", words(rng, 40));
  };
  std::string buf;
  while (written < bytes) {
    std::string l = claude_line(rng, n++, kSid, queue_line);
    written += l.size();
    buf += l;
    if (buf.size() > (1 << 20)) out << buf, buf.clear();
  }
  if (shape == Shape::Usual)
    for (const char* p : {"first waiting prompt", "second waiting prompt"}) buf += queue_op("enqueue", p).dump() + "\n";
  out << buf;
}

struct Sample {
  double wall_ms, cpu_ms;
};

double cpu_ms(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

Sample run_grep(const fs::path& file) {
  std::string path = file.string();
  const char* argv[] = {"grep", "-c", "queue-operation", path.c_str(), nullptr};
  // A pipe, not /dev/null: grep stops at the first match when nobody reads
  // it. Its one line of output fits the pipe, so it is read after reaping.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  auto t = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "grep", &fa, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::perror("grep");
    std::exit(1);
  }
  int status;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  char count[64];
  ssize_t got = ::read(out[0], count, sizeof count);
  ::close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0) {
    std::fprintf(stderr, "grep failed\n");
    std::exit(1);
  }
  return {wall, cpu_ms(ru)};
}

Sample run_first_read(const fs::path& file, int round, size_t& waiting) {
  // A name no call has read: the queue kept per file starts afresh.
  fs::path fresh = file.string() + ".r" + std::to_string(round);
  fs::create_hard_link(file, fresh);
  rusage a{}, b{};
  ::getrusage(RUSAGE_THREAD, &a);
  auto t = Clock::now();
  auto q = transcript::claude_queue(transcript::Target{kSid, fresh}, std::nullopt);
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  ::getrusage(RUSAGE_THREAD, &b);
  fs::remove(fresh);
  if (!q) {
    std::fprintf(stderr, "queue: %s\n", q.error().c_str());
    std::exit(1);
  }
  waiting = q->size();
  return {wall, cpu_ms(b) - cpu_ms(a)};
}

struct Spread {
  double median, low, high;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void bench(const char* name, const fs::path& file, int rounds) {
  std::vector<double> ours, grep, ratio, ours_cpu, grep_cpu;
  size_t waiting = 0;
  // Warmed the same way: one untimed run of each puts the file in the page
  // cache and both programs' code in memory.
  run_grep(file);
  run_first_read(file, -1, waiting);
  for (int r = 0; r < rounds; ++r) {
    Sample g{}, o{};
    if (r % 2) {
      g = run_grep(file);
      o = run_first_read(file, r, waiting);
    } else {
      o = run_first_read(file, r, waiting);
      g = run_grep(file);
    }
    ours.push_back(o.wall_ms);
    grep.push_back(g.wall_ms);
    ratio.push_back(o.wall_ms / g.wall_ms);
    ours_cpu.push_back(o.cpu_ms);
    grep_cpu.push_back(g.cpu_ms);
  }
  auto o = spread(ours), g = spread(grep), q = spread(ratio), oc = spread(ours_cpu), gc = spread(grep_cpu);
  std::printf("%-15s %7.1f ms (%6.1f-%6.1f)  %7.1f ms (%6.1f-%6.1f)  %5.2fx (%4.2f-%4.2f)   cpu %6.1f / %6.1f ms  %zu waiting\n", name,
              o.median, o.low, o.high, g.median, g.low, g.high, q.median, q.low, q.high, oc.median, gc.median, waiting);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
  uint64_t mb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zk.XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  fs::path dir = tmpl;
  std::printf("%llu MB, %d rounds, interleaved; medians (spread)\n", static_cast<unsigned long long>(mb), rounds);
  std::printf("%-15s %-27s %-27s %-22s\n", "transcript", "first read", "grep -c queue-operation", "ratio");
  const struct {
    const char* name;
    Shape shape;
  } shapes[] = {{"usual", Shape::Usual}, {"waiting early", Shape::WaitingEarly}, {"always waiting", Shape::AlwaysWaiting}};
  for (const auto& s : shapes) {
    fs::path file = dir / "transcript.jsonl";
    write_transcript(file, mb << 20, s.shape);
    bench(s.name, file, rounds);
    fs::remove(file);
  }
  std::printf("target: the first read of each transcript within 1.5x of grep\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
}
