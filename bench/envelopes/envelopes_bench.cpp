// remote_seal of a 1 KiB and a 400 KiB payload (a terminal screen and a
// large file chunk for a phone) through the zebk-ipc harness, after pairing a
// phone the way a real one pairs. Prints the median and the spread per size,
// and the same seal without the harness (remote::seal on a loaded core) to
// show what the command edge adds. Goal: under 5 ms for 400 KiB.
// Then remote_unseal through the harness once 3,000 nonces are stored, for a
// phone whose clock runs 100 s ahead and for one on time, the two
// interleaved call by call (which goes first alternates). Prints the median
// and the spread of each, the bytes the harness wrote per envelope (wchar of
// /proc/PID/io, the answer line included: the median, and the mean, which
// carries the log's occasional rewrite) and the ratio ahead : on time.
// Goal: at most 2.
// Then the first call after a start (the call loads the remote state, the
// seen-nonce log included) with a log of 1,000,000 stale records, as an
// earlier version left it after long use (records in the form it wrote,
// sessions of 500 envelopes an hour apart, all older than the window),
// against a start with an empty log, the two alternating start by start.
// Prints the median and the spread of the first call, the harness's memory
// after it (USS, PSS, peak RSS) and the log's size after the start.
//   bench_envelopes [rounds] [starts]   (default 31 and 5; the unseal case
//   runs 10 x rounds pairs)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/allocator.h"
#include "remote/envelope.h"
#include "remote/tests/phone.h"
#include "testing/ipc_client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using remote_test::Json;

namespace {

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A payload whose JSON text is about `bytes` long: a phone event with its
// data in base64, as screen and file chunks travel.
Json payload_of(size_t bytes) {
  std::string data;
  data.reserve(bytes);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; data.size() < bytes - 64; ++i) data += alphabet[(i * 7919) % 64];
  return Json{{"kind", "term_output"}, {"tab", "term:bench"}, {"seq", 12345}, {"data", data}};
}

struct Figures {
  double median, low, high;
};

Figures figures_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// Bytes the process has passed to write(2) and its kin so far.
uint64_t written_bytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// 3,000 accepted envelopes from the phone dated 100 s ahead, then `pairs`
// rounds of one envelope on time and one 100 s ahead.
bool unseal_case(zk_test::IpcClient& ipc, const remote_test::Phone& phone, const remote::Key& mac, int pairs) {
  constexpr int kStored = 3000;
  constexpr int64_t kAheadMs = 100'000;
  int serial = 0;
  auto envelope = [&](int64_t skew) {
    Json payload{{"kind", "cmd"}, {"cmd", "term_input"}, {"id", std::to_string(++serial)},
                 {"args", {{"tab", "term:bench"}, {"text", "ls\r"}}}, {"ts", wall_ms() + skew}};
    return phone.seal(payload, mac).dump();
  };
  auto accept = [&](const std::string& data) {
    Json r = ipc.call("remote_unseal", {{"data", data}});
    if (!r.contains("ok")) std::fprintf(stderr, "unseal failed: %s\n", r.dump().c_str());
    return r.contains("ok");
  };
  for (int i = 0; i < kStored; ++i)
    if (!accept(envelope(kAheadMs))) return false;

  std::vector<double> ms[2], bytes[2];
  for (int i = 0; i < pairs + 2; ++i) {
    for (int k = 0; k < 2; ++k) {
      const int which = (i + k) % 2;  // 0 on time, 1 ahead
      const std::string data = envelope(which ? kAheadMs : 0);
      const uint64_t before = written_bytes(ipc.pid());
      auto t0 = Clock::now();
      if (!accept(data)) return false;
      const double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (i < 2) continue;  // the first calls warm caches
      ms[which].push_back(d);
      bytes[which].push_back(double(written_bytes(ipc.pid()) - before));
    }
  }
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / double(v.size());
  };
  const Figures on_time = figures_of(ms[0]), ahead = figures_of(ms[1]);
  std::printf("remote_unseal after %d stored nonces, %d pairs interleaved:\n", kStored, pairs);
  const char* kinds[2] = {"on time    ", "100 s ahead"};
  for (int k = 0; k < 2; ++k) {
    const Figures f = k ? ahead : on_time;
    std::printf("  %s  median %7.3f ms (%.3f-%.3f)  written per envelope: median %.0f B, mean %.0f B\n", kinds[k],
                f.median, f.low, f.high, figures_of(bytes[k]).median, mean(bytes[k]));
  }
  std::printf("  ahead : on time %.2f (goal at most 2)\n", ahead.median / on_time.median);
  return true;
}

