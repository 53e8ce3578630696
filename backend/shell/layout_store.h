// The workspace layout file: the page's docking layout, stored as the JSON
// text the page sent, and the atomic writer that the shell's small JSON state
// files share.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/app.h"
#include "framework/result.h"

namespace layout_store {

inline constexpr size_t kMaxBytes = 2'097'152;
inline constexpr const char* kFileName = "workspace-layout.json";

// Writes `text` to `target` so that the target always holds one complete
// version: refused when larger than kMaxBytes ("layout too large") or not
// JSON ("not json: ..."); the text is stored unchanged, mode 0600. Each write
// has a temporary file of its own, so concurrent writers never disturb each
// other and each success means its text reached the disk.
fw::Status write_atomic(const std::filesystem::path& target, std::string_view text);

// The layout file in the application data directory; none when the data
// directory is unknown.
std::optional<std::filesystem::path> path(fw::App& app);

// layout_save and layout_load.
void register_commands();

}  // namespace layout_store
