#include "monitor/address_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "framework/pool.h"

namespace monitor {

namespace {

std::string_view strip_decorations(std::string_view s) {
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

uint16_t group(const Ipv6& ip, int i) { return static_cast<uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]); }

bool groups_zero(const Ipv6& ip, int from, int to) {
  for (int i = from; i < to; ++i)
    if (group(ip, i) != 0) return false;
  return true;
}

}  // namespace

std::optional<IpAddr> parse_ip(std::string_view text) {
  std::string s(text);
  Ipv4 v4{};
  if (inet_pton(AF_INET, s.c_str(), v4.data()) == 1) return v4;
  Ipv6 v6{};
  if (inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

std::string ip_text(const IpAddr& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<Ipv4>(&ip))
    inet_ntop(AF_INET, v4->data(), buf, sizeof buf);
  else
    inet_ntop(AF_INET6, std::get<Ipv6>(ip).data(), buf, sizeof buf);
  return buf;
}

HostClass classify_host(std::string_view host) {
  std::string_view bare = strip_decorations(host);
  if (bare.empty()) return {};
  std::string text = lower(bare);
  if (auto ip = parse_ip(text)) return HostClass{HostClass::Kind::Ip, *ip, {}};
  if (text.find(':') != std::string::npos) return {};
  // A last label of digits or hex is read as an IPv4 address by some
  // resolvers (127.1, 2130706433, 0x7f.1): never a name.
  std::string_view last = text;
  if (auto dot = text.rfind('.'); dot != std::string::npos) last = std::string_view(text).substr(dot + 1);
  if (last.empty() || std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      last.substr(0, 2) == "0x")
    return {};
  return HostClass{HostClass::Kind::Name, {}, std::move(text)};
}

bool v4_blocked(const Ipv4& ip) {
  const uint32_t a = uint32_t(ip[0]) << 24 | uint32_t(ip[1]) << 16 | uint32_t(ip[2]) << 8 | ip[3];
  struct Range {
    uint32_t base;
    int bits;
  };
  static constexpr Range kRefused[] = {
      {0x00000000, 8},   // this network
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, broadcast included
  };
  for (const auto& r : kRefused) {
    const uint32_t mask = ~uint32_t(0) << (32 - r.bits);
    if ((a & mask) == r.base) return true;
  }
  return false;
}

std::optional<Ipv4> embedded_v4(const Ipv6& ip) {
  const Ipv4 tail{ip[12], ip[13], ip[14], ip[15]};
  if (groups_zero(ip, 0, 6)) return tail;                                    // ::a.b.c.d
  if (groups_zero(ip, 0, 5) && group(ip, 5) == 0xffff) return tail;          // ::ffff:a.b.c.d
  if (group(ip, 0) == 0x0064 && group(ip, 1) == 0xff9b && groups_zero(ip, 2, 6)) return tail;  // NAT64
  if (group(ip, 0) == 0x2002) return Ipv4{ip[2], ip[3], ip[4], ip[5]};       // 6to4
  return std::nullopt;
}

bool private_ip(const IpAddr& ip) {
  if (const auto* v4 = std::get_if<Ipv4>(&ip)) return v4_blocked(*v4);
  const auto& v6 = std::get<Ipv6>(ip);
  if (auto carried = embedded_v4(v6)) return v4_blocked(*carried);
  if ((v6[0] & 0xE0) != 0x20) return true;                      // outside 2000::/3
  if (group(v6, 0) == 0x2001 && group(v6, 1) == 0x0db8) return true;  // documentation
  if (group(v6, 0) == 0x2001 && group(v6, 1) == 0x0000) return true;  // Teredo
  if (group(v6, 0) == 0x3fff && group(v6, 1) < 0x1000) return true;   // documentation
  return false;
}

bool local_name(std::string_view name) {
  if (name == "localhost") return true;
  for (std::string_view tail : {".localhost", ".local", ".internal", ".localdomain", ".home.arpa"})
    if (ends_with(name, tail)) return true;
  return false;
}

bool public_host_ok(std::string_view host) {
  HostClass c = classify_host(host);
  switch (c.kind) {
    case HostClass::Kind::Ip: return !private_ip(c.ip);
    case HostClass::Kind::Invalid: return false;
    case HostClass::Kind::Name: return c.name.find('.') != std::string::npos && !local_name(c.name);
  }
  return false;
}

bool url_target_ok(const url::Url& u) {
  if (u.scheme != "https") return false;
  if (!u.username.empty() || !u.password.empty()) return false;
  if (u.port) return false;  // the parser has already dropped a default port
  if (!u.host || u.host->empty()) return false;
  return public_host_ok(*u.host);
}

std::optional<std::string> redirect_target(std::string_view current, std::string_view location) {
  auto base = url::parse(current);
  if (!base) return std::nullopt;
  auto next = url::parse(location, &*base);
  if (!next || !url_target_ok(*next)) return std::nullopt;
  return next->href();
}

const char* resolve_err_name(ResolveErr e) { return e == ResolveErr::Failed ? "Failed" : "Blocked"; }

fw::Result<std::vector<IpAddr>> SystemLookup::lookup(const std::string& host, uint16_t port) const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    return fw::err(fw::ErrorKind::NotFound, gai_strerror(rc));
  std::vector<IpAddr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      Ipv4 v4;
      std::memcpy(v4.data(), &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      out.emplace_back(v4);
    } else if (ai->ai_family == AF_INET6) {
      Ipv6 v6;
      std::memcpy(v6.data(), &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
      out.emplace_back(v6);
    }
  }
  freeaddrinfo(res);
  return out;
}

