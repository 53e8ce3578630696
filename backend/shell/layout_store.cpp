#include "shell/layout_store.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/json.h"
#include "shell/dispatch.h"
#include "framework/origin_guard.h"
#include "terminal/term_meta_text.h"

namespace layout_store {
namespace {

// The writer's pid in a temporary file name ".<name>.tmp.<pid>.<n>.<random>"
// as fw::atomic_write makes them; nothing for any other name.
std::optional<pid_t> writer_pid(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::string_view digits = name.substr(0, name.find('.'));
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// fw::atomic_write removes leftovers older than an hour, since a young one
// may belong to a writer still filling it. One whose writer process is gone
// can never be finished, so it goes at once, whatever its age.
void remove_temps_of_dead_writers(const std::filesystem::path& target) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  const std::string prefix = "." + target.filename().string() + ".tmp.";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    auto pid = writer_pid(it->path().filename().native(), prefix);
    if (!pid || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code gone;
    std::filesystem::remove(it->path(), gone);
  }
}

}  // namespace

fw::Status write_atomic(const std::filesystem::path& target, std::string_view text) {
  if (text.size() > kMaxBytes) return fw::err("layout too large");
  try {
    [[maybe_unused]] auto parsed = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fw::err(std::string("not json: ") + e.what());
  }
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fw::err(ec.message());
  }
  remove_temps_of_dead_writers(target);
  return fw::atomic_write(target, text, 0600);
}

std::optional<std::filesystem::path> path(fw::App&) {
  auto dir = fw::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

void register_commands() {
  run::register_body("layout_save", [](run::Call& c) -> fw::Result<fw::Json> {
    std::string body = c.str("body");
    ZK_TRY(terminal::assert_local(*c.webview));
    auto p = path(c.app);
    if (!p) return fw::err("no app data dir");
    ZK_TRY(write_atomic(*p, body));
    return fw::Json();
  });
  run::register_body("layout_load", [](run::Call& c) -> fw::Result<fw::Json> {
    ZK_TRY(terminal::assert_local(*c.webview));
    auto p = path(c.app);
    if (!p) return fw::Json();
    // A file grown past the limit by something else loads as nothing, like
    // any other unreadable file.
    auto text = fw::read_file(*p, kMaxBytes);
    if (!text || !term_meta::is_utf8(*text)) return fw::Json();
    return fw::Json(std::move(*text));
  });
}

}  // namespace layout_store
