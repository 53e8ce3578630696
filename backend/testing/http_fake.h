// A scripted loopback HTTP(S) server for tests (http_fake.py): each request
// is answered by the next entry of a script the test writes, and recorded
// with its exact bytes.
#pragma once
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "testing/source_dir.h"

namespace http_fake {

namespace fsys = std::filesystem;

// A self-signed certificate for 127.0.0.1 (and "localhost") in `dir`.
inline void make_certificate(const fsys::path& dir, const std::string& name) {
  fsys::create_directories(dir);
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout '" +
                    (dir / (name + ".key")).string() + "' -out '" + (dir / (name + ".pem")).string() +
                    "' -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
}

struct Recorded {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Requests being answered when this one arrived, itself included.
  int inflight = 0;
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
  }
};

class Server {
 public:
  // `tls_name`: serve TLS with the certificate make_certificate wrote under
  // that name in `dir`; empty for plain HTTP.
  Server(const fsys::path& dir, const std::string& tls_name = "") : dir_(dir) {
    fsys::create_directories(dir);
    clear_requests();
    script({nlohmann::json::object()});
    platform::Command c;
    c.program = "/usr/bin/python3";
    c.args = {zk_test::source_path("backend/testing/http_fake.py").string(), (dir / "script.json").string(),
              (dir / "requests.log").string()};
    if (!tls_name.empty()) {
      c.args.push_back((dir / (tls_name + ".pem")).string());
      c.args.push_back((dir / (tls_name + ".key")).string());
    }
    platform::SpawnOptions o;
    o.err = platform::Stdio::Null;
    auto child = platform::spawn(c, o);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    // The first line is the port; reading it waits for the server to listen.
    std::string line;
    char ch;
    while (::read(child_->out().get(), &ch, 1) == 1 && ch != '\n') line += ch;
    if (line.empty()) throw std::runtime_error("http_fake did not start");
    port_ = std::stoi(line);
  }
  ~Server() { (void)child_->terminate("test server done"); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string origin(bool tls) const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

  // Replaces the answers; the next request gets the first one.
  void script(const nlohmann::json& answers) const {
    const fsys::path tmp = dir_ / "script.json.tmp";
    std::ofstream(tmp, std::ios::binary) << answers.dump();
    fsys::rename(tmp, dir_ / "script.json");
  }

  std::vector<Recorded> requests() const {
    std::vector<Recorded> out;
    std::ifstream in(dir_ / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line);
      Recorded r;
      r.method = j["method"];
      r.path = j["path"];
      for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
      r.body = decode64(j["body"].get<std::string>());
      r.inflight = j.value("inflight", 0);
      out.push_back(std::move(r));
    }
    return out;
  }
  void clear_requests() const {
    std::error_code ec;
    fsys::remove(dir_ / "requests.log", ec);
  }

 private:
  static std::string decode64(const std::string& s) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (char c : s) {
      if (c == '=') break;
      auto v = alphabet.find(c);
      if (v == std::string::npos) continue;
      buf = (buf << 6) | static_cast<unsigned>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((buf >> bits) & 0xff);
      }
    }
    return out;
  }

  fsys::path dir_;
  std::optional<platform::Child> child_;
  int port_ = 0;
};

}  // namespace http_fake
