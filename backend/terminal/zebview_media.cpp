/*
 * Serves granted video and audio files over HTTP on 127.0.0.1. A call to url_for checks the grant,
 * opens the listener on first use and pairs the grant with a random media token that goes into the
 * URL. An accept thread then gives each admitted connection a thread of its own, which reads the
 * request head, maps the media token back to the grant and leaves the file work to respond. The
 * state these threads need sits in a shared Core, so a connection still being answered can outlive
 * the MediaServer.
 */
#include "terminal/zebview_media.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/loopback.h"
#include "framework/lock.h"
#include "framework/panic.h"
#include "terminal/file_preview.h"
#include "terminal/zebview.h"
#include "terminal/zebview_http.h"

namespace zebview {
namespace {

using platform::send_all;


constexpr size_t kGrantTokenLength = 32;
constexpr size_t kMediaTokenBytes = 32;
constexpr size_t kMaxRequestHead = 16384;
constexpr int kMaxConnections = 64;
constexpr int kSocketTimeoutSeconds = 30;
// The whole request head must arrive within this, however it trickles in.
std::atomic<long long> g_head_deadline_ms{10'000};

constexpr const char* kNoGrant = "미리보기 허가가 없거나 만료되었습니다";
constexpr const char* kNotPlayable = "영상과 소리 파일만 재생 주소를 받을 수 있습니다";
constexpr const char* kNoServer = "재생 서버를 열 수 없습니다";
constexpr const char* kNoToken = "재생 토큰을 만들 수 없습니다";

// The two maps mirror each other. An entry must be added to or removed from both under the same
// lock, or a URL could outlive its grant's entry.
struct Tokens {
  std::unordered_map<std::string, std::string> by_media;  // media token -> grant token
  std::unordered_map<std::string, std::string> by_grant;  // grant token -> media token
};

bool is_lower_hex(std::string_view s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> random_hex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  size_t got = 0;
  while (got < random.size()) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // collects until the buffer is full.
    ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : random) {
    // High half first: the byte 0xAF becomes "af", and 32 bytes make a token of 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}


const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

void write_response(int fd, const fw::SchemeResponse& r, bool head) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : r.headers) {
    has_length = has_length || same_header_name(k, "Content-Length");
    out += k + ": " + v + "\r\n";
  }
  // Added only if the response brought no length of its own. For HEAD, respond has already stated
  // the length of the body that is left out, which the empty r.body could not tell.
  if (!has_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  // One request per connection: serve answers once and the caller closes the socket.
  out += "Connection: close\r\n\r\n";
  if (!head) out += r.body;
  send_all(fd, out);
}

fw::SchemeResponse plain(int status) {
  fw::SchemeResponse r;
  r.status = status;
  r.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  return r;
}

}  // namespace

// Held through a shared pointer by the MediaServer, the accept thread and the connection threads.
// They capture this instead of the server object, which may be destroyed while a video is still
// being sent.
struct MediaServer::Core {
  std::shared_ptr<file_preview::PreviewState> state;
  fw::Mutex<Tokens> tokens;
  std::atomic<uint16_t> port{0};
  std::atomic<int> connections{0};
  // Connections still reading their request head, by socket, with the time
  // they began; guarded by heads_mu. A socket leaves before it is closed, so
  // a shutdown under the lock never reaches a reused descriptor.
  std::mutex heads_mu;
  std::map<int, std::chrono::steady_clock::time_point> heads;

  void head_done(int fd) {
    std::lock_guard lk(heads_mu);
    // Does nothing if drop_slowest_head has already taken the socket out.
    heads.erase(fd);
  }

  // At the cap, the connection that has been sending its head the longest
  // gives way to the newcomer: slow clients cannot lock out a real request.
  // Connections already being answered (a playing video) are never dropped.
  bool drop_slowest_head() {
    // The same lock is taken by head_done before a socket is closed, so the descriptor shut down
    // below still belongs to the connection listed here.
    std::lock_guard lk(heads_mu);
    if (heads.empty()) return false;
    auto oldest = heads.begin();
    for (auto it = heads.begin(); it != heads.end(); ++it)
      if (it->second < oldest->second) oldest = it;
    ::shutdown(oldest->first, SHUT_RDWR);
    heads.erase(oldest);
    return true;
  }

