// The speech command: a line of at most 60 characters becomes MP3 audio in the
// panel's voice. Repeated lines come from a disk cache for free; a miss takes
// the single synthesis permit, then checks the key, the plan's remaining
// allowance and the daily budget before the service is asked.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "dots/dot_voice.h"
#include "framework/clock.h"
#include "framework/command.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "framework/text.h"
#include "platform/keychain_lookup.h"
#include "terminal/session_base64.h"

namespace dot_voice {
namespace {

constexpr const char* kKeyService = "elevenlabs-api";
constexpr std::chrono::seconds kPlanInterval{600};

// Filled by the first key found; an absent key is asked for again each time.
std::mutex KEY;
std::optional<std::string> g_key;

struct Plan {
  std::optional<Subscription> subscription;
  std::optional<std::chrono::steady_clock::time_point> checked_at;
};
std::mutex PLAN;
Plan g_plan;

// One permit: a second synthesis does not wait, it is told "busy".
std::atomic<bool> SYNTHESIS{false};

struct Permit {
  bool held = false;
  static Permit try_take() {
    bool expected = false;
    Permit p;
    p.held = SYNTHESIS.compare_exchange_strong(expected, true);
    return p;
  }
  Permit() = default;
  Permit(Permit&& o) noexcept : held(o.held) { o.held = false; }
  ~Permit() {
    if (held) SYNTHESIS.store(false);
  }
};

// ---- clocks and faults a test build may move --------------------------------
std::atomic<int64_t> g_fixed_unix{-1};
std::atomic<int64_t> g_mono_offset_ms{0};
std::atomic<bool> g_cache_write_fails{false};
std::atomic<int64_t> g_key_deadline_ms{platform::keychain::kDefaultDeadline.count()};

int64_t unix_now() {
  if (int64_t f = g_fixed_unix.load(); f >= 0) return f;
  return static_cast<int64_t>(fw::unix_seconds());
}
std::chrono::steady_clock::time_point mono_now() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_mono_offset_ms.load());
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

Res<std::string> read_key() {
  std::lock_guard lock(KEY);
  if (g_key) return *g_key;
  // The look-up's own deadline ends a keyring that never answers, so the
  // permit this call holds is never kept by a stuck prompt.
  auto out = keychain_lookup::find_password(kKeyService, std::chrono::milliseconds(g_key_deadline_ms.load()));
  if (out.status != 0) return fw::err("no_key");
  if (!text::is_utf8(out.output)) return fw::err("no_key");
  auto pw = out.password();
  if (!pw || pw->empty()) return fw::err("no_key");
  g_key = *pw;
  return *g_key;
}

// A quarter of the period's allowance must be left. The reading is renewed at
// most every 600 s; a failed renewal keeps the old reading (or none).
Status plan_check(const std::string& key) {
  bool ask = false;
  {
    std::lock_guard lock(PLAN);
    const auto now = mono_now();
    if (!g_plan.checked_at || now - *g_plan.checked_at >= kPlanInterval) {
      g_plan.checked_at = now;
      ask = true;
    }
  }
  if (ask) {
    auto s = fetch_subscription(key);
    if (s) {
      std::lock_guard lock(PLAN);
      g_plan.subscription = *s;
    }
  }
  std::lock_guard lock(PLAN);
  if (!g_plan.subscription) return {};
  const uint64_t l = g_plan.subscription->character_limit, c = g_plan.subscription->character_count;
  if (l == 0) return fw::err("plan_low");
  const uint64_t r = c >= l ? 0 : l - c;
  // 4 * r < l without overflow: r < l / 4 rounded up.
  if (r < l / 4 + (l % 4 != 0 ? 1 : 0)) return fw::err("plan_low");
  return {};
}

Status write_usage(const fs::path& path, const Usage& u) {
  fw::Json j = fw::Json::object();
  j["day"] = u.day;
  j["chars"] = u.chars;
  return atomic_write(path, j.dump());
}

struct CacheEntry {
  fs::path path;
  uint64_t size = 0;
  struct timespec mtime {};
};

}  // namespace

