// Logging facade: levels and a target per module (the module's path, for
// example "zeb_korvane_desktop_lib::crash_guard"). Until `zlog::install` runs
// no level is enabled and every call is a no-op.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <fmt/format.h>

namespace zlog {

enum class Level { Trace = 0, Debug, Info, Warn, Error, Off };

struct Settings {
  Level level = Level::Info;
  // Targets (prefix match) with their own minimum level, e.g. the window and
  // web-view libraries at Warn.
  std::vector<std::pair<std::string, Level>> target_levels;
  std::filesystem::path log_dir;       // empty: standard output only
  std::string file_name = "zeb-korvane.log";
  size_t rotate_bytes = 5'000'000;
  size_t keep_files = 3;
  bool to_stdout = true;
};

// Installs the logger (once; later calls replace the settings).
void install(const Settings& settings);
// Removes the logger; every level is disabled again (tests).
void uninstall();
// True when at least one level is enabled (a logger is installed and not Off).
bool any_enabled();
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
// Flushes buffered records to the file (tests, exit, crash hooks). Records
// at Warn or above are flushed as they are written, the others within
// kFlushEveryMs.
void flush();
inline constexpr int kFlushEveryMs = 1000;

// Test hook: every record written is also handed to this sink.
using Sink = void (*)(Level, std::string_view target, std::string_view message);
void set_test_sink(Sink sink);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) { log(Level::Error, target, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) { log(Level::Warn, target, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) { log(Level::Info, target, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) { log(Level::Debug, target, f, std::forward<A>(a)...); }

}  // namespace zlog
