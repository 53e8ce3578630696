// term_transcript and term_claude_queue on Claude transcripts of 2, 20 and
// 200 MB shaped like real ones (queue records, no popAll): opens real tabs
// through the zebk-ipc harness (ZK_BINARY_DIR: a test build folder) running
// the stand-in Claude Code of the detection tests, then times, per size:
//  - the first term_transcript of the file (it holds the one-time scan for
//    open questions), and meanwhile the pages of another tab on a 2 MB
//    transcript (the worst of them: what the other tab waits);
//  - the initial page, a `before` page from the middle of the file and a
//    forward read after 64 KiB were appended (medians of the rounds);
//  - term_claude_queue: its first call (after the first page, whose question
//    scan keeps the queues as it reads), its second (after an append) and the
//    median of the later ones; and, on a third tab, its first call on a copy
//    of the file no page has been read of (it reads the file backwards).
// The resolution cache's clock is held still so that warm calls measure the
// file work, not the foreground detector.
//   bench_transcript_paging [rounds] [sizes in MB...]   (default 15; 2 20 200)
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/claude_transcript.h"
#include "../common/harness_build.h"
#include "testing/ipc_client.h"
#include "testing/source_dir.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;
using zk_bench::words;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kSid = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const std::string kOtherSid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kColdSid = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
const fs::path kBin = zk_test::source_path("backend/terminal/tests/fixtures/detect/bin");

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

// A line of session `sid`, its caller's slot a queue record, enqueue or
// dequeue at random (no popAll).
std::string realistic_line(std::mt19937& rng, uint64_t n, const std::string& sid = kSid) {
  return zk_bench::claude_line(rng, n, sid, [&]() -> Json {
    return {{"type", "queue-operation"}, {"operation", rng() % 2 ? "enqueue" : "dequeue"}, {"content", words(rng, 40)}, {"sessionId", sid}};
  });
}

void write_transcript(const fs::path& path, uint64_t bytes, const std::string& sid) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(42);
  uint64_t written = 0, n = 0;
  std::string buf;
  while (written < bytes) {
    std::string line = realistic_line(rng, n++, sid);
    written += line.size();
    buf += line;
    if (buf.size() > (1 << 20)) out << buf, buf.clear();
  }
  out << buf;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  uint64_t mb;
  double first, other_alone, other_worst;
  size_t other_calls;
  double initial, before, forward, queue_first, queue_second, queue, queue_cold;
};

