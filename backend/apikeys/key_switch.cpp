/*
 * Switches an Anthropic key on or off at the provider, keeps the cached status in step, and sums
 * up the two admin keys. key_set_status drives the switch: it refuses unsuitable requests first,
 * finds the key in a view built from the cache, posts the change, writes an audit line for success
 * or failure, and only after success updates the cache and builds a new view. The refresh lock
 * covers everything from the cache lookup on, while the files lock is held only around the two
 * cache passes and not during the request.
 */
#include "apikeys/key_switch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace api_cost {
namespace {

std::string two(unsigned v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Tabs separate the fields of an audit line and a newline ends it, so one inside a name would
// split the record.
std::string clean_field(std::string_view text) {
  std::string t(text);
  for (char& ch : t)
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  return safe_alias(t);
}

}  // namespace

// Returns copies, so the result stays usable after the view is gone; key_set_status passes a
// temporary one. monthUsd is the figure of the service, not that of its Anthropic cell.
std::optional<FoundKey> find_key(const View& view, std::string_view key_id) {
  for (const auto& s : view.services) {
    if (!s.anthropic) continue;
    for (const auto& k : s.anthropic->keys)
      if (k.id == key_id) return FoundKey{k, s.slug, s.monthUsd};
  }
  return std::nullopt;
}

ApiStatus anthropic_set_status(const Client& c, std::string_view admin_key, std::string_view key_id, bool active) {
  // The id becomes part of the URL path below, so anything that is not a plain identifier is
  // refused before a request is made.
  if (!is_ident(key_id)) return ApiErr{ApiErr::Kind::ResponseInvalid};
  const std::string status = active ? "active" : "inactive";
  fw::Json body = fw::Json::object();
  body["status"] = status;
  const std::string url = build_url(providers::base_url(Provider::Anthropic),
                                    std::string(providers::kAnthropicApiKeyPrefix) + std::string(key_id), {});
  auto r = send_json(c, "POST", url, admin_key, false, body.dump());
  if (!r) return r.error();
  if (!r->is_object()) return ApiErr{ApiErr::Kind::ResponseInvalid};
  auto it = r->find("status");
  if (it == r->end() || !it->is_string() || it->get<std::string>() != status)
    return ApiErr{ApiErr::Kind::ResponseInvalid};
  return std::nullopt;
}

void set_cached_status(std::vector<Scope>& scopes, std::string_view key_id, const std::string& status) {
  for (auto& s : scopes)
    for (auto& k : s.keys)
      if (k.id == key_id) k.status = status;
}

std::string audit_line(uint64_t now, std::string_view who, std::string_view alias, std::string_view action) {
  // Seconds since midnight UTC: 80,000 gives 22 hours, 13 minutes and 20 seconds, written
  // 22:13:20.
  const uint64_t secs = now % 86'400;
  std::string act;
  for (char ch : action) {
    if (act.size() >= 40) break;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_') act += ch;
  }
  return day_str(day_of(now)) + "T" + two(static_cast<unsigned>(secs / 3600)) + ":" +
         two(static_cast<unsigned>(secs / 60 % 60)) + ":" + two(static_cast<unsigned>(secs % 60)) + "Z\t" +
         clean_field(who) + "\t" + clean_field(alias) + "\t" + act + "\n";
}

void append_audit(const std::filesystem::path& dir, const std::string& line) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  const auto path = dir / kAuditFile;
  // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail if
  // the log's name is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // The mode given to open applies only when the file is created, so an existing log is set to
  // 0600 here. If that fails, nothing is written.
  if (::fchmod(fd, 0600) == 0) {
    size_t done = 0;
    // write may accept only part of the line, so the loop goes on from where it stopped.
    while (done < line.size()) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

std::vector<AdminStatus> admin_status(ApiCostState& state) {
  auto view = current_view(state);
  if (!view) return {};
  std::vector<AdminStatus> out;
  for (const char* id : {"anthropic", "openai"}) {
    AdminStatus a;
    a.provider = id;
    // Stays in place, with no error or last success, when the view has no row for this provider.
    a.state = "notConnected";
    for (const auto& p : view->providers)
      if (p.id == id) {
        a.state = p.state;
        a.error = p.error;
        a.lastSuccess = p.lastSuccess;
        break;
      }
    const bool anthropic = a.provider == "anthropic";
    for (const auto& s : view->services) {
      const auto& cell = anthropic ? s.anthropic : s.openai;
      if (cell) a.monthUsd += cell->monthUsd;
    }
    // The month's total is the provider's cell in each service plus its unassigned rows; without
    // the latter the sum would come out too low.
    for (const auto& u : view->unassigned)
      if (u.provider == id) a.monthUsd += u.monthUsd;
    out.push_back(std::move(a));
  }
  return out;
}

fw::Result<View> key_set_status(ApiCostState& state, const std::string& provider, const std::string& key_id,
                                bool active, bool confirmed) {
  auto fail = [](const std::string& code) { return fw::err(fw::ErrorKind::InvalidArgument, code); };
  if (provider != "anthropic") return fail("openai_no_disable");
  if (!confirmed) return fail("not_confirmed");
  if (!is_ident(key_id)) return fail(ApiErr{ApiErr::Kind::ResponseInvalid}.code());

  // Held until the function returns, so two switches on the same state cannot interleave between
  // reading the cache and saving it.
  std::lock_guard refresh(state.refresh);
  auto dir = data_dir();
  if (!dir) return fail(dir.error().code());
  const uint64_t now = now_secs();
  std::optional<FoundKey> found;
  {
    auto held = state.files.lock();
    if (!held) return fail(kInternal.code());
    Cache cache = load_cache(*dir);
    auto settings = load_settings(*dir);
    if (!settings) return fail(settings.error().code());
    found = find_key(build_view(cache, *settings, now), key_id);
  }
  if (!found) return fail("unknown_key");
  auto admin = read_key(Provider::Anthropic);
  if (!admin) return fail(admin.error().code());
  auto c = client();
  if (!c) return fail(c.error().code());

  ApiStatus outcome = anthropic_set_status(*c, *admin, key_id, active);
  if (outcome && outcome->kind == ApiErr::Kind::Auth) forget_key(Provider::Anthropic);
  std::string action = active ? "enable" : "disable";
  if (outcome) action += "_failed";
  // Logged before the outcome is returned, so a refused change still leaves a line such as
  // "disable_failed". Requests turned away earlier leave none.
  append_audit(*dir, audit_line(now, provider, found->key.alias, action));
  if (outcome) return fail(outcome->code());

  {
    // The provider has already made the change by now, so an error from here on does not mean that
    // the key kept its old status.
    auto held = state.files.lock();
    if (!held) return fail(kInternal.code());
    // Loaded again because the files lock was released during the request; saving the earlier copy
    // could undo what another holder of the lock wrote meanwhile.
    Cache cache = load_cache(*dir);
    set_cached_status(cache.anthropic.scopes, key_id, active ? "active" : "inactive");
    if (auto st = save_cache(*dir, cache)) return fail(st->code());
  }
  auto view = current_view(state);
  if (!view) return fail(view.error().code());
  return std::move(*view);
}

}  // namespace api_cost
