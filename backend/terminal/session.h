// One live terminal tab, the reply of `term_open`, and the small path helpers
// the tab code shares with other subsystems.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/json.h"
#include "framework/text.h"
#include "platform/pty.h"
#include "terminal/scrollback.h"
#include "terminal/session_input.h"

namespace fw {
class App;
}

namespace terminal {

// A live tab, owned by TerminalState's map; removing it from the map closes
// the master and its writer and stops the tab's writer thread. Its reader,
// emitter and waiter threads run on by themselves until the terminal ends.
struct Session {
  std::string shell;
  std::string cwd;
  std::filesystem::path claude_config_dir;  // canonical
  std::optional<uint32_t> pid;
  std::unique_ptr<TabInput> writer;
  platform::pty::Master master;
  platform::pty::Killer killer;
  SharedScrollback scrollback;
  uint64_t generation = 0;
  // Set once, by the emitter, when reading the terminal failed.
  bool output_stopped = false;
};

// The reply of `term_open`.
struct TermInfo {
  std::string id;
  std::string shell;
  std::string cwd;
  bool created = false;
  std::string snapshot;  // Base64
  uint64_t seq = 0;
  std::string restored;  // Base64
  fw::Json resume;       // a saved foreground agent, or null
  std::string claude_config_dir;

  fw::Json to_json() const;
};

// HOME (else USERPROFILE) joined with ".claude"; the relative ".claude" when
// neither is set to a non-empty value.
std::filesystem::path default_claude_config_dir();
// HOME when it is set and valid UTF-8, else "/".
std::string default_cwd();
// The application data folder joined with "terminal-sessions"; nothing when
// that folder cannot be resolved.
std::optional<std::filesystem::path> saved_dir(fw::App& app);
// Drops a leading `\\?\` before a drive letter and colon; other paths are
// returned unchanged.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& p);
// Equal bytes, or equal component by component (repeated and trailing
// separators and "." components do not count).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Equal as paths (see same_path), or `dir` is where `written` leads once its
// symbolic links are resolved: a home reached through a link names the
// default account folder by two spellings.
bool same_folder(const std::filesystem::path& dir, const std::filesystem::path& written);

// Tab ids are keys the front end chooses; a longer one is refused before any
// work is done with it.
inline constexpr size_t kMaxTabId = 256;
inline constexpr const char* kTabIdTooLong = "tab id is too long (at most 256 bytes)";

// Text for the front end: bytes that are not UTF-8 become U+FFFD.
inline std::string lossy_utf8(std::string_view bytes) { return text::lossy_utf8(bytes); }
inline bool valid_utf8(std::string_view bytes) { return text::is_utf8(bytes); }

}  // namespace terminal
