// Whether a host name, an IP address or a URL typed into the monitor's
// configuration is a public target. The monitor must never become a way to
// reach this machine, the local network or special-purpose address space, so
// the same tests run when the configuration is checked and again on every
// address a name resolves to just before a probe.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/result.h"
#include "framework/url/url.h"
#include "platform/http_client.h"

namespace monitor {

using Ipv4 = std::array<uint8_t, 4>;
using Ipv6 = std::array<uint8_t, 16>;
using IpAddr = std::variant<Ipv4, Ipv6>;

// An IPv4 address in four decimal parts or an IPv6 address in its standard
// textual forms.
std::optional<IpAddr> parse_ip(std::string_view text);
std::string ip_text(const IpAddr& ip);

struct HostClass {
  enum class Kind { Ip, Name, Invalid };
  Kind kind = Kind::Invalid;
  IpAddr ip{};       // for Ip
  std::string name;  // for Name: lower-cased, brackets and final dots removed
};

HostClass classify_host(std::string_view host);
bool v4_blocked(const Ipv4& ip);
// The IPv4 address an IPv6 address carries (compatible, mapped, NAT64, 6to4).
std::optional<Ipv4> embedded_v4(const Ipv6& ip);
bool private_ip(const IpAddr& ip);
// `name` is already lower-cased.
bool local_name(std::string_view name);
// Nothing is resolved here; resolution is checked again before each probe.
bool public_host_ok(std::string_view host);
bool url_target_ok(const url::Url& u);
// Where a redirect from `current` leads: its Location resolved against
// `current`, when that is a public https target; otherwise nothing (the
// redirect is not followed).
std::optional<std::string> redirect_target(std::string_view current, std::string_view location);

enum class ResolveErr { Failed, Blocked };
const char* resolve_err_name(ResolveErr e);  // "Failed", "Blocked"

class Lookup {
 public:
  virtual ~Lookup() = default;
  virtual fw::Result<std::vector<IpAddr>> lookup(const std::string& host, uint16_t port) const = 0;
};

// The operating system's resolver (hosts file, DNS settings and caches apply);
// the addresses in the order it returns them.
class SystemLookup : public Lookup {
 public:
  fw::Result<std::vector<IpAddr>> lookup(const std::string& host, uint16_t port) const override;
};

struct Resolved {
  std::vector<IpAddr> addrs;
  std::optional<ResolveErr> error;
  bool ok() const { return !error; }
};

// Blocks on the lookup. One refused address refuses the whole answer: a name
// whose records mix public and private addresses is never probed at all.
Resolved resolve_checked(const Lookup& lookup, std::string_view host, uint16_t port,
                         const std::function<bool(const IpAddr&)>& refused);

// The name resolution the URL health check's HTTP client uses for every
// connection it opens, so a redirect to a private address is refused too.
// Resolution blocks, so it runs on the blocking pool; nothing is cached.
class GuardResolver {
 public:
  explicit GuardResolver(std::shared_ptr<const Lookup> lookup) : lookup_(std::move(lookup)) {}
  // The addresses in the resolver's order, to be used with the URL's port;
  // the failure is "resolve Failed", "resolve Blocked", or "resolve" when the
  // resolution job itself broke.
  fw::Result<std::vector<IpAddr>> resolve(const std::string& host) const;

  // Readies a request for the back end's HTTP client: its host resolves to
  // the vetted addresses only (a name pin), and a socket to any other address
  // (a connection pin, a redirect elsewhere) is refused before it connects.
  // Fails with resolve's texts.
  fw::Status guard(platform::http::Request& request) const;
  // guard, then send; a refused resolution is a connection error whose
  // message is resolve's text, and no socket is opened.
  platform::http::Response send(platform::http::Request request) const;

 private:
  std::shared_ptr<const Lookup> lookup_;
};

}  // namespace monitor
