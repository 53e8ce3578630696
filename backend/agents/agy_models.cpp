/*
 * Asks the `agy` command for its models and turns the printed text into id and label pairs. load()
 * ties it together: it answers from CACHE while the entry is young, else calls run_models, hands
 * the text to parse and stores a non-empty result. The lock is held for the lookup and for the
 * store but not during the run, so callers that miss at the same moment each start a process.
 */
#include "agents/agy_models.h"

#include <cstdlib>
#include <map>

#include "agents/transcript_text.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"
#include "terminal/display_text.h"

namespace agy_models {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCacheAge = std::chrono::seconds(600);

struct Cached {
  Clock::time_point loaded;
  std::vector<AgyModel> models;
};

fw::Mutex<std::optional<Cached>> CACHE;

std::function<Clock::time_point()>& clock_fn() {
  static std::function<Clock::time_point()> f = [] { return Clock::now(); };
  return f;
}

std::chrono::milliseconds& limit_value() {
  static std::chrono::milliseconds limit = std::chrono::seconds(10);
  return limit;
}

// Keeps headings and other prose out of the list: "a-1.5" passes, while "A1", "-a" and the single
// letter "a" do not.
bool valid_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 64) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id[0])) return false;
  for (char c : id)
    if (!lower_or_digit(c) && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

fw::Json to_json(const AgyModel& m) {
  fw::Json j = fw::Json::object();
  j["id"] = m.id;
  j["label"] = m.label;
  return j;
}

std::vector<AgyModel> parse(std::string_view text) {
  std::vector<AgyModel> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // For a last line without a line feed this lands one past the end, which stops the loop: 4
    // bytes of text give end 4 and pos 5.
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string id(transcript::trim(line.substr(0, tab)));
    if (!valid_id(id)) continue;
    bool seen = false;
    for (const auto& m : out) seen = seen || m.id == id;
    if (seen) continue;
    std::string label = terminal::drop_controls(transcript::trim(line.substr(tab + 1)), 80);
    // Must come before the push_back below, which moves id away.
    if (label.empty()) label = id;
    out.push_back({std::move(id), std::move(label)});
  }
  return out;
}

std::optional<std::string> run_models(std::chrono::milliseconds limit) {
  std::map<std::string, std::string> env;
  std::string path = env_path::user_path();
  env["PATH"] = path;
  if (const char* home = std::getenv("HOME")) env["HOME"] = home;
  platform::Command cmd;
  cmd.program = "agy";
  cmd.args = {"models"};
  cmd.env = platform::Environment::only(std::move(env));
  cmd.search_path = path;
  platform::RunOptions opts;
  opts.err.capture = false;
  opts.deadline = limit;
  opts.grace = std::chrono::milliseconds(0);
  opts.kind = "agy models";
  auto r = platform::run(cmd, opts);
  if (!r || !r->success()) return std::nullopt;
  // Output that is not UTF-8 counts as a run without text, so parse finds no models and load
  // stores nothing.
  if (!text::is_utf8(r->out)) return std::string();
  return std::move(r->out);
}

std::vector<AgyModel> load() {
  {
    auto cache = CACHE.lock();
    // The first test is for the lock, the second for an entry; a failed lock is treated as a miss.
    if (cache && cache.value()->has_value()) {
      const Cached& c = **cache.value();
      if (clock_fn()() - c.loaded < kCacheAge) return c.models;
    }
  }
  auto text = run_models(limit_value());
  if (!text) return {};
  auto models = parse(*text);
  // An empty result is not stored, so the next call runs the command again instead of waiting out
  // the cache age.
  if (!models.empty()) {
    auto cache = CACHE.lock();
    // The clock is read after the run, so the time the command took does not count towards the
    // entry's age.
    if (cache) *cache.value() = Cached{clock_fn()(), models};
  }
  return models;
}

#ifdef ZK_TEST_BUILD
void set_test_clock(std::function<Clock::time_point()> clock) { clock_fn() = std::move(clock); }
void set_test_limit(std::chrono::milliseconds limit) { limit_value() = limit; }
void clear_cache() { *CACHE.lock_ignore_poison() = std::nullopt; }
#endif

}  // namespace agy_models
