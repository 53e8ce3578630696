/*
 * Runs one blocking HTTP exchange on a fresh libcurl handle and turns its outcome into a Response.
 * `send` sets the options, then easy_perform calls back into on_open_socket, on_header and
 * on_body, which share one Transfer on send's stack. A callback that wants to stop the exchange
 * sets a flag there and returns a value libcurl takes as a failure. That is why `send` reads the
 * flags before the CURLcode, which alone could not tell a refusal of our own from a network fault.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/curl_api.h"

namespace platform::http {
namespace {

// Header lines still carry their line end, so " 42\r\n" has to become "42" before it can be parsed
// as a number.
std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

struct Transfer {
  const Request* request = nullptr;
  Response* response = nullptr;
  // The announced length of the head being read; empty when it gave none or an unusable one.
  std::optional<uint64_t> length;
  bool head_done = false;
  bool refused_address = false;
  bool too_large = false;
  bool skipped_body = false;
};

// Heads arrive line by line; every "HTTP/" line starts a new head (an interim
// 1xx answer or a redirect the client follows), so only the last one stays.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  Response& r = *t.response;
  // libcurl's data has no closing NUL, so its extent comes from this product alone.
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // What an earlier head left must go, or the Content-Length of a redirect would be held against
    // the cap in place of the final answer's.
    t.length.reset();
    t.head_done = false;
    r.head_received = false;
    r.headers.clear();
    r.status = 0;
    auto sp = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at 8, so the line needs at least 12 bytes for the three
    // digits after it. A shorter line leaves the status at 0.
    if (sp != std::string_view::npos && line.size() >= sp + 4)
      r.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return len;
  }
  // A blank line closes the head, and only here are status and headers complete enough to decide
  // on the body.
  if (line == "\r\n" || line == "\n") {
    if (r.status >= 100 && r.status < 200) return len;
    const bool redirect = r.status >= 300 && r.status < 400 && t.request->follow_redirects;
    if (redirect) return len;
    t.head_done = true;
    r.head_received = true;
    // Tested before the length, so a 404 that announces a huge body still gives its head and not
    // TooLarge.
    if (t.request->skip_error_body && !r.success_status()) {
      t.skipped_body = true;
      return 0;  // ends the transfer before any body byte is read
    }
    // A length equal to the cap passes. Returning 0 for a non-empty line makes libcurl abort the
    // transfer.
    if (t.length && *t.length > t.request->max_body) {
      t.too_large = true;
      return 0;
    }
    if (t.request->on_head) t.request->on_head(t.length);
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(line.substr(0, colon));
  std::string value = trim(line.substr(colon + 1));
  if (strcasecmp(name.c_str(), "content-length") == 0) {
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear an older value.
    errno = 0;
    unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    // The whole value must be a number: "12, 12" or one past 64 bits sets no length, and on_body
    // alone then enforces the cap.
    if (!value.empty() && end && *end == '\0' && errno == 0) t.length = v;
  }
  r.headers.emplace_back(std::move(name), std::move(value));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string& body = t.response->body;
  // Earlier chunks passed this same test, so the subtraction cannot wrap. With a cap of 10 and 7
  // bytes held, 3 more fit and 4 are refused.
  if (len > t.request->max_body - body.size()) {
    t.too_large = true;
    return 0;
  }
  body.append(data, len);
  if (t.request->on_chunk) t.request->on_chunk(len);
  return len;
}

// libcurl asks here for a socket with the resolved address in hand, so the checks see where the
// connection really goes, on redirects too. When both checks apply, both must agree.
// CURL_SOCKET_BAD looks like a plain connection failure to libcurl; the flag keeps the true
// reason.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* a) {
  auto& t = *static_cast<Transfer*>(user);
  const Request& q = *t.request;
  const auto* addr = reinterpret_cast<const sockaddr*>(&a->addr);
  const socklen_t len = a->addrlen;
  if (q.loopback_self_signed && !is_loopback(addr, len)) {
    t.refused_address = true;
    return CURL_SOCKET_BAD;
  }
  if (q.address_check && !(*q.address_check)(addr, len)) {
    t.refused_address = true;
    return CURL_SOCKET_BAD;
  }
  // Close-on-exec keeps the connection from leaking into programs this process starts.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Reached only when no callback flag explains the end. A scheme outside Request::protocols arrives
// as an unsupported protocol and so becomes Setup; too many redirects fall to Transport.
Error error_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return Error::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Error::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Error::Setup;
    default: return Error::Transport;
  }
}

// Carries the Api because the free function is reached through it. unique_ptr skips the deleter
// for an empty list.
struct SlistFree {
  const curl::Api* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool append(Slist& list, const std::string& line) {
  // On failure the old list is untouched and still owned by `list`. On success the returned head
  // is usually the same pointer as before, so it must be released first, or reset would free the
  // list it is about to hold.
  curl_slist* next = list.get_deleter().api->slist_append(list.get(), line.c_str());
  if (!next) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  // Equal lengths are required first: `name` need not end in a NUL, and a prefix must not match.
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  return std::nullopt;
}

bool is_loopback(const sockaddr* addr, socklen_t len) {
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    // A mapped address keeps its IPv4 octets in bytes 12 to 15, so byte 12 is the first of them.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

Response send(const Request& q) {
  Response r;
  auto setup_failed = [&](std::string what) {
    r = Response{};
    r.error = Error::Setup;
    r.message = std::move(what);
    return r;
  };
  const auto& loaded = curl::api();
  if (!loaded) return setup_failed("the HTTP client could not be built: " + loaded.error());
  const curl::Api& cu = **loaded;
  std::unique_ptr<CURL, decltype(cu.easy_cleanup)> h(cu.easy_init(), cu.easy_cleanup);
  if (!h) return setup_failed("the HTTP client could not be built");
  CURL* c = h.get();

  Slist headers(nullptr, {&cu}), connect_to(nullptr, {&cu}), resolve(nullptr, {&cu});
  for (const auto& [k, v] : q.headers)
    if (!append(headers, k + ": " + v)) return setup_failed("out of memory");
  // Without this a body goes out only after a "100 Continue" that a server
  // may never send.
  if (!append(headers, "Expect:")) return setup_failed("out of memory");
  for (const auto& e : q.connect_to)
    if (!append(connect_to, e)) return setup_failed("out of memory");
  for (const auto& e : q.resolve)
    if (!append(resolve, e)) return setup_failed("out of memory");

  Transfer t;
  t.request = &q;
  t.response = &r;
  // Starts empty so that the failure path can tell whether libcurl wrote a text of its own.
  char errbuf[CURL_ERROR_SIZE] = {0};
  // The chain stops at the first option refused. NOSIGNAL matters in a program with threads, since
  // libcurl could otherwise use signals to time out name look-ups.
  bool ok = cu.easy_setopt(c, CURLOPT_URL, q.url.c_str()) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_PROTOCOLS_STR, q.protocols.c_str()) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, q.protocols.c_str()) == CURLE_OK &&
            // Proxies named by the environment are never used.
            cu.easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_FOLLOWLOCATION, q.follow_redirects ? 1L : 0L) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(q.connect_timeout.count())) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(q.total_timeout.count())) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket) == CURLE_OK &&
            cu.easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t) == CURLE_OK;
  // HEAD needs NOBODY: changing only the method word would leave libcurl waiting for a body that
  // never comes.
  if (ok && q.method == "HEAD") ok = cu.easy_setopt(c, CURLOPT_NOBODY, 1L) == CURLE_OK;
  else if (ok && q.method == "POST") ok = cu.easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
  else if (ok && q.method != "GET") ok = cu.easy_setopt(c, CURLOPT_CUSTOMREQUEST, q.method.c_str()) == CURLE_OK;
  // POSTFIELDS makes libcurl handle the request as a POST, while CUSTOMREQUEST keeps a word such
  // as PUT on the wire. A POST without a body still needs a non-null pointer here, or libcurl
  // would try to read the body through its read callback.
  if (ok && (q.body || q.method == "POST")) {
    static const std::string kNone;
    const std::string& payload = q.body ? *q.body : kNone;
    // The explicit size lets a body contain NUL bytes. libcurl keeps the pointer without copying,
    // so the payload must live until easy_perform returns.
    ok = cu.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK &&
         cu.easy_setopt(c, CURLOPT_POSTFIELDS, payload.data()) == CURLE_OK;
  }
  if (ok && !q.ca_file.empty()) {
    // The given authority alone: the system's folder of roots is not asked.
    ok = cu.easy_setopt(c, CURLOPT_CAINFO, q.ca_file.c_str()) == CURLE_OK &&
         cu.easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  // The same flag makes on_open_socket refuse all but loopback addresses. The two belong together:
  // without that refusal, unchecked certificates would be accepted from remote hosts.
  if (ok && q.loopback_self_signed) {
    ok = cu.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
         cu.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
  }
  if (ok && connect_to) ok = cu.easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK;
  if (ok && resolve) ok = cu.easy_setopt(c, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK;
  if (!ok) return setup_failed("the HTTP request could not be configured");

  const CURLcode rc = cu.easy_perform(c);
  if (t.too_large) {
    r.error = Error::TooLarge;
    r.message = "the response body is larger than allowed";
    // Only the body is dropped; status and headers stay readable beside the error.
    r.body.clear();
    return r;
  }
  // The stop was asked for, so `error` stays None although rc reports a failure, and the caller
  // judges by the status.
  if (t.skipped_body) {
    r.body.clear();
    return r;
  }
  if (t.refused_address) {
    r.error = Error::AddressRefused;
    r.message = "the address is not allowed";
    return r;
  }
  // Status, headers and a partial body received before the failure remain in the Response.
  if (rc != CURLE_OK) {
    r.error = error_of(rc);
    r.message = errbuf[0] ? std::string(errbuf) : std::string(cu.easy_strerror(rc));
    return r;
  }
  // With follow_redirects on, a 3xx that libcurl does not follow, such as one without a Location,
  // also ends here, because on_header passes over 3xx heads then.
  if (!r.head_received) {
    // A head that never ended with a blank line (curl reported success).
    long status = 0;
    cu.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    r.status = status;
    r.head_received = status != 0;
  }
  return r;
}

}  // namespace platform::http
