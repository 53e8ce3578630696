// Small blocking helpers for TCP on the loopback address, shared by the
// clients and servers of local services (the MCP hub, the media server).
#pragma once
#include <string_view>

namespace platform {

// Connects to 127.0.0.1:`port` within `timeout_ms`; the socket is returned in
// blocking mode with 3 s send and receive time-outs. -1 on any failure.
int connect_loopback(int port, int timeout_ms);

// Writes all of `data` (retrying after signals, never raising SIGPIPE); false
// when the peer is gone or a time-out struck.
bool send_all(int fd, std::string_view data);

}  // namespace platform
