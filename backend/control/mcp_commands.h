// The MCP side's commands outside the hub page:
//  - mcp_install / mcp_status: registering the MCP server script with an
//    agent CLI as the server "zeb-korvane", and whether Claude Code has it.
//  - term_archive_native: before a tab's Claude conversation is ended (account
//    switch, model change) the MCP script's relay command line keeps a copy of
//    its native session record; the page compares the answer's sessionId and
//    cwd with the tab's before it goes on.
//  - mcp_hub_ready: whether the shared MCP hub is configured and answering, so
//    that resumed agents find it.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace control {

// The tab argument of term_archive_native: a terminal panel id, 8 to 200
// bytes, beginning with "terminal". The failure is the text for the user.
fw::Status check_archive_tab(std::string_view tab);

// Runs `python3 <script> --relay-cli archive <tab>` in `home` with only HOME
// and PATH = `path` set, and reads its answer: the JSON it prints on success,
// else the failure text (with the relay's own error, when it gave one).
fw::Result<fw::Json> archive_native(const std::filesystem::path& script, const std::string& home, const std::string& path,
                                    std::string_view tab);

// One CLI run: the program (looked up on the login-shell PATH) and its
// arguments.
struct CliLine {
  std::string program;
  std::vector<std::string> args;
};

// The runs that register the script with a CLI ("claude", "codex", "gemini",
// "agy", exact case), in order; none for any other name.
std::optional<std::vector<CliLine>> registration_lines(std::string_view provider, const std::string& script);

// Runs those lines (only the last one's outcome counts): its output text, or
// its output text as the failure; "지원하지 않는 MCP 클라이언트" for an
// unsupported provider.
fw::Result<std::string> register_with(std::string_view provider, const std::filesystem::path& script);

// Whether `claude mcp get zeb-korvane` exits with status 0.
bool claude_has_server();

// {configured, ok}; the health check runs only when configured.
fw::Json hub_ready(const std::string& home);

void register_mcp_commands();

#ifdef ZK_TEST_BUILD
namespace testing {
void set_hub_port(int port);
void set_archive_deadline(std::chrono::milliseconds d);
}  // namespace testing
#endif

}  // namespace control
