// Bundles for the hot-update tests: a small tar writer (ustar, PAX and GNU
// records, any type flag), gzip, and signatures made by the minisign program
// with the test keys in data/hot.
#pragma once
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <sodium.h>
#include "platform/process.h"
#include "shell/hot_install.h"
#include "testing/source_dir.h"

namespace hot_fixture {
namespace fsys = std::filesystem;

inline fsys::path data_dir() { return zk_test::source_path("backend/shell/tests/data/hot"); }

// The methods that add entries append header and body blocks to out_ and return the object, so a
// chain of calls gives the archive order. finish() pads a copy, so the same Tar can still take
// entries or give raw() afterwards.
class Tar {
 public:
  Tar& file(const std::string& name, const std::string& data, unsigned mode = 0644) {
    return entry(name, data, '0', mode);
  }
  Tar& dir(const std::string& name) { return entry(name, "", '5', 0755); }
  // The size field is taken from data whatever the type, so a link or folder given data still gets
  // a matching body. The link target goes into the header alone.
  Tar& entry(const std::string& name, const std::string& data, char type, unsigned mode = 0644,
             const std::string& link = "") {
    header(name, data.size(), type, mode, link);
    body(data);
    return *this;
  }
  // A PAX record block applied to the next entry.
  Tar& pax(const std::string& key, const std::string& value, char type = 'x') {
    std::string rec = " " + key + "=" + value + "\n";
    // The length at the front of a PAX record counts its own digits, so it is recomputed until it
    // agrees with itself. A rec of 98 bytes goes from 98 to 100 to 101 and stops there, because 3
    // digits plus 98 is 101.
    size_t len = rec.size();
    while (std::to_string(len).size() + rec.size() != len) len = std::to_string(len).size() + rec.size();
    std::string data = std::to_string(len) + rec;
    header("PaxHeader", data.size(), type, 0644, "");
    body(data);
    return *this;
  }
  // The end marker and the usual padding to a 10 KiB record.
  std::string finish() {
    std::string out = out_ + std::string(1024, '\0');
    // Rounds up to a multiple of 10240: 2048 bytes of entries plus the 1024 zeros make 3072, which
    // grows to 10240.
    out.resize((out.size() + 10239) / 10240 * 10240, '\0');
    return out;
  }
  std::string raw() const { return out_; }

 private:
  void header(const std::string& name, size_t size, char type, unsigned mode, const std::string& link) {
    char h[512] = {0};
    // A name over 100 bytes is cut here, so a longer one needs a pax "path" record or an 'L' entry
    // directly before it.
    std::strncpy(h, name.c_str(), 100);
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(size));
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = type;
    std::strncpy(h + 157, link.c_str(), 100);
    // The literal is split because \0 followed directly by 00 would be read as one octal escape,
    // leaving the version digits out.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // The tar checksum counts its own field as eight spaces, so they are set before summing, and
    // the other fields must be final by then. The sum runs over unsigned bytes, so it is at most
    // 512 * 255 and fits six octal digits.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    out_.append(h, 512);
  }
  void body(const std::string& data) {
    out_ += data;
    // Data of 2000 bytes leaves 464 in its last block and gets 48 zeros. The outer remainder turns
    // 512 into 0, so empty data or an exact multiple gets no extra block.
    out_.append((512 - data.size() % 512) % 512, '\0');
  }
  std::string out_;
};

inline std::string gzip(const std::string& data) {
  z_stream z{};
  // Window bits 31 are 15, the largest window, plus 16, which asks zlib for a gzip wrapper instead
  // of a zlib one.
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // The single deflate call below must finish the stream, so the buffer is sized for the worst
  // case first and cut to total_out later.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A file that can't be opened gives an empty string, not an error.
inline std::string slurp(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string base64(const std::string& bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  // The encoded length includes the terminating NUL, which the resize below cuts off again.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The configuration form of a public key: Base64 of the two-line file.
inline std::string pubkey(const std::string& name = "test") { return base64(slurp(data_dir() / (name + ".pub"))); }

// Base64 of the minisign signature file of `bundle`, signed with key `name`.
inline std::string sign(const std::string& bundle, const fsys::path& work, const std::string& name = "test",
                        bool legacy = false) {
  fsys::create_directories(work);
  const fsys::path file = work / "bundle.tar.gz", sig = work / "bundle.sig";
  // The temporary stream is closed at the end of this statement, so the whole bundle is on disk
  // before minisign reads it.
  std::ofstream(file, std::ios::binary) << bundle;
  // The trusted comment "test bundle" is searched for by the signature test, so the two texts must
  // stay equal.
  std::string cmd = "minisign -S -s '" + (data_dir() / (name + ".key")).string() + "' -m '" + file.string() +
                    "' -x '" + sig.string() + "' -t 'test bundle'" + (legacy ? " -l" : "") + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign failed: " + cmd);
  return base64(slurp(sig));
}

// components is pasted in as raw JSON and must bring its own brackets and quotes; the two versions
// are quoted here.
inline std::string manifest(const std::string& version, const std::string& components = R"(["web"])",
                            const std::string& shell_min = "1.0.0") {
  return R"({"version":")" + version + R"(","components":)" + components + R"(,"shellMin":")" + shell_min + "\"}";
}

// A bundle with a web component: manifest.json and web/index.html.
inline Tar web_bundle(const std::string& version, const std::string& page = "hot page") {
  Tar t;
  t.file("manifest.json", manifest(version)).dir("web/").file("web/index.html", page);
  return t;
}

// A loopback HTTPS server that answers for app.zebkorvane.com.
class HttpsServer {
 public:
  explicit HttpsServer(const fsys::path& dir) : dir_(dir) {
    fsys::create_directories(dir / "files");
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout '" +
                      (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                      "' -subj /CN=app.zebkorvane.com -addext subjectAltName=DNS:app.zebkorvane.com >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
    platform::Command c;
    c.program = "/usr/bin/python3";
    c.args = {(data_dir() / "https_server.py").string(), (dir / "cert.pem").string(),
              (dir / "key.pem").string(), (dir / "files").string()};
    platform::SpawnOptions o;
    o.in = platform::Stdio::Pipe;
    o.err = platform::Stdio::Null;
    auto child = platform::spawn(c, o);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    // The first line is the port; reading it waits for the server to listen.
    std::string line;
    char ch;
    while (::read(child_->out().get(), &ch, 1) == 1 && ch != '\n') line += ch;
    // If the child ends before printing a port, the line is empty and stoi throws, so construction
    // fails instead of leaving a client with port 0.
    port_ = std::stoi(line);
  }
  ~HttpsServer() {
    child_->in().reset();
    (void)child_->terminate("test server done");
  }
  hot_update::HttpClient client() const {
    hot_update::HttpClient c;
    c.ca_file = (dir_ / "cert.pem").string();
    // Sends connections for the public host and port 443 to the loopback port, so tests use the
    // real URL and the certificate name still matches.
    c.connect_to = {"app.zebkorvane.com:443:127.0.0.1:" + std::to_string(port_)};
    return c;
  }
  void serve(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / "files" / name, std::ios::binary) << bytes;
  }

 private:
  fsys::path dir_;
  // Optional because the child exists only after the certificate is made and spawn has succeeded
  // in the constructor body.
  std::optional<platform::Child> child_;
  int port_ = 0;
};

}  // namespace hot_fixture
