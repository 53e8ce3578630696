// Opening a tab: re-attach the front end to a live tab, or start the user's
// login shell on a new pseudo-terminal with the tab's threads.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"
#include "terminal/session.h"
#include "terminal/session_pipeline.h"

namespace terminal {

struct TerminalState;

struct OpenRequest {
  std::string id;
  std::optional<std::string> cwd;
  uint16_t cols = 80;
  uint16_t rows = 24;
  bool restore = true;
  std::optional<std::string> claude_config_dir;
  // Where saved tabs are taken back from; nothing restores without it.
  std::optional<std::filesystem::path> saved_folder;
};

using EmitFn = std::function<void(const std::string& event, const fw::Json& payload)>;

// The body of `term_open` after the origin check. `emit` sends events to
// every view; `await_room`, when given, is called by the tab's emitter
// before each output event and waits while the views are behind;
// `emit_bytes`, when given, sends output with its bytes raw. Waits
// neither for the terminal nor, for a live tab, for the keychain.
fw::Result<TermInfo> open_tab(const std::shared_ptr<TerminalState>& state, const OpenRequest& req, EmitFn emit,
                              std::function<void()> await_room = {}, EmitBytesFn emit_bytes = {});

// The tab's working folder: "~" and "~/..." are taken from HOME; a folder
// that does not exist (or is not a folder) gives HOME, or "/" without HOME.
std::string resolve_cwd(const std::optional<std::string>& requested);

// The environment of a new tab's shell: this process's environment with
// SHELL (when missing), PATH, TERM, COLORTERM, TERM_PROGRAM and
// CLAUDE_CONFIG_DIR (absent for the default account) set, the variables of
// an enclosing Claude Code session removed, and, for the company worker, its
// token in place of any API key.
std::vector<std::string> tab_environment(const std::filesystem::path& account_dir, const std::string& path,
                                         const std::optional<std::string>& company_token);

}  // namespace terminal
