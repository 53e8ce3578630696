/*
 * Keeps the page's layout text in one file under the application data directory. Saving goes
 * through write_atomic, which checks size and JSON syntax before it touches the disk; loading
 * checks size and UTF-8 and returns the text as a JSON string, not as a parsed object. Both
 * commands find the file through path.
 */
#include "shell/layout_store.h"

#include <optional>
#include <system_error>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/json.h"
#include "framework/command.h"
#include "terminal/term_meta_text.h"

namespace layout_store {

fw::Status write_atomic(const std::filesystem::path& target, std::string_view text) {
  if (text.size() > kMaxBytes) return fw::err("layout too large");
  try {
    // The parsed value is dropped: parsing serves to throw on bad syntax, and the caller's own
    // bytes are what gets written.
    [[maybe_unused]] auto parsed = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fw::err(std::string("not json: ") + e.what());
  }
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fw::err(ec.message());
  }
  return fw::atomic_write(target, text, 0600);
}

std::optional<std::filesystem::path> path(fw::App&) {
  auto dir = fw::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

void register_commands() {
  using namespace run::rows;
  run::define({"layout_save", Sync, {req("body", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    std::string body = c.str("body");
    auto p = path(c.app);
    if (!p) return fw::err("no app data dir");
    ZK_TRY(write_atomic(*p, body));
    return fw::Json();
  });
  run::define({"layout_load", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto p = path(c.app);
    // An unknown data directory fails a save but loads as null, the same answer as for a file that
    // cannot be read.
    if (!p) return fw::Json();
    // A file grown past the limit by something else loads as nothing, like
    // any other unreadable file.
    auto text = fw::read_file(*p, kMaxBytes);
    if (!text || !term_meta::is_utf8(*text)) return fw::Json();
    return fw::Json(std::move(*text));
  });
}

}  // namespace layout_store
