#include "platform/login_path.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "framework/log.h"
#include "framework/text.h"
#include "platform/process.h"

namespace env_path {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::env_path";
constexpr std::chrono::seconds kProbeDeadline{5};
// An interactive shell ignores SIGTERM, so the grace mostly serves what its
// profile started; keep it short, since the first PATH request waits on it.
constexpr std::chrono::milliseconds kProbeGrace{1000};
// The marker comes last, so the tail of the output is what counts; a profile
// printing more than this before it only costs the dropped bytes.
constexpr size_t kProbeOutputCap = 1 << 20;
constexpr const char* kProbeCommand = "printf '\\0%s' \"$PATH\"";
constexpr const char* kCleanPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Unicode White_Space, as trimmed from both ends of the probe's answer.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode(const std::string& s) {
  const std::u32string chars = text::decode_lossy(s);
  size_t begin = 0, end = chars.size();
  while (begin < end && is_space(chars[begin])) ++begin;
  while (end > begin && is_space(chars[end - 1])) --end;
  std::string out;
  for (size_t i = begin; i < end; ++i) text::append_utf8(out, chars[i]);
  return out;
}

std::vector<std::string_view> split_colon(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  for (;;) {
    size_t end = s.find(':', pos);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(pos));
      return parts;
    }
    parts.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::string join_colon(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ':';
    out += parts[i];
  }
  return out;
}

bool is_dir(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// Filled once, never freed: a warm-up thread may still be writing it when the
// process exits, so it must not be destroyed at exit. `g_base` is set once
// the probe has answered, so callers that must not wait can look first.
std::atomic<const std::string*> g_base{nullptr};

const std::string& cached_base() {
  static std::once_flag once;
  std::call_once(once, [] { g_base.store(new std::string(detail::compute_base_path()), std::memory_order_release); });
  return *g_base.load(std::memory_order_acquire);
}

}  // namespace

std::string login_shell() {
  if (auto shell = env_text("SHELL"); shell && !shell->empty()) return *shell;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] != '\0')
    return found->pw_shell;
  return "/bin/sh";
}

std::optional<std::string> login_shell_path_with(bool clean) {
  const std::string shell = login_shell();
  platform::Command cmd;
  cmd.program = shell;
  cmd.args = {"-lic", kProbeCommand};
  // Its own session: an interactive shell without a controlling terminal
  // cannot stop itself on job control (SIGTTOU) while we wait for it.
  cmd.new_session = true;
  if (clean) {
    cmd.env.inherit = false;
    cmd.env.set["PATH"] = kCleanPath;
    for (const char* name : {"HOME", "USER", "LOGNAME", "SHELL", "LANG"})
      if (auto v = env_text(name)) cmd.env.set[name] = *v;
  }
  // The profile runs as it does in a tab, whose locale is a UTF-8 one; a
  // folder name beyond ASCII then reads the same in both.
  cmd.env.utf8_locale = true;

  platform::RunOptions opts;
  opts.kind = "login shell PATH probe";
  opts.deadline = kProbeDeadline;
  opts.grace = kProbeGrace;
  opts.out.cap = kProbeOutputCap;
  opts.out.keep_tail = true;
  opts.err.capture = false;

  auto r = platform::run(cmd, opts);
  if (!r) {
    zlog::warn(kTarget, "login shell PATH probe could not start ({}): {}", shell, r.error());
    return std::nullopt;
  }
  if (!r->wait_error.empty()) {
    zlog::warn(kTarget, "login shell PATH probe wait failed: {}", r->wait_error);
    return std::nullopt;
  }
  if (r->timed_out) {
    zlog::warn(kTarget, "login shell PATH probe timed out after {}s; using fallback PATH", kProbeDeadline.count());
    return std::nullopt;
  }
  if (!r->status.success()) {
    std::string code = r->status.code ? fmt::format("Some({})", *r->status.code) : "None";
    zlog::warn(kTarget, "login shell PATH probe exited {}; using fallback PATH", code);
    return std::nullopt;
  }
  auto path = detail::parse_probe_output(r->out);
  if (!path) zlog::warn(kTarget, "login shell PATH probe produced no NUL marker; using fallback PATH");
  return path;
}

