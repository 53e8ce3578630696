/*
 * Connects without blocking so that poll can bound the wait, then hands back an ordinary blocking
 * socket whose time-outs limit each later send and receive. send_all writes to a connected
 * descriptor, and loopback_peer_uid identifies its other end: it formats both socket addresses as
 * the kernel's tables print them and searches for the matching row. No state is kept between
 * calls, and the caller owns the descriptor it gets from connect_loopback.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {

int connect_loopback(int port, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The connect may succeed at once, in which case the wait below is skipped. EINPROGRESS means
  // the handshake is still running; any other error is final.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    // A refused connection also makes the socket writable, so poll returning 1 is not enough:
    // SO_ERROR tells whether the connect succeeded.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (::poll(&p, 1, timeout_ms) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The limit holds for each call, not for a whole transfer, so a send_all that needs several
  // sends can take longer than 3 s.
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A time-out arrives here as -1 with EAGAIN. Part of the data may already have been sent by
    // then, so the caller can't simply repeat the call on the same connection.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// One row of /proc/net/tcp{,6}: "sl local rem st ... uid ...", addresses as
// the kernel's 32-bit words in hex, ports in hex.
struct Row {
  std::string local, remote;
  unsigned state = 0;
  uid_t uid = 0;
};

bool parse_row(const std::string& line, Row& row) {
  char local[80], remote[80];
  unsigned state = 0, uid = 0;
  // sl: local rem st tx:rx tr:when retrnsmt uid
  if (std::sscanf(line.c_str(), " %*u: %79s %79s %x %*x:%*x %*x:%*x %*x %u", local, remote, &state, &uid) != 4)
    return false;
  row.local = local;
  row.remote = remote;
  row.state = state;
  row.uid = static_cast<uid_t>(uid);
  return true;
}

// The kernel prints each 32-bit word of an address as its in-memory value.
std::string address_text(const void* words, size_t count, uint16_t port) {
  std::string out;
  char buf[16];
  for (size_t i = 0; i < count; ++i) {
    uint32_t w;
    std::memcpy(&w, static_cast<const char*>(words) + 4 * i, 4);
    std::snprintf(buf, sizeof buf, "%08X", w);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, ":%04X", port);
  return out + buf;
}

// Nothing is returned both when the table can't be opened and when no row matches; rows that don't
// parse are skipped.
std::optional<uid_t> find_pair(const char* table, const std::string& server, const std::string& client) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  Row row;
  while (std::getline(in, line)) {
    if (!parse_row(line, row)) continue;
    if (row.local == server && row.remote == client) return row.uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(int fd) {
  sockaddr_in mine{}, theirs{};
  socklen_t a = sizeof mine, b = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) != 0 || mine.sin_family != AF_INET) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b) != 0 || theirs.sin_family != AF_INET)
    return std::nullopt;
  // The wanted row is the peer's socket, so its local address is our remote one. Our own socket's
  // row holds the pair the other way round and would give our own user.
  uint16_t my_port = ntohs(mine.sin_port), their_port = ntohs(theirs.sin_port);
  // A listener on IPv4 accepts into the IPv4 table; a dual-stack IPv6
  // listener accepts into the IPv6 table with the addresses mapped.
  if (auto uid = find_pair("/proc/net/tcp", address_text(&theirs.sin_addr, 1, their_port),
                           address_text(&mine.sin_addr, 1, my_port)))
    return uid;
  // Builds ::ffff:a.b.c.d: ten zero bytes, two of 0xff, then the four IPv4 bytes, already in
  // network order.
  auto mapped = [](in_addr v4) {
    in6_addr v6{};
    v6.s6_addr[10] = 0xff;
    v6.s6_addr[11] = 0xff;
    std::memcpy(&v6.s6_addr[12], &v4, 4);
    return v6;
  };
  in6_addr server6 = mapped(theirs.sin_addr), client6 = mapped(mine.sin_addr);
  return find_pair("/proc/net/tcp6", address_text(&server6, 4, their_port), address_text(&client6, 4, my_port));
}

}  // namespace platform
