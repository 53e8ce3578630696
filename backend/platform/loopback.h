// Small blocking helpers for TCP on the loopback address, shared by the
// clients and servers of local services (the MCP hub, the media server).
#pragma once
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace platform {

// Connects to 127.0.0.1:`port` within `timeout_ms`; the socket is returned in
// blocking mode with 3 s send and receive time-outs. -1 on any failure.
int connect_loopback(int port, int timeout_ms);

// Writes all of `data` (retrying after signals, never raising SIGPIPE); false
// when the peer is gone or a time-out struck.
bool send_all(int fd, std::string_view data);

// The user that owns the other end of `fd`, a TCP connection over the
// loopback interface: the owner of the accepted socket that pairs with ours
// (it inherits the listener's owner), read from the kernel's socket tables.
// A fixed port on 127.0.0.1 can be taken first by any local user, so a client
// about to hand a secret to it asks this first. Nothing when the pair is not
// found or `fd` is not such a connection.
std::optional<uid_t> loopback_peer_uid(int fd);

}  // namespace platform
