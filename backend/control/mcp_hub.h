// The application's side of the shared MCP hub: the three hub scripts on
// disk, the hub's background job under the service manager, its health over
// HTTP, the supervisor thread that brings it up and restarts it, and the
// runner of the setup script behind the hub commands.
//
// Nothing starts before the hub is configured (~/.zeb-korvane/mcp-hub/
// servers.json exists, written by the setup script's apply).
//
// One hub lock orders every setup-script run, `ensure` and `kickstart`, so an
// apply and the supervisor never interleave account edits or restarts.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/result.h"

namespace mcp_hub {

inline constexpr const char* kLabel = "com.zebkorvane.mcphub";
inline constexpr int kPort = 47821;

// The embedded script texts.
std::string_view embedded_hub_script();
std::string_view embedded_headers_script();
std::string_view embedded_setup_script();

std::filesystem::path scripts_dir(const std::string& home);
std::filesystem::path log_path(const std::string& home);

// Writes `bytes` unless the file already holds exactly them: true when
// written, else false; the error is the writer's text.
fw::Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes, bool executable);

// The three scripts, mode 0700, in ~/.zeb-korvane/mcp (mode 0700): true when
// at least one was written.
fw::Result<bool> install_scripts(const std::string& home);

// servers.json exists and is a regular file (links followed).
bool configured(const std::string& home);

// The job definition text of this machine's service manager.
fw::Result<std::string> render_job(const std::string& home);

bool loaded(const std::string& home);
bool kickstart(const std::string& home);
std::string xml_escape(std::string_view text);

// Makes the job match the scripts and definition and makes sure it runs:
// true when it was (re)started.
fw::Result<bool> ensure(const std::string& home, bool force);

// One GET /health; the JSON body when the hub answered 200 with one. The
// request (token included) goes out only once the listener has been found to
// belong to this user; someone else's gives a Refused error saying so.
fw::Result<fw::Json> check_health(const std::optional<std::string>& token = std::nullopt);
std::optional<fw::Json> health(const std::optional<std::string>& token = std::nullopt);

// Up to 31 checks without a token, one wait step apart.
bool wait_healthy();

// Logs and emits "mcp-hub-ready" {at_ms}.
void announce_ready(fw::App& app, const std::string& reason);

// The supervisor (see spawn_loop), with the emission as a function so tests
// can run it without a window. Runs `rounds` loop rounds (forever when none).
void supervise(const std::function<void(const std::string& reason)>& announce,
               std::optional<int> rounds = std::nullopt);

// Starts the supervisor on a detached thread; returns at once.
void spawn_loop(fw::App& app);

// Runs mcp_hub_setup.py with `args` and reads the one JSON value it prints.
fw::Result<fw::Json> run_setup(const std::string& home, const std::vector<std::string>& args);

// The commands of the hub page (all but mcp_hub_ready, which lives with the
// other MCP commands).
fw::Result<fw::Json> hub_status(const std::string& home);
fw::Result<fw::Json> hub_apply(const std::string& home);
fw::Status check_browser_path(const std::string& home, const std::string& path);
void register_commands();

#ifdef ZK_TEST_BUILD
namespace testing {
// The hub's port, the supervisor's check interval and the waits between
// health checks and bootout polls.
void set_port(int port);
void set_waits(std::chrono::milliseconds check_interval, std::chrono::milliseconds health_step,
               std::chrono::milliseconds apply_step, std::chrono::milliseconds bootout_step);
// Health answers from the test instead of the network (none: the network).
void set_health_script(std::function<std::optional<fw::Json>()> script);
}  // namespace testing
#endif

}  // namespace mcp_hub