std::string normalize_text(std::string_view input) {
  std::string out;
  std::string word;
  for (char32_t c : text::decode_lossy(input)) {
    if (is_white(c)) {
      if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
      }
      continue;
    }
    if (is_control(c)) continue;  // leaves no gap: the letters around it join
    text::append_utf8(word, c);
  }
  if (!word.empty()) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

size_t char_count(std::string_view t) {
  size_t n = 0;
  for (char c : t)
    if (!text::is_continuation(c)) ++n;
  return n;
}

std::string cache_file_name(std::string_view voice_id, std::string_view text) {
  return sha256_hex(std::string(voice_id) + "|" + kModel + "|" + std::string(text)) + ".mp3";
}

uint64_t budget_day(int64_t unix_seconds) {
  if (unix_seconds < 0) return 0;
  const uint64_t s = static_cast<uint64_t>(unix_seconds);
  const uint64_t shifted = s > UINT64_MAX - 32'400 ? UINT64_MAX : s + 32'400;
  return shifted / 86'400;
}

Res<Usage> read_usage(const fs::path& path) {
  auto j = read_json(path, fw::Json::object({{"day", uint64_t{0}}, {"chars", uint64_t{0}}}));
  if (!j) return j.failure();
  if (!j->is_object()) return fw::err("storage_invalid");
  auto d = j->find("day");
  auto c = j->find("chars");
  if (d == j->end() || c == j->end() || !d->is_number_unsigned() || !c->is_number_unsigned())
    return fw::err("storage_invalid");
  return Usage{d->get<uint64_t>(), c->get<uint64_t>()};
}

Status reserve_chars(const fs::path& path, uint64_t today, uint64_t n) {
  auto u = read_usage(path);
  if (!u) return u.failure();
  const uint64_t used = u->day == today ? u->chars : 0;
  const uint64_t left = used > kDailyCap ? 0 : kDailyCap - used;
  if (left < n) return fw::err("daily_cap");
  return write_usage(path, Usage{today, used + n});
}

void refund_chars(const fs::path& path, uint64_t today, uint64_t n) {
  auto u = read_usage(path);
  if (!u) return;
  Usage next = *u;
  if (u->day == today) next.chars = u->chars > n ? u->chars - n : 0;
  (void)write_usage(path, next);
}

Res<std::optional<std::string>> cached(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fw::err("storage_read");
  }
  if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kAudioCap) return std::optional<std::string>();
  auto bytes = fw::read_file(path, kAudioCap + 1);
  if (!bytes) return fw::err("storage_read");
  return std::optional<std::string>(std::move(*bytes));
}

Status save_cached(const fs::path& file, std::string_view audio, const fs::path& data_dir) {
  if (g_cache_write_fails.load()) return fw::err("storage_write");
  if (auto w = atomic_write(file, audio); !w) return w;
  const fs::path dir = data_dir / "dot-voice-cache";
  std::vector<CacheEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fw::err("storage_read");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fw::err("storage_read");
    const fs::path p = it->path();
    if (p.extension() != ".mp3") continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return fw::err("storage_read");
    if (!S_ISREG(st.st_mode)) continue;  // links are neither followed nor counted
    entries.push_back({p, static_cast<uint64_t>(st.st_size), st.st_mtim});
  }
  if (ec) return fw::err("storage_read");
  std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
    return a.path < b.path;
  });
  uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  for (const auto& e : entries) {
    if (total <= kCacheLimit) break;
    if (::unlink(e.path.c_str()) != 0) return fw::err("storage_write");
    total = total > e.size ? total - e.size : 0;
  }
  return {};
}

