// The back end's one HTTP client. Every outside request of the product goes
// through `send`, so the rules that keep a request where it was meant to go
// are written once: no proxy from the environment, no redirects unless the
// caller asks, fixed connect and total deadlines, and a cap on the body read
// (a body announced larger than the cap is refused before it is read).
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Header = std::pair<std::string, std::string>;

// Whether a socket may connect to the address that the name resolved to (or
// that a pin named). Runs before every connection attempt.
using AddressCheck = std::function<bool(const sockaddr* addr, socklen_t len)>;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given, in this order. Values may be secrets: nothing here logs
  // or echoes a request's headers.
  std::vector<Header> headers;
  // Sent with its exact bytes when set (a POST without a body sends none).
  std::optional<std::string> body;

  std::chrono::milliseconds connect_timeout{5'000};
  // From the start of the connection to the last byte of the body.
  std::chrono::milliseconds total_timeout{10'000};
  // The most body bytes read; more (announced or delivered) is TooLarge.
  uint64_t max_body = 1'048'576;
  // A failed status (outside 200 to 299) answers its head alone: the body
  // is not read.
  bool skip_error_body = false;

  // Off: a 3xx answer is handed back like any other status.
  bool follow_redirects = false;
  // Allowed schemes, comma separated ("https", "http,https").
  std::string protocols = "https";

  // A certificate authority file that replaces the system's trust store.
  std::string ca_file;
  // Connection pins as "HOST:PORT:CONNECT-HOST:CONNECT-PORT": the request
  // keeps its name (certificate check, Host header) but connects elsewhere.
  std::vector<std::string> connect_to;
  // Name pins as "HOST:PORT:ADDRESS": the name resolves to that address only.
  std::vector<std::string> resolve;
  std::optional<AddressCheck> address_check;
  // Progress of a long download: the final head's announced body length
  // (nothing when it announced none), then the size of each body chunk as
  // it arrives. Called on the sending thread.
  std::function<void(std::optional<uint64_t> length)> on_head;
  std::function<void(size_t chunk)> on_chunk;
  // A server on this machine with its own self-signed certificate: the
  // certificate is not checked, and only loopback addresses may be reached.
  bool loopback_self_signed = false;
};

enum class Error {
  None,
  Setup,           // the client could not be built or configured
  Connect,         // no connection (refused, unreachable, name unknown)
  AddressRefused,  // the address check said no
  Timeout,         // a deadline passed
  Tls,             // the handshake or the certificate check failed
  TooLarge,        // the body was announced or grew past the cap
  Transport,       // the exchange broke off after it started
};

struct Response {
  Error error = Error::None;
  // The client's own description of a failure (never holds header values).
  std::string message;
  // True once the head of the final answer arrived; `status` and `headers`
  // are then those of the final answer (interim 1xx heads are dropped).
  bool head_received = false;
  long status = 0;
  std::vector<Header> headers;
  std::string body;

  bool ok() const { return error == Error::None; }
  bool success_status() const { return status >= 200 && status <= 299; }
  // The first header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

Response send(const Request& request);

// Whether a header value built from a stored secret can be sent: no control
// character but the tab (a line feed or carriage return would end the header
// and start another, a NUL would cut it short). A secret that fails is
// treated as no usable key and never sent.
// Inline: the fuzz targets that build request headers link no HTTP client.
inline bool header_value_ok(std::string_view value) {
  for (char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// True for 127.0.0.0/8 and ::1 (and ::ffff:127.x.y.z).
bool is_loopback(const sockaddr* addr, socklen_t len);

}  // namespace platform::http