// Kilobytes of a /proc/PID file's field ("Pss:", "VmHWM:"), summed over
// every line that has it.
uint64_t proc_kb(pid_t pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string key;
  uint64_t sum = 0, value = 0;
  while (in >> key) {
    if (key == field && in >> value) sum += value;
  }
  return sum;
}

// A log of `count` records older than the window, in the one-line form the
// earlier versions wrote: sessions of 500 envelopes two seconds apart, an
// hour between sessions, the newest a day before `now`.
std::string stale_log(size_t count, int64_t now) {
  std::string text;
  text.reserve(count * 62);
  const int64_t span = static_cast<int64_t>(count) * 2'000 + static_cast<int64_t>(count / 500) * 3'600'000;
  const int64_t first = now - 86'400'000 - span;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  remote::Nonce n;
  for (size_t i = 0; i < count; ++i) {
    for (size_t k = 0; k < n.size(); k += 8) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      std::memcpy(n.data() + k, &state, 8);
    }
    text += R"({"n":")";
    remote::append_base64_public(text, n.data(), n.size());
    text += R"(","ts":)";
    text += std::to_string(first + static_cast<int64_t>(i) * 2'000 + static_cast<int64_t>(i / 500) * 3'600'000);
    text += "}\n";
  }
  return text;
}

// Starts the harness on `home` `starts` times with each log, alternating.
bool start_case(const fs::path& home, int starts) {
  constexpr size_t kStale = 1'000'000;
  zk_test::IpcClient::Options o;
  o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}};
  o.keep_events = false;
  const fs::path log = home / ".local/share/com.zeb-works.korvane/remote" / remote::kSeenLogFile;
  remote_test::Phone phone;
  remote::Key mac{};
  {
    zk_test::IpcClient ipc(o);
    mac = *remote::decode_key(ipc.call("remote_identity")["ok"]["macPub"].get<std::string>());
    std::string code = ipc.call("remote_pair_begin")["ok"]["code"];
    Json paired = ipc.call("remote_unseal", {{"data", phone.seal({{"kind", "pair"}, {"code", code}, {"ts", wall_ms()}}, mac).dump()}});
    if (!paired.contains("ok")) {
      std::fprintf(stderr, "pairing failed: %s\n", paired.dump().c_str());
      return false;
    }
  }
  const std::string big = stale_log(kStale, wall_ms());
  struct Kind {
    const char* name;
    const std::string* text;
    std::vector<double> ms, uss_kb, pss_kb, hwm_kb;
    uintmax_t bytes_after = 0;
  };
  const std::string empty;
  Kind kinds[2] = {{"empty log", &empty, {}, {}, {}, {}}, {"1 M stale records", &big, {}, {}, {}, {}}};
  int serial = 0;
  for (int i = 0; i < starts; ++i) {
    for (int k = 0; k < 2; ++k) {
      Kind& kind = kinds[(i + k) % 2];
      {
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        out << *kind.text;
      }
      zk_test::IpcClient ipc(o);
      Json payload{{"kind", "cmd"}, {"cmd", "tabs"}, {"id", std::to_string(++serial)}, {"args", Json::object()},
                   {"ts", wall_ms()}};
      const std::string data = phone.seal(payload, mac).dump();
      auto t0 = Clock::now();
      Json r = ipc.call("remote_unseal", {{"data", data}});
      const double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!r.contains("ok")) {
        std::fprintf(stderr, "first unseal failed: %s\n", r.dump().c_str());
        return false;
      }
      kind.ms.push_back(d);
      const uint64_t private_kb = proc_kb(ipc.pid(), "smaps_rollup", "Private_Clean:") +
                                  proc_kb(ipc.pid(), "smaps_rollup", "Private_Dirty:");
      kind.uss_kb.push_back(double(private_kb));
      kind.pss_kb.push_back(double(proc_kb(ipc.pid(), "smaps_rollup", "Pss:")));
      kind.hwm_kb.push_back(double(proc_kb(ipc.pid(), "status", "VmHWM:")));
      ipc.shutdown();
      kind.bytes_after = fs::file_size(log);
    }
  }
  std::printf("first remote_unseal after a start, %d starts each (log of %zu B before each stale start):\n", starts,
              big.size());
  for (const Kind& kind : kinds) {
    const Figures f = figures_of(kind.ms);
    std::printf("  %-17s  median %8.3f ms (%.3f-%.3f)  USS %.1f MB  PSS %.1f MB  peak RSS %.1f MB  log after %ju B\n",
                kind.name, f.median, f.low, f.high, figures_of(kind.uss_kb).median / 1024,
                figures_of(kind.pss_kb).median / 1024, figures_of(kind.hwm_kb).median / 1024, kind.bytes_after);
  }
  return true;
}

