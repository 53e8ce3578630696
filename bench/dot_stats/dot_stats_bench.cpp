// dot_profiles on a 200 MB Claude transcript of realistic lines (prompts,
// assistant turns with usage and tool calls, tool results of a few KiB), in a
// real tab running the detection tests' stand-in Claude Code, through the
// zebk-ipc harness of a test build (ZK_BINARY_DIR), over a store already
// holding 50 panels of 10 sessions each. Prints:
//  - the calls needed to count the file from scratch (each within its
//    two-second budget) and the rate in MB/s;
//  - one call after 64 KiB were appended, and one with nothing new (medians
//    of the rounds).
//   bench_dot_stats [size in MB] [rounds]   (default 200, 9)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/ipc_client.h"
#include "testing/source_dir.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Names the transcript file and is also passed to the program run in the tab, so the two must stay
// the same for the session to be matched with its file.
const std::string kSid = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const fs::path kBin = zk_test::source_path("backend/terminal/tests/fixtures/detect/bin");

// "hi" is 01101000 01101001: the groups 011010 and 000110 give "aG", the remaining 1001 is padded
// to 100100, "k", and one "=" fills the group of four, so the result is "aGk=".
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
  // Two or four bits are left when the length is no multiple of three; they are moved to the top
  // of a last six-bit group.
  if (bits) out += t[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// The length is counted in bytes, not characters, and the last word may run past it.
std::string words(std::mt19937& rng, size_t bytes) {
  static const char* w[] = {"the", "file", "function", "returns", "한국어", "build", "test", "error", "value", "lock", "page"};
  std::string s;
  while (s.size() < bytes) s += std::string(w[rng() % 11]) + " ";
  return s;
}

// Of eight equal draws, one is a prompt, two are answers, two are tool calls and three are tool
// results. The caller must raise n from line to line, since the ids are built from it.
std::string line(std::mt19937& rng, uint64_t n) {
  static const char* tools[] = {"Bash", "Read", "Edit", "Grep", "mcp__zeb-korvane__delegate_to_codex", "WebFetch"};
  // The hour is a single digit after the fixed 0, so n % 10 keeps the time valid, and the lines
  // spread over ten hours.
  std::string ts = "2026-12-13T0" + std::to_string(n % 10) + ":00:00.000Z";
  // Two neighbouring numbers share a message id (6 and 7 both give msg_3), so one message can show
  // up on two assistant lines, each with its own usage.
  std::string id = "msg_" + std::to_string(n / 2);
  Json j;
  switch (rng() % 8) {
    case 0:
      j = {{"type", "user"}, {"timestamp", ts}, {"message", {{"role", "user"}, {"content", words(rng, 100 + rng() % 400)}}}};
      break;
    case 1:
    case 2:
      j = {{"type", "assistant"},
           {"timestamp", ts},
           {"message",
            {{"id", id},
             {"usage", {{"input_tokens", 1200}, {"output_tokens", 300}, {"cache_read_input_tokens", 40000}}},
             {"stop_reason", rng() % 3 ? nullptr : Json("end_turn")},
             {"content", Json::array({{{"type", "text"}, {"text", words(rng, 200 + rng() % 1500)}}})}}}};
      break;
    case 3:
    case 4:
      j = {{"type", "assistant"},
           {"timestamp", ts},
           {"message",
            {{"id", id},
             {"usage", {{"input_tokens", 800}, {"output_tokens", 120}}},
             {"content", Json::array({{{"type", "tool_use"},
                                       {"id", "toolu_" + std::to_string(n)},
                                       {"name", tools[rng() % 6]},
                                       {"input", {{"command", words(rng, 80)}}}}})}}}};
      break;
    default:
      // The result names the line before it as its call, whether or not that line was a tool call.
      // About one in ten is marked as an error.
      j = {{"type", "user"},
           {"timestamp", ts},
           {"message",
            {{"role", "user"},
             {"content", Json::array({{{"type", "tool_result"},
                                       {"tool_use_id", "toolu_" + std::to_string(n - 1)},
                                       {"is_error", rng() % 10 == 0},
                                       {"content", words(rng, 1000 + rng() % 4000)}}})}}}};
  }
  return j.dump() + "\n";
}

// Must give the same name as the agent's own project folder, or the transcript is not found:
// "/tmp/zk.ab/work" becomes "-tmp-zk-ab-work".
std::string project_dir(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// An empty list gives 0, which is what both medians print when the bench is run with 0 rounds.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// 50 panels of 10 sessions each, on transcripts that no longer exist.
std::string seeded_store() {
  // One set of figures is copied into all 500 sessions, so the store has a realistic size while
  // its values carry no meaning.
  Json stats = {{"tools", {{"shell", 3}, {"read", 9}}}, {"endTurn", 4}, {"prompts", 5}, {"errors", 1},
                {"hours", Json::array()}, {"firstAt", 1}, {"lastAt", 2}, {"pending", false},
                {"tokens", {{"input", 1}, {"output", 2}, {"cacheWrite", 3}, {"cacheRead", 4}}}};
  // One entry for each hour of the day, 0 to 23.
  for (int i = 0; i < 24; ++i) stats["hours"].push_back(i);
  Json panels = Json::object();
  for (int p = 0; p < 50; ++p) {
    Json sessions = Json::object();
    for (int s = 0; s < 10; ++s)
      sessions["old-" + std::to_string(p) + "-" + std::to_string(s)] = {
          {"stats", stats}, {"offset", 1000}, {"path", "/gone/" + std::to_string(p) + "/" + std::to_string(s) + ".jsonl"},
          {"identity", 1}, {"len", 1000}, {"modified", 5}, {"last_msg_id", nullptr}};
    panels["terminal-old-" + std::to_string(p)] = {{"sessions", sessions}};
  }
  return Json({{"version", 2}, {"panels", panels}}).dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("ZK_BINARY_DIR")) {
    std::fprintf(stderr, "bench_dot_stats: set ZK_BINARY_DIR to a test build folder (it runs that build's zebk-ipc)\n");
    return 2;
  }
  const uint64_t mb = argc > 1 ? std::stoull(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path home = mkdtemp(tmpl);
  fs::path work = home / "work";
  fs::create_directories(work);
  fs::path transcript = home / ".claude" / "projects" / project_dir(work.string()) / (kSid + ".jsonl");
  fs::create_directories(transcript.parent_path());
  // A fixed seed, so runs of the same size write the same transcript and can be compared.
  std::mt19937 rng(7);
  {
    std::ofstream out(transcript, std::ios::binary);
    uint64_t n = 0, size = 0;
    // Counts in millions of bytes, not MiB, and stops after the line that crosses the limit; the
    // rate below therefore uses the size read back from the file.
    while (size < mb * 1'000'000) {
      std::string l = line(rng, n++);
      size += l.size();
      out << l;
    }
  }
  const double file_mb = static_cast<double>(fs::file_size(transcript)) / 1e6;
  fs::path data = home / ".local/share/com.zeb-works.korvane";
  fs::create_directories(data);
  // The unnamed stream is closed at the end of this statement, so the store is complete on disk
  // before the back end starts.
  std::ofstream(data / "dot-profiles.json") << seeded_store();

  IpcClient::Options o;
  o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}, {"SHELL", "/bin/bash"}};
  o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
  o.keep_events = false;
  int status = 0;
  {
    // The client lives only in this block, so it is gone before the temporary folder is deleted
    // below.
    IpcClient ipc(o);
    ipc.call("term_open", {{"id", "term:terminal-b"}, {"cwd", work.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
    ipc.call("term_write", {{"id", "term:terminal-b"}, {"data", base64((kBin / "claude").string() + " " + kSid + " busy\r")}});
    // The one-element list makes a JSON array. The id stands here without the "term:" that
    // term_open and term_write put before it.
    const Json ids = {"terminal-b"};
    // Wait until the agent is seen; the resolution clock then stands still,
    // so the calls below measure the counting, not the foreground detector.
    Json r;
    for (int i = 0; i < 600; ++i) {
      // Moves the resolution clock on, so the next call looks for the tab's agent again and does
      // not keep an earlier answer that found none.
      ipc.call("test_transcript_clock", {{"advanceMs", 3000}});
      r = ipc.call("dot_profiles", {{"ids", ids}}, std::nullopt, std::chrono::seconds(60));
      if (r.contains("ok") && r["ok"].contains("terminal-b")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The calls made while waiting may already have counted part of the file. The seeded store has
    // no entry for terminal-b, so writing it again drops what was saved for that panel.
    std::ofstream(data / "dot-profiles.json") << seeded_store();
    int calls = 0;
    auto start = Clock::now();
    while (true) {
      ++calls;
      r = ipc.call("dot_profiles", {{"ids", ids}}, std::nullopt, std::chrono::seconds(60));
      // A reply without figures is asked for again at once. The limit of 200 counts the good
      // replies too, and passing it makes the exit status 1.
      if (!r.contains("ok") || !r["ok"].contains("terminal-b")) {
        if (calls > 200) {
          std::fprintf(stderr, "no figures: %s\n", r.dump().c_str());
          status = 1;
          break;
        }
        continue;
      }
      // While pending is true, the call's time budget ran out before the end of the file, and the
      // next call carries on from there.
      if (!r["ok"]["terminal-b"]["pending"].get<bool>()) break;
    }
    const double total_ms = ms_since(start);
    std::printf("from scratch: %.1f MB in %d calls, %.0f ms, %.1f MB/s\n", file_mb, calls, total_ms,
                file_mb / (total_ms / 1000));
    std::vector<double> appended, unchanged;
    for (int i = 0; i < rounds; ++i) {
      {
        std::ofstream out(transcript, std::ios::binary | std::ios::app);
        std::string chunk;
        // Numbers from 1,000,000 up keep the new message and tool ids apart from those of the
        // default file. A round needs far fewer than 1,000 lines for 64 KiB, so rounds do not
        // overlap either.
        uint64_t n = 1'000'000 + i * 1000;
        while (chunk.size() < 65'536) chunk += line(rng, n++);
        out << chunk;
      }
      // Taken after the block above has closed the file, so the whole chunk is written and its
      // writing is not timed.
      auto t = Clock::now();
      ipc.call("dot_profiles", {{"ids", ids}});
      appended.push_back(ms_since(t));
      t = Clock::now();
      // Nothing was appended since the call before, so this measures a call that finds no new
      // bytes.
      ipc.call("dot_profiles", {{"ids", ids}});
      unchanged.push_back(ms_since(t));
    }
    std::printf("after 64 KiB appended: median %.2f ms (goal < 20)\n", median(appended));
    std::printf("nothing new: median %.2f ms (goal < 10)\n", median(unchanged));
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}
