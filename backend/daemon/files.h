// Small readers shared by the modes: JSON files of the agent CLIs, JWT
// payloads and the few lines of TOML that Codex keeps its settings in.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace daemon_modes {

// The file parsed as JSON; nothing when it is missing, too large or not JSON.
std::optional<fw::Json> read_json_file(const std::filesystem::path& path, size_t limit = 64u << 20);
// A non-empty string member at a JSON pointer ("/a/b"); nothing otherwise.
std::optional<std::string> string_at(const fw::Json& v, const char* pointer);
// The payload of a JWT (its middle part, Base64url) as JSON; nothing when the
// text is not three dot-separated parts or the payload is not a JSON object.
std::optional<fw::Json> jwt_payload(std::string_view token);
// Text trimmed of white space at both ends.
std::string_view trim(std::string_view s);

// What Codex's config.toml holds that the daemon reads: top-level string keys
// and the string and string-array keys of each table ("mcp_servers.x").
// Only single-line values and arrays that close within the file are read;
// anything else is passed over.
struct TomlTable {
  std::map<std::string, std::string> strings;
  std::map<std::string, std::vector<std::string>> arrays;
};
struct TomlDoc {
  TomlTable top;
  std::vector<std::pair<std::string, TomlTable>> tables;  // in file order
};
TomlDoc parse_toml(std::string_view text);

}  // namespace daemon_modes