void start_agent(IpcClient& ipc, const std::string& tab, const fs::path& work, const std::string& sid) {
  for (Json r : {ipc.call("term_open", {{"id", tab}, {"cwd", work.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}}),
                 ipc.call("term_write", {{"id", tab}, {"data", base64((kBin / "claude").string() + " " + sid + " busy\r")}})})
    if (!r.contains("ok")) {
      std::fprintf(stderr, "tab %s: %s\n", tab.c_str(), r.dump().c_str());
      std::exit(1);
    }
  // Wait until the tab's agent is seen (the foreground detector).
  Json f;
  for (int i = 0; i < 600; ++i) {
    f = ipc.call("term_foreground", {{"id", tab}});
    if (f["ok"].is_object() && f["ok"].value("sessionId", Json()) == sid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "the agent of tab %s was not seen (last answer: %s)\n", tab.c_str(), f.dump().c_str());
  Json shot = ipc.call("term_snapshot", {{"id", tab}});
  std::fprintf(stderr, "the tab's screen (base64): %s\n", shot.dump().c_str());
  std::exit(1);
}

Row run(uint64_t mb, int rounds) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path home = mkdtemp(tmpl);
  fs::path work = home / "work";
  fs::create_directories(work);
  std::string project = work.string();
  for (char& c : project)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  fs::path transcript = home / ".claude" / "projects" / project / (kSid + ".jsonl");
  write_transcript(transcript, mb * 1000 * 1000, kSid);
  write_transcript(home / ".claude" / "projects" / project / (kOtherSid + ".jsonl"), 2 * 1000 * 1000, kOtherSid);
  fs::copy_file(transcript, home / ".claude" / "projects" / project / (kColdSid + ".jsonl"));

  IpcClient::Options o;
  o.set_env = {{"HOME", home.string()}, {"SHELL", "/bin/bash"}};
  o.unset_env = {"CLAUDE_CONFIG_DIR"};
  o.keep_events = false;
  Row row{mb, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  {
    IpcClient ipc(o);
    start_agent(ipc, "t", work, kSid);
    start_agent(ipc, "o", work, kOtherSid);
    start_agent(ipc, "c", work, kColdSid);
    ipc.call("test_transcript_clock", {{"advanceMs", 0}});  // hold the cache's clock
    if (ipc.call("term_transcript", {{"id", "o"}})["ok"]["sessionId"] != kOtherSid) {
      std::fprintf(stderr, "no transcript for the other tab\n");
      std::exit(1);
    }

    // The other tab's page on its own, then while the big file is opened.
    std::vector<double> alone;
    for (int i = 0; i < 5; ++i) {
      auto t = Clock::now();
      ipc.call("term_transcript", {{"id", "o"}});
      alone.push_back(ms_since(t));
    }
    row.other_alone = median(alone);
    // The first page of the big file; the other tab pages meanwhile.
    std::atomic<bool> done{false};
    Json first;
    auto t0 = Clock::now();
    int64_t id = ipc.send("term_transcript", {{"id", "t"}});
    std::thread waiter([&] {
      first = ipc.wait_answer(id, std::chrono::minutes(5));
      row.first = ms_since(t0);
      done = true;
    });
    while (!done) {
      auto t = Clock::now();
      ipc.call("term_transcript", {{"id", "o"}});
      double took = ms_since(t);  // every page started while the first one ran
      if (std::getenv("ZK_BENCH_VERBOSE")) std::fprintf(stderr, "other tab's page: %.2f ms\n", took);
      row.other_worst = std::max(row.other_worst, took);
      ++row.other_calls;
    }
    waiter.join();
    if (first["ok"]["sessionId"] != kSid) {
      std::fprintf(stderr, "no transcript: %s\n", first.dump().c_str());
      std::exit(1);
    }
    uint64_t size = fs::file_size(transcript);
    std::vector<double> initial, before, forward, queue;
    std::mt19937 rng(7);
    for (int r = 0; r < rounds; ++r) {
      auto t = Clock::now();
      Json p = ipc.call("term_transcript", {{"id", "t"}});
      initial.push_back(ms_since(t));
      uint64_t cursor = p["ok"]["cursor"];

      t = Clock::now();
      ipc.call("term_transcript", {{"id", "t"}, {"before", size / 2}});
      before.push_back(ms_since(t));

      std::string more;
      while (more.size() < 64 * 1024) more += realistic_line(rng, 1'000'000 + r * 1000 + more.size());
      std::ofstream(transcript, std::ios::binary | std::ios::app) << more;
      t = Clock::now();
      ipc.call("term_transcript", {{"id", "t"}, {"cursor", cursor}});
      forward.push_back(ms_since(t));

      t = Clock::now();
      Json q = ipc.call("term_claude_queue", {{"id", "t"}});
      double took = ms_since(t);
      if (r == 0) row.queue_first = took;
      else if (r == 1) row.queue_second = took;
      else queue.push_back(took);
      if (!q.contains("ok")) std::fprintf(stderr, "queue: %s\n", q.dump().c_str());
    }
    ipc.call("term_claude_queue", {{"id", "c"}});  // resolves the tab (the clock is held)
    // That call read the file; a fresh copy is one no call has read.
    fs::path cold = home / ".claude" / "projects" / project / (kColdSid + ".jsonl");
    fs::copy_file(transcript, cold.string() + ".new");
    fs::rename(cold.string() + ".new", cold);
    auto tc = Clock::now();
    ipc.call("term_claude_queue", {{"id", "c"}});
    row.queue_cold = ms_since(tc);
    row.initial = median(initial);
    row.before = median(before);
    row.forward = median(forward);
    row.queue = median(queue);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  zk_bench::require_harness_build();
  int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  std::vector<uint64_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {2, 20, 200};
  std::printf("size     first page  other tab alone, meanwhile | initial  before  forward (median of %d) | queue: first  second  later  unread file\n",
              rounds);
  std::vector<Row> rows;
  for (uint64_t mb : sizes) {
    Row r = run(mb, rounds);
    rows.push_back(r);
    std::printf("%4llu MB  %8.2f ms  %8.2f ms, %8.2f ms (%3zu calls) | %7.2f %7.2f %8.2f ms | %8.2f %7.2f %6.2f %8.2f ms\n",
                static_cast<unsigned long long>(mb), r.first, r.other_alone, r.other_worst, r.other_calls, r.initial, r.before, r.forward,
                r.queue_first, r.queue_second, r.queue, r.queue_cold);
    std::fflush(stdout);
  }
  if (rows.size() > 1) {
    const Row& a = rows.front();
    const Row& b = rows.back();
    std::printf("ratio %llu MB / %llu MB: initial %.2f, before %.2f, forward %.2f, queue first %.2f, second %.2f, later %.2f\n",
                static_cast<unsigned long long>(b.mb), static_cast<unsigned long long>(a.mb), b.initial / a.initial,
                b.before / a.before, b.forward / a.forward, b.queue_first / a.queue_first, b.queue_second / a.queue_second,
                b.queue / a.queue);
    std::printf("goals: first page of 200 MB under 300 ms; the other tab under 50 ms; queue within 2x, its second call "
                "within 1.2x of the 2 MB figure\n");
  }
}
