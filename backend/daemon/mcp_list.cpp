// mcp-list: the MCP servers each agent CLI is configured with. Claude Code:
// user scope (~/.claude.json mcpServers), local scope (that file's
// projects.<folder>.mcpServers) and project scope (<folder>/.mcp.json of the
// folders it knows); Codex: [mcp_servers.*] of config.toml; Gemini CLI:
// mcpServers of ~/.gemini/settings.json.
#include "daemon/files.h"
#include "daemon/modes.h"
#include "framework/fs.h"

namespace daemon_modes {
namespace fs = std::filesystem;

namespace {

// Joins with plain spaces and no quoting, so the text is for display: an argument containing a
// space can no longer be told from two.
std::string joined(const std::string& command, const std::vector<std::string>& args) {
  std::string out = command;
  for (const auto& a : args) out += " " + a;
  return out;
}

// One server of a JSON mcpServers map (Claude Code and Gemini CLI share the
// layout: command and args, or a url with an optional type).
fw::Json json_server(const std::string& name, const fw::Json& s, const char* agent, const char* scope) {
  // Builds the entry from whatever is there: arguments that are not strings are dropped, and a
  // missing command becomes empty text. An explicit type wins over one inferred from the kind of
  // address, and without an address the server is stdio. The command field holds the address when
  // there is one.
  fw::Json e = fw::Json::object();
  e["name"] = name;
  std::vector<std::string> args;
  if (auto a = s.find("args"); a != s.end() && a->is_array())
    for (const auto& x : *a)
      if (x.is_string()) args.push_back(x.get<std::string>());
  auto url = string_at(s, "/url");
  if (!url) url = string_at(s, "/httpUrl");
  std::string type;
  if (auto t = string_at(s, "/type")) type = *t;
  else if (string_at(s, "/httpUrl")) type = "http";
  else if (url) type = "sse";
  else type = "stdio";
  e["type"] = type;
  e["command"] = url ? *url : joined(string_at(s, "/command").value_or(""), args);
  e["agent"] = agent;
  e["scope"] = scope;
  return e;
}

void add_map(fw::Json& out, const fw::Json* servers, const char* agent, const char* scope,
             const std::optional<std::string>& project = std::nullopt) {
  // Null is accepted so that callers can pass the result of member straight in, whether or not the
  // key exists.
  if (!servers || !servers->is_object()) return;
  for (const auto& [name, s] : servers->items()) {
    if (!s.is_object()) continue;
    fw::Json e = json_server(name, s, agent, scope);
    if (project) e["project"] = *project;
    out.push_back(std::move(e));
  }
}

// The pointer leads into `v` and is valid only while that value lives unchanged.
const fw::Json* member(const fw::Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

// Collects from each CLI's files in turn, Claude Code first, then Codex, then Gemini CLI. A file
// that cannot be read adds nothing and does not stop the others. Entries are not merged, so a
// server set up in two places is listed twice, told apart by agent, scope and project.
fw::Json mcp_list(const Env& env) {
  fw::Json servers = fw::Json::array();
  fs::path claude_json = env.claude_config_dir ? *env.claude_config_dir / ".claude.json" : env.home / ".claude.json";
  if (auto cj = read_json_file(claude_json)) {
    add_map(servers, member(*cj, "mcpServers"), "claude", "user");
    if (const fw::Json* projects = member(*cj, "projects"); projects && projects->is_object()) {
      // Each key is a folder path, used both to find that folder's .mcp.json and as the project of
      // its entries.
      for (const auto& [folder, p] : projects->items()) {
        add_map(servers, member(p, "mcpServers"), "claude", "local", folder);
        if (auto mcp = read_json_file(fs::path(folder) / ".mcp.json", 4u << 20))
          add_map(servers, member(*mcp, "mcpServers"), "claude", "project", folder);
      }
    }
  }
  fs::path codex_dir = env.codex_home.value_or(env.home / ".codex");
  if (auto text = fw::read_file(codex_dir / "config.toml", 4u << 20)) {
    for (const auto& [table, t] : parse_toml(*text).tables) {
      static const std::string prefix = "mcp_servers.";
      // The size test drops a header that is only the prefix, which would give a server without a
      // name.
      if (table.rfind(prefix, 0) != 0 || table.size() == prefix.size()) continue;
      std::string name = table.substr(prefix.size());
      // With [mcp_servers.docs.env] the name would be "docs.env"; the dot shows it belongs to
      // docs, which has its own table.
      if (name.find('.') != std::string::npos) continue;  // a sub-table such as .env
      fw::Json e = fw::Json::object();
      e["name"] = name;
      auto url = t.strings.find("url");
      auto cmd = t.strings.find("command");
      auto args = t.arrays.find("args");
      // The type comes from the keys alone: a url makes it http and is shown in place of any
      // command.
      e["type"] = url != t.strings.end() ? "http" : "stdio";
      e["command"] = url != t.strings.end()
                         ? url->second
                         : joined(cmd != t.strings.end() ? cmd->second : "",
                                  args != t.arrays.end() ? args->second : std::vector<std::string>{});
      e["agent"] = "codex";
      e["scope"] = "user";
      servers.push_back(std::move(e));
    }
  }
  if (auto gs = read_json_file(env.home / ".gemini" / "settings.json"))
    add_map(servers, member(*gs, "mcpServers"), "gemini", "user");
  return {{"servers", std::move(servers)}};
}

}  // namespace daemon_modes
