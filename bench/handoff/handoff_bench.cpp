// term_handoff_context on Claude transcripts of 50 and 200 MB, once with a
// compaction summary in the last 4 MiB and once with none (which reads the
// last 32 MiB looking for one). Opens a real tab through the zebk-ipc harness
// running the stand-in Claude Code of the detection tests and prints the
// median per case; the 200 MB time should stay near the 50 MB one, since
// no read goes further back than 32 MiB.
//   bench_handoff [rounds]   (default 9)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/harness_build.h"
#include "testing/ipc_client.h"
#include "testing/source_dir.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kSid = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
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

std::string project_dir(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

// A transcript of about `mb` MB of prompts, answers and tool calls, with a
// summary 1 MiB before the end when asked.
void make_transcript(const fs::path& p, size_t mb, bool summary) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  std::string words;
  while (words.size() < 900) words += "the build returns a value from the page lock ";
  std::string u = Json({{"type", "user"}, {"message", {{"content", words}}}}).dump() + "\n";
  std::string a =
      Json({{"type", "assistant"},
            {"message", {{"content", Json::array({{{"type", "text"}, {"text", words}},
                                                  {{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "ls -la"}}}}})}}}})
          .dump() + "\n";
  size_t total = mb * 1'000'000, written = 0;
  bool placed = false;
  while (written < total) {
    if (summary && !placed && total - written < (1u << 20)) {
      std::string s = Json({{"type", "user"}, {"isCompactSummary", true}, {"message", {{"content", "Summary: " + words}}}}).dump() + "\n";
      f << s;
      written += s.size();
      placed = true;
    }
    f << u << a;
    written += u.size() + a.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  zk_bench::require_harness_build();
  int rounds = argc > 1 ? atoi(argv[1]) : 9;
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path home = mkdtemp(tmpl);
  fs::path work = home / "work";
  fs::create_directories(work);
  fs::create_directories(home / ".claude");
  IpcClient::Options o;
  o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}, {"SHELL", "/bin/bash"}};
  o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
  o.keep_events = false;
  int status = 0;
  {
    IpcClient ipc(std::move(o));
    ipc.call("term_open", {{"id", "term:b"}, {"cwd", work.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
    ipc.call("term_write", {{"id", "term:b"}, {"data", base64((kBin / "claude").string() + " " + kSid + " idle\r")}});
    fs::path transcript = home / ".claude/projects" / project_dir(work.string()) / (kSid + ".jsonl");
    for (bool summary : {true, false}) {
      for (size_t mb : {50, 200}) {
        make_transcript(transcript, mb, summary);
        std::vector<double> ms;
        Json last;
        int retries = 0;
        for (int i = 0; i < rounds + 1; ++i) {
          auto t0 = Clock::now();
          last = ipc.call("term_handoff_context", {{"id", "term:b"}});
          double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          if (!last.contains("ok")) {
            // The stand-in may not have been detected yet.
            if (i == 0 && ++retries < 150) {
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
              --i;
              continue;
            }
            std::fprintf(stderr, "failed: %s\n", last.dump().c_str());
            status = 1;
            break;
          }
          if (i > 0) ms.push_back(d);  // the first call warms the page cache
        }
        if (ms.empty()) continue;
        std::sort(ms.begin(), ms.end());
        std::printf("%-16s %4zu MB  median %8.1f ms  (mode %s)\n", summary ? "summary-in-tail" : "no-summary", mb,
                    ms[ms.size() / 2], last["ok"]["mode"].get<std::string>().c_str());
      }
    }
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}
