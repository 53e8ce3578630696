// The local control socket: other processes of the user (the MCP server
// script the agent CLIs run, the relay command line) send one request line
// per connection and get one reply line.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/result.h"

namespace control {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::control";
inline constexpr size_t kMaxRequestBytes = 262'144;  // the line feed included
inline constexpr int kReadTimeoutSeconds = 10;

// $HOME/.zeb-korvane/control.sock; none when HOME is not set.
std::optional<std::filesystem::path> socket_path();

// Brings the socket up and starts the accept loop on a thread of its own.
// A socket that another running instance serves is left alone; a stale file
// of a dead instance is replaced. Never fails: problems are logged.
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
// served on a thread of its own.
void accept_loop(int listen_fd, fw::App& app);

// One request line per connection: up to kMaxRequestBytes, the line feed
// included, UTF-8, within kReadTimeoutSeconds of silence. Nothing when the
// client sent no complete line.
std::optional<std::string> read_request_line(int fd);

// Serves one connection and closes it.
void serve_client(int fd, fw::App& app);

}  // namespace control
