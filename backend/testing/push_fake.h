// A loopback stand-in for the push service: the scripted HTTPS server of the
// platform tests, with a certificate signed by a throw-away certificate
// authority (made with `openssl req -x509`) that the sender is told to trust.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/http_fake.h"

namespace push_test {

namespace fsys = std::filesystem;

inline void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// In `dir`: ca.pem (the authority), push.pem/push.key (127.0.0.1, signed by
// it) and stranger.pem/stranger.key (127.0.0.1, self-signed: the authority
// never saw it).
inline void make_certificates(const fsys::path& dir) {
  fsys::create_directories(dir);
  const std::string d = "'" + dir.string() + "/";
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509 " + ec + " -days 2 -subj '/CN=Push Test CA' -keyout " + d + "ca.key' -out " + d + "ca.pem'");
  run("openssl req " + ec + " -subj /CN=127.0.0.1 -keyout " + d + "push.key' -out " + d + "push.csr'");
  std::ofstream(dir / "push.ext") << "subjectAltName=IP:127.0.0.1\n";
  run("openssl x509 -req -days 2 -in " + d + "push.csr' -CA " + d + "ca.pem' -CAkey " + d + "ca.key' -CAcreateserial -extfile " +
      d + "push.ext' -out " + d + "push.pem'");
  http_fake::make_certificate(dir, "stranger");
}

// The fake and what it recorded.
class PushService {
 public:
  // Serves from `dir` with a certificate of make_certificates' folder
  // `certs`: "push" (signed by the test authority) or "stranger".
  PushService(const fsys::path& dir, const fsys::path& certs, const std::string& cert = "push")
      : server_((copy_certificate(certs, dir, cert), dir), cert) {
    script({ok_ticket()});
  }

  std::string origin() const { return server_.origin(true); }
  // Answers in order (the last repeats); see http_fake.py for the members.
  void script(const std::vector<nlohmann::json>& answers) const { server_.script(nlohmann::json(answers)); }
  // An answer carrying one ticket.
  static nlohmann::json ticket(const nlohmann::json& t, int status = 200) {
    return {{"status", status}, {"body", nlohmann::json{{"data", t}}.dump()}};
  }
  static nlohmann::json ok_ticket() { return ticket({{"status", "ok"}, {"id", "receipt-1"}}); }

  std::vector<http_fake::Recorded> requests() const { return server_.requests(); }
  // The request bodies, as sent.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.body);
    return out;
  }
  void clear() const { server_.clear_requests(); }

 private:
  static void copy_certificate(const fsys::path& from, const fsys::path& to, const std::string& name) {
    fsys::create_directories(to);
    for (const char* ext : {".pem", ".key"})
      fsys::copy_file(from / (name + ext), to / (name + ext), fsys::copy_options::overwrite_existing);
  }
  http_fake::Server server_;
};

}  // namespace push_test