Res<std::string> speak(std::string_view panel_id, std::string_view raw_text) {
  if (auto ok = panel_ok(panel_id); !ok) return ok.failure();
  const std::string line = normalize_text(raw_text);
  if (line.empty()) return fw::err("empty_text");
  const size_t n = char_count(line);
  if (n > kMaxTextChars) return fw::err("text_too_long");
  auto data_dir = root();
  if (!data_dir) return data_dir.failure();
  auto voice = resolve_voice(*data_dir, panel_id);
  if (!voice) return voice.failure();
  const fs::path file = *data_dir / "dot-voice-cache" / cache_file_name(*voice, line);

  auto hit = io<std::optional<std::string>>([&] { return cached(file); });
  if (!hit) return hit.failure();
  if (*hit) return terminal::base64_encode(**hit);

  Permit permit = Permit::try_take();
  if (!permit.held) return fw::err("busy");
  hit = io<std::optional<std::string>>([&] { return cached(file); });
  if (!hit) return hit.failure();
  if (*hit) return terminal::base64_encode(**hit);

  auto key = io<std::string>([] { return read_key(); });
  if (!key) return key.failure();
  if (auto p = io<bool>([&]() -> Res<bool> {
        if (auto s = plan_check(*key); !s) return s.failure();
        return true;
      });
      !p)
    return p.failure();

  const uint64_t today = budget_day(unix_now());
  const fs::path usage = *data_dir / "dot-voice-usage.json";
  if (auto r = io<bool>([&]() -> Res<bool> {
        if (auto s = reserve_chars(usage, today, n); !s) return s.failure();
        return true;
      });
      !r)
    return r.failure();

  auto audio = synthesize(*key, *voice, line);
  if (!audio) {
    // Only a refusal by the service is given back: after a broken exchange
    // the service may still have charged the line.
    if (audio.error().rfind("http_", 0) == 0) (void)io<bool>([&]() -> Res<bool> {
        refund_chars(usage, today, n);
        return true;
      });
    return audio.failure();
  }
  {
    std::lock_guard lock(PLAN);
    if (g_plan.subscription) {
      uint64_t& c = g_plan.subscription->character_count;
      c = c > UINT64_MAX - n ? UINT64_MAX : c + n;
    }
  }
  std::string encoded = terminal::base64_encode(*audio);
  // The audio is paid for: a cache that cannot be written costs the next
  // hearing of this line, not this one.
  auto saved = io<bool>([&]() -> Res<bool> {
    if (auto s = save_cached(file, *audio, *data_dir); !s) return s.failure();
    return true;
  });
  if (!saved) zlog::warn("dots", "voice cache not updated: {}", saved.error());
  return encoded;
}

void register_commands() {
  using namespace run::rows;
  run::define({"dot_voice_list", Blocking, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto d = root();
    if (!d) return d.failure();
    return voice_list(*d);
  });
  run::define({"dot_voice_set", Blocking, {req("panelId", T::String), opt("voiceId", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto d = root();
    if (!d) return d.failure();
    ZK_TRY(voice_set(*d, c.str("panelId"), c.opt_str("voiceId")));
    return fw::Json();
  });
  run::define({"dot_speak", Blocking, {req("panelId", T::String), req("text", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto r = speak(c.str("panelId"), c.str("text"));
    if (!r) return r.failure();
    return fw::Json(*r);
  });
#ifdef ZK_TEST_BUILD
  // Test builds only: the wall clock fixed at a Unix time, the monotonic
  // clock moved ahead, the cache write made to fail, the key look-up's
  // deadline, and the remembered key and plan reading forgotten.
  run::register_test_command(
      {"zk_test_dot_voice",
       run::RunMode::Sync,
       {{"nowSecs", run::ArgType::U64, true},
        {"advanceMonoMs", run::ArgType::U64, true},
        {"cacheWriteFails", run::ArgType::Bool, true},
        {"keyDeadlineMs", run::ArgType::U64, true},
        {"forget", run::ArgType::Bool, true}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        if (auto v = c.opt_u64("nowSecs")) g_fixed_unix = static_cast<int64_t>(*v);
        if (auto v = c.opt_u64("advanceMonoMs")) g_mono_offset_ms += static_cast<int64_t>(*v);
        if (auto v = c.opt_bool("cacheWriteFails")) g_cache_write_fails = *v;
        if (auto v = c.opt_u64("keyDeadlineMs")) g_key_deadline_ms = static_cast<int64_t>(*v);
        if (c.opt_bool("forget").value_or(false)) {
          {
            std::lock_guard k(KEY);
            g_key.reset();
          }
          std::lock_guard p(PLAN);
          g_plan = Plan{};
        }
        return fw::Json();
      });
#endif
}

}  // namespace dot_voice
