/*
 * Fetches a hot-update bundle and its signature from an allowed host and turns them into a version
 * folder of the store. hot_install() checks the address and downloads both files into memory, then
 * install_blocking() takes the locks and install_for_active() does the work. There the signature
 * is verified before anything is decompressed, the archive is unpacked into a staging folder, and
 * the manifest found inside decides the final name. A rename publishes the result, so every
 * earlier failure leaves only a staging folder, which its owner object removes.
 */
#include "shell/hot_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "config/app_config.h"
#include "framework/log.h"
#include "framework/text.h"
#include "platform/http_client.h"
#include "platform/minisign.h"
#include "platform/tar_reader.h"
#include "framework/command.h"

namespace hot_update {
namespace fs = std::filesystem;

namespace {

// Takes the errno value as an argument, so callers must read errno before another call can change
// it.
std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Base64 text of a UTF-8 minisign file.
fw::Result<std::string> decode_text(std::string_view b64) {
  // Trimmed first, since text files commonly end in a newline that is not part of the base64.
  auto raw = minisign::base64_decode(trim(b64));
  if (!raw) return raw;
  if (!text::is_utf8(*raw)) return fw::err("invalid utf-8 sequence in decoded text");
  return raw;
}

// An empty result tells download() to leave out the space as well: 404 is shown as "404 Not
// Found", 418 as just "418".
const char* reason_phrase(long code) {
  switch (code) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string random_name() {
  static constexpr char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s;
  // sizeof counts the terminating zero, hence the minus 1: the index runs from 0 to 61. The name
  // needs no guarantee of being unique, because mkdir in Staging::create() settles collisions.
  for (int i = 0; i < 6; ++i) s += kAlnum[rng() % (sizeof kAlnum - 1)];
  return s;
}

// A staging folder that is removed when the install ends, unless it was
// moved into place. It holds an exclusive lock on the folder so that a
// start-up of another instance can tell a live install from a dead one.
class Staging {
 public:
  // mkdir either creates the folder or fails, so two installs can never share one. A taken name is
  // retried with a new one, up to 16 times; any other error ends the attempt at once.
  static fw::Result<Staging> create(const fs::path& root) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path p = root / (std::string(kStagingPrefix) + random_name());
      if (::mkdir(p.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return fw::err(os_text(errno));
      }
      ::chmod(p.c_str(), 0700);
      Staging s;
      s.path_ = p;
      // The lock lives as long as this descriptor. O_CLOEXEC keeps it out of programs started
      // meanwhile, which could otherwise hold the lock after the install has ended.
      s.fd_ = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (s.fd_ >= 0) (void)::flock(s.fd_, LOCK_EX);
      return s;
    }
    return fw::err(os_text(EEXIST));
  }
  // The moved-from object must neither close the descriptor nor delete the folder, so it is left
  // with fd -1 and keep set. Otherwise its destructor would remove the folder the new owner is
  // using.
  Staging(Staging&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), keep_(o.keep_) { o.fd_ = -1; o.keep_ = true; }
  // The folder goes first and the lock last, so no other instance sees a half-removed folder
  // without its lock. The error_code overload keeps remove_all from throwing for file system
  // errors in a destructor.
  ~Staging() {
    if (!keep_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  Staging() = default;
  fs::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

// Creates each missing folder of `rel` under `base` with mode 0700; an
// existing non-folder (or link) in the way is an error.
fw::Status make_dirs(const fs::path& base, const fs::path& rel) {
  fs::path p = base;
  for (const auto& part : rel) {
    // Iterating a path that ends in a slash yields an empty last part, which names no folder.
    if (part.empty() || part == ".") continue;
    p /= part;
    if (::mkdir(p.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return fw::err(os_text(errno));
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is refused too. With stat it would
    // pass, and later files would be written wherever the link points.
    if (::lstat(p.c_str(), &st) != 0) return fw::err(os_text(errno));
    if (!S_ISDIR(st.st_mode)) return fw::err(os_text(ENOTDIR));
  }
  return {};
}

fw::Status write_entry(tar::Reader& reader, const fs::path& target, uint32_t mode) {
  // O_EXCL makes a path that occurs twice in the archive an error instead of an overwrite. The
  // file stays 0600 until its data is complete.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fw::err(os_text(errno));
  // The message is built by the caller before the descriptor is closed, so close() cannot disturb
  // the errno it describes.
  auto fail = [&](std::string text) {
    ::close(fd);
    return fw::err(std::move(text));
  };
  char buf[8192];
  while (true) {
    auto got = reader.read(buf, sizeof buf);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    size_t off = 0;
    // write() may take fewer bytes than offered, so the rest is offered again from the new offset.
    // An interrupted call is simply repeated.
    while (off < *got) {
      ssize_t w = ::write(fd, buf + off, *got - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(os_text(errno));
      }
      off += static_cast<size_t>(w);
    }
  }
  // Only the question whether any execute bit is set survives from the archive: 0755 becomes 0700,
  // 0644 becomes 0600, and set-user-id bits are dropped.
  if (::fchmod(fd, (mode & 0111) ? 0700 : 0600) != 0) return fail(os_text(errno));
  if (::fsync(fd) != 0) return fail(os_text(errno));
  // Not routed through fail(), which would close the descriptor a second time.
  if (::close(fd) != 0) return fw::err(os_text(errno));
  return {};
}

}  // namespace

namespace {

// One pass over the archive. Without a staging folder nothing is written:
// every entry's header is checked (count, path, type, sizes) and its data
// passed over, so an archive that breaks a limit anywhere is refused before
// its first file is written.
fw::Status walk_archive(std::string_view bundle, const fs::path* staging) {
  tar::GzipStream gz(bundle);
  tar::Reader reader(gz);
  uint64_t entries = 0, total = 0;
  while (true) {
    auto next = reader.next();
    if (!next) return fw::err(next.error());
    if (!*next) break;
    const tar::Entry& e = **next;
    // Tested before counting, so entry 100,000 is accepted and entry 100,001 refused.
    if (entries == kMaxEntries) return fw::err("too many hot archive entries");
    ++entries;
    auto rel = safe_relative(e.path);
    if (!rel) return fw::err(rel.error());
    // Old tar archives mark a plain file with a zero byte instead of '0'; '5' is a folder.
    const bool is_file = e.type == '0' || e.type == '\0';
    const bool is_dir = e.type == '5';
    if (!is_file && !is_dir) return fw::err("hot archive links and special files are forbidden");
    // Unsigned addition wraps around, so a sum smaller than the old total means overflow. Without
    // this test a huge declared size could slip under kMaxUnpacked.
    if (total + e.size < total) return fw::err("hot archive size overflow");
    total += e.size;
    if (total > kMaxUnpacked) return fw::err("hot archive too large");
    if (is_file && rel->filename().empty()) return fw::err("missing archive parent");
    if (!staging) continue;
    const fs::path target = *staging / *rel;
    if (is_dir) {
      ZK_TRY(make_dirs(*staging, *rel));
      continue;
    }
    // An archive need not list its folders, or may list them after their files, so each file's
    // parents are created on demand.
    ZK_TRY(make_dirs(*staging, rel->parent_path()));
    ZK_TRY(write_entry(reader, target, e.mode));
  }
  // Asking for one byte more than the limit tells "exactly at the limit" from "over it". Zero
  // padding after the archive is accepted, while any other byte is refused.
  auto rest = reader.trailing(kMaxTrailing + 1);
  if (!rest) return fw::err(rest.error());
  if (rest->size() > kMaxTrailing || rest->find_first_not_of('\0') != std::string::npos)
    return fw::err("unexpected trailing archive data");
  return {};
}

}  // namespace

// Both passes read the same bytes in memory, so the second meets the same entries the first
// accepted. The price is decompressing the bundle twice.
fw::Status unpack(std::string_view bundle, const fs::path& staging) {
  ZK_TRY(walk_archive(bundle, nullptr));
  return walk_archive(bundle, &staging);
}

fw::Json InstallResult::to_json() const {
  fw::Json j = fw::Json::object();
  j["version"] = version;
  j["components"] = components;
  return j;
}

// Hosts must match exactly: a subdomain of an endpoint's host is refused, and an explicit port 443
// is as good as none. An endpoint that does not parse is skipped. Callers should go on with the
// returned URL rather than the text, so that what was checked is what gets requested.
fw::Result<url::Url> allowed_url(std::string_view text, const std::vector<std::string>& endpoints) {
  auto u = url::parse(text);
  if (!u) return fw::err("relative URL without a base");
  const bool shape_ok = u->scheme == "https" && u->host && !u->host->empty() && u->username.empty() &&
                        u->password.empty() && (!u->port || *u->port == 443) && !u->fragment;
  if (shape_ok) {
    for (const auto& ep : endpoints) {
      auto e = url::parse(ep);
      if (e && e->scheme == "https" && e->host && *e->host == *u->host) return *u;
    }
  }
  return fw::err("hot download URL is not an allowed HTTPS updater host");
}

fw::Status check_bundle_suffix(const url::Url& u) {
  constexpr std::string_view kSuffix = ".tar.gz";
  // The length test comes first because the subtraction would wrap for a shorter path. Only the
  // path counts, so a query ending in ".tar.gz" does not help.
  if (u.path.size() < kSuffix.size() || u.path.compare(u.path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return fw::err("hot bundle must be .tar.gz");
  return {};
}

std::string signature_url(const url::Url& u) {
  url::Url s = u;
  s.path += ".sig";
  return s.href();
}

fw::Result<std::string> download(const HttpClient& client, const std::string& address, uint64_t cap) {
  platform::http::Request q;
  q.url = address;
  q.total_timeout = std::chrono::seconds(client.timeout_seconds);
  // Only the total deadline bounds a download; the connect phase shares it.
  q.connect_timeout = q.total_timeout;
  q.max_body = cap;
  q.ca_file = client.ca_file;
  q.connect_to = client.connect_to;
  auto r = platform::http::send(q);
  // The order of these tests picks the message. An oversized body has its own text, a failure
  // before the response head is a failed download, and an error status is reported even if its
  // body broke off. What remains is a transfer that failed after a good head.
  if (r.error == platform::http::Error::TooLarge) return fw::err("hot download too large");
  if (!r.ok() && !r.head_received) return fw::err("hot download failed: " + r.message);
  if (r.status >= 400 && r.status <= 599) {
    const char* reason = reason_phrase(r.status);
    return fw::err(fmt::format("hot download failed: HTTP status {} error ({}{}{}) for url ({})",
                               r.status < 500 ? "client" : "server", r.status, *reason ? " " : "", reason, address));
  }
  if (!r.ok()) return fw::err(r.message);
  return std::move(r.body);
}

// Key and signature each arrive as base64 around minisign text, so both are decoded and then
// parsed. The signature covers the compressed bundle exactly as downloaded.
fw::Status verify_bundle(std::string_view bundle, std::string_view signature_text, std::string_view pubkey_text) {
  auto key_text = decode_text(pubkey_text);
  if (!key_text) return fw::err(key_text.error());
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return fw::err(key.error());
  auto sig_text = decode_text(signature_text);
  if (!sig_text) return fw::err(sig_text.error());
  auto sig = minisign::parse_signature(*sig_text);
  if (!sig) return fw::err(sig.error());
  if (auto v = minisign::verify(*key, *sig, bundle); !v)
    return fw::err("hot signature verification failed: " + v.error());
  return {};
}

// The signature check must stay first: the unpacker, the manifest reader and the folder name below
// all work on the bundle's content. Each early return after the staging folder exists lets its
// destructor clean up.
fw::Result<InstallResult> install_for_active(const fs::path& root, const std::string& shell, std::string_view bundle,
                                             std::string_view signature_text, std::string_view pubkey_text,
                                             const std::optional<fs::path>& active) {
  ZK_TRY(verify_bundle(bundle, signature_text, pubkey_text));
  ZK_TRY(private_dirs(root));
  auto staging = Staging::create(root);
  if (!staging) return fw::err(staging.error());
  ZK_TRY(unpack(bundle, staging->path()));
  auto m = read_manifest(staging->path(), shell);
  if (!m) return fw::err(m.error());
  ZK_TRY(validate_floor(m->version, shell, active));
  const fs::path target = root / m->version;
  struct stat st {};
  // Installing a version that is already there succeeds with the existing folder's details, and
  // the fresh staging copy is discarded. If that folder does not pass installed(), its error is
  // returned and the folder stays as it is.
  if (::stat(target.c_str(), &st) == 0) {
    // An existing version folder is never replaced.
    auto existing = installed(root, m->version, shell);
    if (!existing) return fw::err(existing.error());
    return InstallResult{existing->manifest.version, existing->manifest.components};
  }
  // Staging lies under the same root, so the rename is a single step and the version folder
  // appears complete or not at all. keep() follows only on success, so a failed rename still gets
  // cleaned up.
  if (::rename(staging->path().c_str(), target.c_str()) != 0) return fw::err(os_text(errno));
  staging->keep();
  return InstallResult{m->version, m->components};
}

fw::Result<InstallResult> install_blocking(const fs::path& root, const std::string& shell, std::string_view bundle,
                                           std::string_view signature_text, std::string_view pubkey_text,
                                           HotUpdateState& state) {
  // Taken before the slot lock and held until return. Code that needs both locks must use the same
  // order, or two threads could block each other.
  auto op = state.lock_operation();
  if (!op) return fw::err(op.error());
  // The read lock keeps the active folder, which the floor rule compares
  // against, from changing during the install; asset reads go on meanwhile.
  std::shared_lock slot(state.active->mu);
  if (state.active->poisoned.load()) return fw::err("hot state poisoned");
  return install_for_active(root, shell, bundle, signature_text, pubkey_text, state.active->dir);
}

// Stops at the first missing or mistyped setting. An empty endpoint list is accepted here, but
// allowed_url() then refuses every address.
fw::Result<UpdaterConfig> updater_config(const fw::Json& config) {
  auto plugins = config.find("plugins");
  if (plugins == config.end() || !plugins->is_object() || !plugins->contains("updater"))
    return fw::err("updater configuration missing");
  const auto& up = (*plugins)["updater"];
  if (!up.is_object() || !up.contains("endpoints")) return fw::err("updater endpoints missing");
  UpdaterConfig c;
  const auto& eps = up["endpoints"];
  if (!eps.is_array()) return fw::err("invalid type: expected a sequence");
  for (const auto& e : eps) {
    if (!e.is_string()) return fw::err("invalid type: expected a string");
    c.endpoints.push_back(e.get<std::string>());
  }
  if (!up.contains("pubkey") || !up["pubkey"].is_string()) return fw::err("updater public key missing");
  c.pubkey = up["pubkey"].get<std::string>();
#ifdef ZK_TEST_BUILD
  // Test builds: a signing key of the test tree, the test server's
  // certificate authority, and the endpoint host mapped to that server.
  if (const char* k = std::getenv("ZK_TEST_UPDATER_PUBKEY"); k && *k) c.pubkey = k;
  if (const char* ca = std::getenv("ZK_TEST_UPDATER_CA"); ca && *ca) c.client.ca_file = ca;
  if (const char* to = std::getenv("ZK_TEST_UPDATER_CONNECT_TO"); to && *to) c.client.connect_to.push_back(to);
#endif
  return c;
}

namespace {

// The address is checked before any network traffic. The caps are 256 MiB for the bundle and 16
// KiB for the signature, whose address is derived from the checked URL and not supplied by the
// page.
fw::Result<fw::Json> hot_install(run::Call& c) {
  auto cfg = updater_config(c.app.context().config);
  if (!cfg) return fw::err(cfg.error());
  auto u = allowed_url(c.str("url"), cfg->endpoints);
  if (!u) return fw::err(u.error());
  ZK_TRY(check_bundle_suffix(*u));
  auto bundle = download(cfg->client, u->href(), kBundleCap);
  if (!bundle) return fw::err(bundle.error());
  auto sig = download(cfg->client, signature_url(*u), kSignatureCap);
  if (!sig) return fw::err(sig.error());
  if (!text::is_utf8(*sig)) return fw::err("invalid utf-8 sequence in signature");
  auto root = hot_root();
  if (!root) return fw::err(root.error());
  auto r = install_blocking(*root, std::string(config::kVersion), *bundle, *sig, cfg->pubkey,
                            c.state<HotUpdateState>());
  if (!r) return fw::err(r.error());
  return r->to_json();
}

#ifdef ZK_TEST_BUILD
// Test builds only: the manifest addresses the page asks first, from
// ZK_TEST_HOT_MANIFESTS (https URLs separated by spaces), so a loopback
// fixture server can stand in for the update hosts. Empty when unset.
fw::Result<fw::Json> test_hot_manifests(run::Call&) {
  fw::Json out = fw::Json::array();
  const char* v = std::getenv("ZK_TEST_HOT_MANIFESTS");
  std::string_view rest = v ? v : "";
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find(' ');
    // Without another space, end is npos and substr takes all that is left. For " A  B" the rounds
    // yield A, then B, as leading spaces are dropped each time. One bad address fails the whole
    // list.
    std::string_view one = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    auto u = url::parse(one);
    if (!u || u->scheme != "https") return fw::err("ZK_TEST_HOT_MANIFESTS holds a URL that is not https: " + std::string(one));
    out.push_back(u->href());
  }
  return out;
}
#endif

}  // namespace

void register_install_command() {
  using namespace run::rows;
  // Two downloads of up to 180 seconds each, plus a sync per file, make this a long call, so its
  // row is Blocking.
  run::define({"hot_install", Blocking, {req("url", T::String)}}, hot_install);
#ifdef ZK_TEST_BUILD
  run::register_test_command({"zk_test_hot_manifests", run::RunMode::Sync, {}}, test_hot_manifests);
#endif
}

}  // namespace hot_update