  // Returns a copy, so the token lock is released before the file is read. An empty string stands
  // for an unknown token or a lock that could not be taken.
  std::string grant_of(std::string_view media_token) {
    auto t = tokens.lock();
    if (!t) return {};
    auto it = (*t)->by_media.find(std::string(media_token));
    return it == (*t)->by_media.end() ? std::string() : it->second;
  }

  fw::SchemeResponse answer(const RequestHead& head) {
    // Only this server's own address: a page that got 127.0.0.1 under
    // another name (DNS rebinding) finds nothing.
    const std::string* host = find_header(head, "Host");
    if (!host || *host != "127.0.0.1:" + std::to_string(port.load())) return plain(404);
    std::string_view path = head.target;
    if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    if (!path.starts_with("/") || !is_lower_hex(path.substr(1), kMediaTokenBytes * 2)) return plain(404);
    std::string grant = grant_of(path.substr(1));
    if (grant.empty()) return plain(404);
    // Builds a fresh request with the method and Range alone; other client headers do not reach
    // respond. That function checks the grant again, so a media URL stops working once its grant
    // has expired, even if the token maps have not been swept yet.
    fw::SchemeRequest req;
    req.method = head.method;
    req.uri = std::string(file_preview::kUrlPrefix) + grant;
    if (const std::string* range = find_header(head, "Range")) req.headers.emplace_back("Range", *range);
    return respond(*state, req);
  }

  // The request head, or nothing when the client went away, sent too much
  // or did not finish within the head deadline.
  std::optional<std::string> read_head(int fd, size_t& end) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_head_deadline_ms.load());
    std::string in;
    char buf[4096];
    // The size is tested between reads, so the text can pass the 16384 limit by part of one
    // 4096-byte buffer. Leaving the loop at the limit without a blank line leaves end at npos,
    // which serve answers with 400.
    while ((end = in.find("\r\n\r\n")) == std::string::npos && in.size() < kMaxRequestHead) {
      // The remaining time is worked out anew on each round, so a client sending one byte at a
      // time cannot stretch the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed its side, and it is also how a socket shut down by
      // drop_slowest_head wakes up and ends.
      if (n <= 0) return std::nullopt;
      in.append(buf, static_cast<size_t>(n));
    }
    return in;
  }

  void serve(int fd) {
    // These limits apply to each blocking receive or send, so a client that stops reading its
    // video does not hold the thread forever.
    timeval tv{kSocketTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t end = std::string::npos;
    auto read = read_head(fd, end);
    // Must come before the answer and before the caller closes the socket: from here on the
    // connection can no longer be picked to make room.
    head_done(fd);
    if (!read) return;
    const std::string& in = *read;
    // The 4 takes in the blank line that the parser needs to see; bytes after it are ignored. The
    // npos test has to come first, as the sum would wrap around.
    auto head = end == std::string::npos ? std::nullopt : parse_request_head(std::string_view(in).substr(0, end + 4));
    if (!head) {
      write_response(fd, plain(400), false);
      return;
    }
    // Remains the answer if the code below panics.
    fw::SchemeResponse r = plain(500);
    fw::catch_panic([&] { r = answer(*head); });
    write_response(fd, r, head->method == "HEAD");
  }
};

MediaServer::MediaServer(std::shared_ptr<file_preview::PreviewState> state) : core_(std::make_shared<Core>()) {
  core_->state = std::move(state);
}

MediaServer::~MediaServer() {
  // The order is shutdown, join, close. Closing before the accept thread has ended could let it
  // call accept on a number already given to another file. A negative listener means no URL ever
  // got as far as starting the server.
  std::lock_guard lk(listen_mu_);
  if (listener_ < 0) return;
  // Wakes the blocked accept; the loop then ends.
  ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
}

uint16_t MediaServer::port() const { return core_->port.load(); }

// Can be called repeatedly: the lock and the listener test let one caller open the socket while
// later ones return at once.
fw::Status MediaServer::listen_once() {
  std::lock_guard lk(listen_mu_);
  if (listener_ >= 0) return {};
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fw::err(kNoServer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname reads it back after the bind.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return fw::err(kNoServer);
  }
  // Stored before the accept thread starts, because the Host check compares against it from the
  // first request on.
  core_->port.store(ntohs(addr.sin_port));
  try {
    acceptor_ = std::thread([core = core_, fd] {
      for (;;) {
        int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          // Out of descriptors or memory, the waiting connection stays in the queue, so retrying
          // at once would spin; the pause gives other connections time to finish.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
          }
          return;  // the listener was shut down
        }
        // fetch_add returns the count before the addition, so the 65th connection sees 64 and
        // needs another to give way. The dropped one stays counted until its thread ends, so the
        // count may pass the cap for a moment. If no connection is still sending its head, the
        // newcomer gets a 503.
        if (core->connections.fetch_add(1) >= kMaxConnections && !core->drop_slowest_head()) {
          core->connections.fetch_sub(1);
          write_response(conn, plain(503), false);
          ::close(conn);
          continue;
        }
        {
          // Registered before its thread exists, so that the head_done call in serve cannot run
          // ahead of the insertion and leave a stale entry behind.
          std::lock_guard lk(core->heads_mu);
          core->heads[conn] = std::chrono::steady_clock::now();
        }
        // One thread per connection, as the scheme has one per request: a
        // slow read never holds another request.
        try {
          std::thread([core, conn] {
            core->serve(conn);
            ::close(conn);
            core->connections.fetch_sub(1);
          }).detach();
        } catch (...) {
          // Without a thread nobody else would undo the registration, the count and the open
          // socket, so it happens here, with the entry removed before the close.
          core->head_done(conn);
          core->connections.fetch_sub(1);
          ::close(conn);
        }
      }
    });
  } catch (...) {
    ::close(fd);
    core_->port.store(0);
    return fw::err(kNoServer);
  }
  // Set last, so a failed attempt leaves the listener negative and the next url_for can try again.
  listener_ = fd;
  return {};
}