std::vector<std::string> managed_dirs() {
  auto home = env_text("HOME");
  if (!home) return {};
  std::vector<std::string> dirs;
  for (const char* sub : {"/.local/bin", "/.aikorvane/node/bin"}) {
    std::string dir = *home + sub;
    if (is_dir(dir)) dirs.push_back(std::move(dir));
  }
  return dirs;
}

bool is_system_dir(std::string_view dir) {
  return dir == "/bin" || dir == "/sbin" || dir.starts_with("/usr/") || dir == "/usr" || dir.starts_with("/snap/");
}

std::string merge_managed_dirs(std::string_view base, const std::vector<std::string>& dirs) {
  const auto pieces = split_colon(base);
  std::vector<std::string_view> missing;
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    const auto has = [&](const auto& list) { return std::find(list.begin(), list.end(), dir) != list.end(); };
    if (!has(pieces) && !has(missing)) missing.push_back(dir);
  }
  if (missing.empty()) return std::string(base);
  std::string add;
  for (auto dir : missing) {
    if (!add.empty()) add += ':';
    add += dir;
  }
  // Ahead of the first system folder, so that what the application installed
  // wins over an older copy there, while folders the profile put first stay
  // first.
  size_t at = 0;
  for (auto piece : pieces) {
    if (is_system_dir(piece)) return std::string(base.substr(0, at)) + add + ":" + std::string(base.substr(at));
    at += piece.size() + 1;
  }
  if (base.empty()) return add;
  return std::string(base) + ":" + add;
}

std::string user_path() { return merge_managed_dirs(cached_base(), managed_dirs()); }

std::optional<std::string> user_path_if_ready() {
  const std::string* base = g_base.load(std::memory_order_acquire);
  if (!base) return std::nullopt;
  return merge_managed_dirs(*base, managed_dirs());
}

void warm() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread([] { (void)cached_base(); }).detach(); });
}

std::string launcher_free_path() {
  static const std::string* const clean = new std::string(detail::compute_launcher_free_path());
  return *clean;
}

namespace detail {

std::optional<std::string> parse_probe_output(std::string_view out) {
  size_t nul = out.rfind('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string path = trim_unicode(text::lossy_utf8(out.substr(nul + 1)));
  if (path.empty()) return std::nullopt;
  return path;
}

std::string fallback_path() {
  const std::string home = env_text("HOME").value_or("");
  std::vector<std::string> parts = {home + "/.local/bin", home + "/.cargo/bin", "/opt/homebrew/bin",
                                    "/usr/local/bin"};
  std::error_code ec;
  std::filesystem::directory_iterator it(home + "/.nvm/versions/node", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto bin = it->path() / "bin";
    std::error_code dir_ec;
    if (std::filesystem::is_directory(bin, dir_ec)) parts.push_back(text::lossy_utf8(bin.string()));
  }
  if (auto path = env_text("PATH")) parts.push_back(*path);
  return join_colon(parts);
}

std::string compute_base_path() {
  auto path = login_shell_path_with(false);
  if (path && !path->empty()) return *path;
  return fallback_path();
}

std::string launcher_filter(std::string_view path) {
  std::vector<std::string> kept;
  for (auto piece : split_colon(path)) {
    while (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
    if (piece.empty() || piece.front() != '/') continue;
    const std::string slashed = std::string(piece) + "/";
    if (slashed.find("/.codex/tmp/") != std::string::npos || slashed.find("/codex-runtimes/") != std::string::npos)
      continue;
    bool temporary = false;
    for (std::string_view prefix : {"/var/folders/", "/private/var/folders/", "/private/tmp/", "/tmp/"})
      temporary = temporary || slashed.starts_with(prefix);
    if (temporary) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k == piece;
    if (!seen) kept.emplace_back(piece);
  }
  return join_colon(kept);
}

std::string compute_launcher_free_path() {
  auto clean = login_shell_path_with(true);
  std::string base = clean && !clean->empty() ? *clean : user_path();
  return launcher_filter(merge_managed_dirs(base, managed_dirs()));
}

}  // namespace detail

}  // namespace env_path
