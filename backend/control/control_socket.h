// The local control socket: other processes of the user (the MCP server
// script the agent CLIs run, the relay command line) send one request line
// per connection; the request waits in the queue until the web view has
// performed it, and the answer goes back as one reply line.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "control/control_request.h"
#include "framework/app.h"
#include "framework/json.h"
#include "framework/result.h"

namespace control {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::control";
inline constexpr size_t kMaxRequestBytes = 262'144;  // the line feed included
// Connections served at once. A request may wait 85 s for the page, so the
// cap leaves room for many agents; it only stops a flood of idle clients
// from taking a thread each.
inline constexpr size_t kMaxClients = 256;

struct Timeouts {
  std::chrono::milliseconds read{10'000};   // for the whole request line
  std::chrono::milliseconds reply{85'000};  // for the web view's answer
};
Timeouts timeouts();

// $HOME/.zeb-korvane/control.sock; none when HOME is not set.
std::optional<std::filesystem::path> socket_path();

// Writes the MCP server script, then brings the socket up and starts the
// accept loop on a thread of its own. A socket that another running
// instance serves is left alone; a stale file of a dead instance is
// replaced. Never fails: problems are logged.
void start(fw::App& app);

// Binds and listens at `path` (the probe and the replacement of a stale file
// included, under a lock file beside the socket so that two instances that
// start together cannot unlink each other's socket). The listening
// descriptor (close-on-exec), or nothing when another instance serves the
// path, or the failure text.
fw::Result<std::optional<int>> bind_listener(const std::filesystem::path& path);

// Stops every listener that start() brought up from taking connections (the
// socket file stays). Called as the process ends, so that a restarted
// process finds nobody listening and binds the socket afresh instead of
// taking the ending process for another running instance.
void stop_listening();

// Accepts connections on `listen_fd` for the rest of the process, each
// served on a thread of its own, at most kMaxClients at once (a connection
// beyond that is closed at once).
void accept_loop(int listen_fd, fw::App& app);

// One request line per connection: up to kMaxRequestBytes, the line feed
// included, UTF-8, all of it within `within`. Nothing when the client sent
// no complete line in time.
std::optional<std::string> read_request_line(int fd, std::chrono::milliseconds within);

// Serves one connection and closes it.
void serve_client(int fd, fw::App& app);

#ifdef ZK_TEST_BUILD
namespace testing {
void set_timeouts(Timeouts t);
void set_max_clients(size_t n);
// Connections being served now.
size_t clients();
}  // namespace testing
#endif

}  // namespace control