fw::Result<std::string> MediaServer::url_for(std::string_view zebview_url, file_preview::Clock::time_point now) {
  std::string_view prefix = file_preview::kUrlPrefix;
  if (!zebview_url.starts_with(prefix) || !is_lower_hex(zebview_url.substr(prefix.size()), kGrantTokenLength))
    return fw::err(kNoGrant);
  std::string grant(zebview_url.substr(prefix.size()));
  std::unordered_set<std::string> live;
  {
    auto grants = core_->state->grants.lock(file_preview::kStatePoisoned);
    if (!grants) return fw::err(grants.error());
    file_preview::purge_expired(**grants, now);
    auto it = (*grants)->find(grant);
    if (it == (*grants)->end()) return fw::err(kNoGrant);
    const std::string& kind = it->second.stat.kind;
    if (kind != "video" && kind != "audio") return fw::err(kNotPlayable);
    // Copies the live grant tokens so that the grants lock is released before the listener starts
    // and the token maps are locked.
    for (const auto& [token, _] : **grants) live.insert(token);
  }
  ZK_TRY(listen_once());
  auto tokens = core_->tokens.lock();
  if (!tokens) return fw::err(tokens.error());
  Tokens& t = **tokens;
  // Tokens of grants that expired or were evicted go with them.
  for (auto it = t.by_grant.begin(); it != t.by_grant.end();) {
    if (live.contains(it->first)) {
      ++it;
      continue;
    }
    // The media token is read from the entry, so this erase has to precede the one that destroys
    // the entry.
    t.by_media.erase(it->second);
    it = t.by_grant.erase(it);
  }
  std::string media;
  // A grant that already has a media token keeps it, so asking twice gives the same URL.
  if (auto it = t.by_grant.find(grant); it != t.by_grant.end()) {
    media = it->second;
  } else {
    auto fresh = random_hex(kMediaTokenBytes);
    if (!fresh) return fw::err(kNoToken);
    media = *fresh;
    t.by_grant[grant] = media;
    t.by_media[media] = grant;
  }
  return "http://127.0.0.1:" + std::to_string(core_->port.load()) + "/" + media;
}

#ifdef ZK_TEST_BUILD
namespace testing {
// Affects heads whose reading starts afterwards, because read_head loads the value once at its
// beginning.
void set_head_deadline(std::chrono::milliseconds deadline) { g_head_deadline_ms = deadline.count(); }
}  // namespace testing
#endif

}  // namespace zebview