template <class Run>
Figures measure(int rounds, Run run) {
  std::vector<double> ms;
  for (int i = 0; i < rounds + 2; ++i) {
    auto t0 = Clock::now();
    if (!run()) return {-1, -1, -1};
    double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i >= 2) ms.push_back(d);  // the first calls warm caches
  }
  return figures_of(std::move(ms));
}

}  // namespace

int main(int argc, char** argv) {
  // The in-process figure is taken with the allocator set as the
  // application sets it.
  fw::tune_allocator();
  int rounds = argc > 1 ? atoi(argv[1]) : 31;
  int starts = argc > 2 ? atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path home = mkdtemp(tmpl);
  int status = 0;
  {
    zk_test::IpcClient::Options o;
    o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}};
    o.keep_events = false;
    zk_test::IpcClient ipc(std::move(o));
    remote_test::Phone phone;
    auto mac = remote::decode_key(ipc.call("remote_identity")["ok"]["macPub"].get<std::string>());
    std::string code = ipc.call("remote_pair_begin")["ok"]["code"];
    Json paired = ipc.call("remote_unseal", {{"data", phone.seal({{"kind", "pair"}, {"code", code}, {"ts", wall_ms()}}, *mac).dump()}});
    if (!paired.contains("ok")) {
      std::fprintf(stderr, "pairing failed: %s\n", paired.dump().c_str());
      status = 1;
    } else {
      const std::string device = paired["ok"]["deviceId"];
      auto core = remote::Core::load_or_create(home / ".local/share/com.zeb-works.korvane/remote");
      for (size_t size : {size_t(1024), size_t(400 * 1024)}) {
        const Json payload = payload_of(size);
        auto harness = measure(rounds, [&] {
          Json r = ipc.call("remote_seal", {{"deviceId", device}, {"payload", payload}});
          if (!r.contains("ok")) std::fprintf(stderr, "seal failed: %s\n", r.dump().c_str());
          return r.contains("ok");
        });
        auto direct = measure(rounds, [&] { return remote::seal(*core, device, payload, wall_ms()).ok(); });
        if (harness.median < 0 || direct.median < 0) status = 1;
        std::printf("remote_seal %6zu B  harness median %7.3f ms (%.3f-%.3f)  in process median %7.3f ms (%.3f-%.3f)\n",
                    size, harness.median, harness.low, harness.high, direct.median, direct.low, direct.high);
      }
      if (!unseal_case(ipc, phone, *mac, 10 * rounds)) status = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  char start_tmpl[] = "/tmp/zk.XXXXXX";
  fs::path start_home = mkdtemp(start_tmpl);
  if (!start_case(start_home, starts)) status = 1;
  fs::remove_all(start_home, ec);
  return status;
}