Resolved resolve_checked(const Lookup& lookup, std::string_view host, uint16_t port,
                         const std::function<bool(const IpAddr&)>& refused) {
  std::string_view bare = strip_decorations(host);
  std::vector<IpAddr> addrs;
  if (auto ip = parse_ip(bare)) {
    addrs.push_back(*ip);
  } else {
    auto answer = lookup.lookup(std::string(bare), port);
    if (!answer.ok() || answer->empty()) return {{}, ResolveErr::Failed};
    addrs = std::move(*answer);
  }
  for (const auto& a : addrs)
    if (refused(a)) return {{}, ResolveErr::Blocked};
  return {std::move(addrs), std::nullopt};
}

fw::Result<std::vector<IpAddr>> GuardResolver::resolve(const std::string& host) const {
  auto job = fw::run_blocking([lookup = lookup_, host] { return resolve_checked(*lookup, host, 0, private_ip); });
  Resolved got;
  try {
    got = job.get();
  } catch (...) {
    return fw::err(fw::ErrorKind::Io, "resolve");
  }
  if (got.error) return fw::err(fw::ErrorKind::Refused, std::string("resolve ") + resolve_err_name(*got.error));
  return std::move(got.addrs);
}

namespace {

std::optional<IpAddr> socket_ip(const sockaddr* addr, socklen_t len) {
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    Ipv4 v4;
    std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, 4);
    return v4;
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    Ipv6 v6;
    std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, 16);
    return v6;
  }
  return std::nullopt;
}

}  // namespace

fw::Status GuardResolver::guard(platform::http::Request& request) const {
  auto u = url::parse(request.url);
  if (!u || !u->host || u->host->empty()) return fw::err(fw::ErrorKind::Refused, "resolve Failed");
  auto port = u->port ? u->port : url::default_port(u->scheme);
  if (!port) return fw::err(fw::ErrorKind::Refused, "resolve Failed");
  auto addrs = resolve(*u->host);
  if (!addrs) return addrs.failure();

  // An address literal is connected to as it stands; a name is pinned so the
  // client never asks the system resolver for it again (its answer could
  // differ from the one just checked).
  if (!parse_ip(strip_decorations(*u->host))) {
    std::string pin = *u->host + ":" + std::to_string(*port) + ":";
    for (size_t i = 0; i < addrs->size(); ++i) {
      const auto& a = (*addrs)[i];
      if (i) pin += ",";
      pin += std::holds_alternative<Ipv6>(a) ? "[" + ip_text(a) + "]" : ip_text(a);
    }
    request.resolve.push_back(std::move(pin));
  }
  auto previous = std::move(request.address_check);
  request.address_check = [vetted = std::move(*addrs), previous](const sockaddr* addr, socklen_t len) {
    auto ip = socket_ip(addr, len);
    if (!ip || std::find(vetted.begin(), vetted.end(), *ip) == vetted.end()) return false;
    return !previous || (*previous)(addr, len);
  };
  return {};
}

platform::http::Response GuardResolver::send(platform::http::Request request) const {
  if (auto g = guard(request); !g) {
    platform::http::Response r;
    r.error = platform::http::Error::Connect;
    r.message = g.error();
    return r;
  }
  return platform::http::send(request);
}

}  // namespace monitor
