/*
 * Finds, downloads, verifies and installs newer builds, and starts them. The page's commands share
 * one State: check stores an Offer, download leaves a verified archive on disk and records its
 * version, and install unpacks it under versions and moves the "current" link. The running process
 * stays as it is; at a later start exec_pointed_build follows the link and replaces the process
 * with the newer build. The manifest, the archive and the link target each pass their own checks
 * before they are used.
 */
#include "shell/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "config/app_config.h"
#include "framework/fs.h"
#include "framework/ipc.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "framework/url/url.h"
#include "platform/http_client.h"
#include "shell/hot_install.h"

namespace self_update {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "self_update";
constexpr const char* kNoPending = "no pending update — call checkDesktopUpdate first";

std::string os_text(int e) { return std::strerror(e); }

std::string random_name() {
  static constexpr char kAlnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s;
  // sizeof counts the terminating zero, so the range is 37 - 1 = 36 characters. The generator is
  // per thread and needs no lock.
  for (int i = 0; i < 8; ++i) s += kAlnum[rng() % (sizeof kAlnum - 1)];
  return s;
}

bool newer(const semver::Version& a, const semver::Version& b) { return semver::compare(a, b) > 0; }

// Parsed once; a kVersion that does not parse counts as a default Version.
semver::Version own_version() {
  static const semver::Version v = [] {
    auto p = semver::parse(config::kVersion);
    return p ? *p : semver::Version{};
  }();
  return v;
}

// A version text that is safe as one folder name.
bool plain_version(std::string_view v) {
  // Refusing a leading dot rules out "." and ".." as well as the dotted working names used in
  // versions; the character set below has no slash. "1.4.0-rc.1" passes, "../x" does not.
  if (v.empty() || v.size() > 64 || v[0] == '.') return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '+'))
      return false;
  return true;
}

// Syncing the folder itself makes renames inside it durable. errno is saved first because close
// may change it.
fw::Status fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fw::err(os_text(errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return fw::err(os_text(e));
  return {};
}

// Points `link` at `target` through a new link renamed over it.
fw::Status replace_link(const fs::path& dir, const std::string& name, const std::string& target) {
  // symlink cannot overwrite an existing name, so the link is made under a random one and renamed,
  // which swaps it in one step: a reader finds the old target or the new one. Both names share a
  // folder because rename cannot cross file systems.
  const fs::path tmp = dir / (".link-" + random_name());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) return fw::err(os_text(errno));
  if (::rename(tmp.c_str(), (dir / name).c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fw::err(os_text(e));
  }
  return fsync_dir(dir);
}

std::optional<std::string> link_target(const fs::path& link) {
  char buf[256];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating zero, so the length comes from n. A missing path or one that is
  // not a link gives no value.
  return std::string(buf, static_cast<size_t>(n));
}

// stat follows links, so a link to a regular file that its owner may execute passes too.
bool executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

fs::path self_exe() {
  std::error_code ec;
  // The kernel's link names the running binary whatever argv[0] says; a failure gives an empty
  // path.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// What the page and the plugin commands share.
struct State {
  // Guards the offer and download fields and is not held during a network transfer. The commands
  // take work first and mu inside it, so code holding mu must not wait for work.
  std::mutex mu;
  std::optional<Offer> offer;
  // The verified archive of this version, waiting in R/versions.
  std::optional<std::string> downloaded_version;
  // Set and cleared together with downloaded_version.
  fs::path downloaded_file;
  // One download or install at a time.
  std::mutex work;
};

fs::path root_of_app() {
#ifdef ZK_TEST_BUILD
  if (const char* r = std::getenv("ZK_TEST_SELF_UPDATE_ROOT"); r && *r) return r;
#endif
  return install_root(self_exe());
}

using Progress = std::function<void(const fw::Json& event)>;

// GET with progress; redirects followed only to the update hosts. `limit`
// bounds the whole fetch, redirects included.
fw::Result<std::string> fetch(const hot_update::UpdaterConfig& cfg, std::string address, uint64_t cap,
                              const Progress& progress, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers every hop: with a limit of 30 s, a first hop of 12 s leaves 18 s for the
  // next.
  const auto deadline = Clock::now() + limit;
  for (int hop = 0;; ++hop) {
    // Checked on each pass, so a redirect's address meets the same test as the first one before
    // any request goes to it.
    auto allowed = hot_update::allowed_url(address, cfg.endpoints);
    if (!allowed)
      return fw::err(hop == 0 ? "download failed: the build address is not an update host"
                              : "download failed: redirected to a host that is not an update host");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return fw::err("download failed: timed out");
    platform::http::Request q;
    q.url = allowed->href();
    q.total_timeout = left;
    q.connect_timeout = std::min<std::chrono::milliseconds>(std::chrono::seconds(15), left);
    q.max_body = cap;
    q.skip_error_body = true;
    q.ca_file = cfg.client.ca_file;
    q.connect_to = cfg.client.connect_to;
    if (progress) {
      // A response of unknown length is reported with a null contentLength.
      q.on_head = [&](std::optional<uint64_t> length) {
        progress({{"event", "Started"}, {"data", {{"contentLength", length ? fw::Json(*length) : fw::Json()}}}});
      };
      q.on_chunk = [&](size_t chunk) { progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}); };
    }
    auto r = platform::http::send(q);
    if (r.error == platform::http::Error::TooLarge) return fw::err("download failed: the build is larger than allowed");
    if (r.head_received && r.status >= 300 && r.status <= 399) {
      auto location = r.header("Location");
      // hop equals the redirects followed so far, so kMaxRedirects of them are followed and the
      // next one fails with its own status, such as HTTP 302.
      if (!location || hop >= kMaxRedirects) return fw::err(fmt::format("download failed: HTTP {}", r.status));
      // Location may be relative, so it is resolved against the address just fetched.
      auto base = url::parse(address);
      auto next = base ? url::parse(*location, &*base) : std::nullopt;
      if (!next) return fw::err("download failed: a redirect without a usable address");
      address = next->href();
      continue;
    }
    if (r.error == platform::http::Error::Timeout)
      return fw::err(fmt::format("download failed: timed out after {} ms ({})", limit.count(), r.message));
    if (!r.ok()) return fw::err("download failed: " + r.message);
    if (!r.success_status()) return fw::err(fmt::format("download failed: HTTP {}", r.status));
    if (progress) progress({{"event", "Finished"}});
    return std::move(r.body);
  }
}

fw::Result<hot_update::UpdaterConfig> updater(fw::App& app) { return hot_update::updater_config(app.context().config); }

fw::Result<std::optional<Offer>> check(fw::App& app) {
  // A configuration error gets the same prefix as a failed endpoint, so the page sees one form of
  // message.
  auto cfg = updater(app);
  if (!cfg) {
    zlog::warn(kLog, "update check failed: {}", cfg.error());
    return fw::err("update check failed: " + cfg.error());
  }
  return check_endpoints(*cfg, own_version());
}

fw::Json offer_json(const Offer& o) {
  fw::Json j = fw::Json::object();
  j["version"] = o.version;
  j["currentVersion"] = std::string(config::kVersion);
  // Empty notes and an empty date reach the page as null, not as empty strings.
  j["body"] = o.notes.empty() ? fw::Json() : fw::Json(o.notes);
  j["date"] = o.date.empty() ? fw::Json() : fw::Json(o.date);
  return j;
}

// One per process, as the page's update store is one per page.
std::shared_ptr<State> state_of(fw::App&) {
  // The App argument is not used: every call returns the same object, and the language makes the
  // first initialisation thread-safe.
  static const auto s = std::make_shared<State>();
  return s;
}

// The offer the page names (by version), or the error the page reports.
fw::Result<Offer> pending(State& s, const fw::Json& args) {
  std::lock_guard lk(s.mu);
  if (!s.offer) return fw::err(kNoPending);
  // The version is optional. When given, it has to match the stored offer, so a page still showing
  // 1.3 cannot install a 1.4 that a later check found. The offer is returned as a copy and stays
  // usable after the lock is released.
  if (args.is_object() && args.contains("version") && args["version"].is_string() &&
      args["version"].get<std::string>() != s.offer->version)
    return fw::err(kNoPending);
  return *s.offer;
}

// `verified`: when set, a build fetched now is also handed back, so an
// install in the same call neither reads nor checks it again.
fw::Status download(fw::App& app, State& s, const Offer& offer, const Progress& progress,
                    std::optional<std::string>* verified = nullptr) {
  {
    std::lock_guard lk(s.mu);
    // The archive is already on disk: the page just gets "Finished", and `verified` stays empty,
    // so a following install reads the file.
    if (s.downloaded_version == offer.version) {
      if (progress) progress({{"event", "Finished"}});
      return {};
    }
  }
  auto cfg = updater(app);
  if (!cfg) return fw::err(cfg.error());
  // mu is free during the transfer, so a check can run meanwhile; the caller's hold on work keeps
  // a second download out.
  auto archive = fetch(*cfg, offer.url, kBuildCap, progress, std::chrono::seconds(cfg->client.timeout_seconds));
  if (!archive) return fw::err(archive.error());
  // Verified before anything is written, so a download recorded in State has passed the signature
  // check.
  if (auto v = hot_update::verify_bundle(*archive, offer.signature, cfg->pubkey); !v)
    return fw::err("signature verification failed: " + v.error());
  const fs::path root = root_of_app();
  const fs::path versions = root / "versions";
  if (auto d = fw::ensure_private_dir(versions, 0755); !d) return fw::err("download failed: " + d.error());
  // parse_manifest has limited the version to one path component. The ".download-" prefix is what
  // the clean-up in stage_and_switch recognises and spares.
  const fs::path file = versions / (".download-" + offer.version + ".tar.gz");
  if (auto w = fw::atomic_write(file, *archive, 0600); !w) return fw::err("download failed: " + w.error());
  std::lock_guard lk(s.mu);
  // The earlier archive goes once the new one is written. With equal names the file has just been
  // replaced and must stay.
  if (!s.downloaded_file.empty() && s.downloaded_file != file) {
    std::error_code ec;
    fs::remove(s.downloaded_file, ec);
  }
  s.downloaded_version = offer.version;
  s.downloaded_file = file;
  if (verified) *verified = std::move(*archive);
  return {};
}

fw::Status install(fw::App& app, State& s, const Offer& offer, std::optional<std::string> verified = std::nullopt) {
  fs::path file;
  {
    std::lock_guard lk(s.mu);
    // An install without a matching download gets the same error as one without an offer.
    if (s.downloaded_version != offer.version) return fw::err(kNoPending);
    file = s.downloaded_file;
  }
  // Empty for a separate install, and also for download_and_install when the archive had been
  // fetched earlier.
  if (!verified) {
    auto cfg = updater(app);
    if (!cfg) return fw::err(cfg.error());
    auto archive = fw::read_file(file, kBuildCap);
    if (!archive) return fw::err("install failed: " + archive.error());
    // Checked again: the file sat on disk since the download.
    if (auto v = hot_update::verify_bundle(*archive, offer.signature, cfg->pubkey); !v)
      return fw::err("signature verification failed: " + v.error());
    verified = std::move(*archive);
  }
  // On failure the archive and its record remain, so the install can be tried again without a new
  // download.
  ZK_TRY(stage_and_switch(root_of_app(), offer.version, *verified));
  std::error_code ec;
  fs::remove(file, ec);
  std::lock_guard lk(s.mu);
  s.downloaded_version.reset();
  s.downloaded_file.clear();
  zlog::info(kLog, "build {} installed; it runs from the next start", offer.version);
  return {};
}

// Runs a plugin command's work on the blocking pool and answers the page.
void on_pool(fw::InvokeCall& call, std::function<fw::Result<fw::Json>()> work) {
  // The resolver is copied so that the pool's thread does not depend on `call`, which is a
  // reference held by the handler.
  auto resolver = call.resolver;
  fw::spawn_blocking([resolver, work = std::move(work)] {
    auto r = work();
    if (r) resolver.resolve(*r);
    else resolver.reject(r.error());
  });
}

Progress progress_for(fw::App& app, const fw::InvokeCall& call, const fw::Json& args) {
  // No usable channel gives an empty Progress, which is why fetch and download test it before
  // calling.
  if (!args.is_object() || !args.contains("onEvent")) return nullptr;
  auto id = fw::Channel::parse_ref(args["onEvent"]);
  if (!id) return nullptr;
  // Held through a shared pointer because the callback is stored in a std::function, which has to
  // be copyable.
  auto channel = std::make_shared<fw::Channel>(*id, app.host().channel_sender(call.webview, *id));
  return [channel](const fw::Json& e) { channel->send(e); };
}

}  // namespace

fw::Result<std::optional<Offer>> parse_manifest(std::string_view text, const semver::Version& current) {
  // The last argument makes bad syntax return a discarded value instead of throwing.
  auto j = fw::Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fw::err("the update manifest is not a JSON object");
  auto str = [](const fw::Json& o, const char* k) -> std::optional<std::string> {
    if (!o.contains(k) || !o[k].is_string()) return std::nullopt;
    return o[k].get<std::string>();
  };
  auto version = str(j, "version");
  if (!version) return fw::err("the update manifest has no version");
  std::string v = *version;
  // "v1.4.0" becomes "1.4.0", and this shorter form is the one that names the offer and its
  // folder.
  if (!v.empty() && v[0] == 'v') v.erase(0, 1);
  auto parsed = semver::parse(v);
  if (!parsed || !plain_version(v)) return fw::err("the update manifest's version is not a version: " + *version);
  // An equal or older version is a success without an offer. It is decided before the platform
  // entry is examined, so an up-to-date application does not fail over a manifest that lacks its
  // build.
  if (!newer(*parsed, current)) return std::optional<Offer>();
  if (!j.contains("platforms") || !j["platforms"].is_object() || !j["platforms"].contains(kPlatformKey) ||
      !j["platforms"][kPlatformKey].is_object())
    return fw::err(fmt::format("the update manifest has no build for {}", kPlatformKey));
  const auto& p = j["platforms"][kPlatformKey];
  auto url = str(p, "url");
  auto signature = str(p, "signature");
  if (!url || !signature || url->empty() || signature->empty())
    return fw::err(fmt::format("the update manifest's {} build has no url or signature", kPlatformKey));
  Offer o;
  o.version = v;
  o.notes = str(j, "notes").value_or("");
  o.date = str(j, "pub_date").value_or("");
  o.url = *url;
  o.signature = *signature;
  return std::optional<Offer>(std::move(o));
}

fw::Result<std::optional<Offer>> check_endpoints(const hot_update::UpdaterConfig& cfg,
                                                 const semver::Version& current) {
  std::string failures;
  // Endpoints are tried in order and the first usable manifest decides, even when it offers
  // nothing newer; an error moves on to the next. The collected failures read "host: reason; host:
  // reason", with the full endpoint text where no host can be parsed.
  for (const auto& ep : cfg.endpoints) {
    auto text = fetch(cfg, ep, kManifestCap, nullptr, cfg.client.manifest_timeout);
    auto offer = text ? parse_manifest(*text, current) : fw::Result<std::optional<Offer>>(fw::err(text.error()));
    if (offer) return offer;
    const auto u = url::parse(ep);
    if (!failures.empty()) failures += "; ";
    failures += (u && u->host && !u->host->empty() ? *u->host : ep) + ": " + offer.error();
  }
  if (failures.empty()) failures = "no update endpoints";
  zlog::warn(kLog, "update check failed: {}", failures);
  return fw::err("update check failed: " + failures);
}

// Both layouts lead to the same root: root/bin/exe and root/versions/1.4.0/bin/exe each give root.
fs::path install_root(const fs::path& exe) {
  const fs::path bin = exe.parent_path();
  const fs::path build = bin.parent_path();
  if (build.parent_path().filename() == "versions") return build.parent_path().parent_path();
  return build;
}

// Any doubt gives no value, and the caller keeps running. The link has to name a strictly newer
// version, so a build that reports its own folder's version finds nothing to start and does not
// exec again.
std::optional<fs::path> pointed_build(const fs::path& root, const semver::Version& own, const fs::path& self) {
  auto target = link_target(root / "versions" / "current");
  if (!target || !plain_version(*target)) return std::nullopt;
  auto v = semver::parse(*target);
  if (!v || !newer(*v, own)) return std::nullopt;
  const fs::path exe = root / "versions" / *target / "bin" / kExecutable;
  if (!executable_file(exe)) return std::nullopt;
  std::error_code ec;
  // Catches the case where both paths are the same file, whatever the version numbers say.
  if (fs::equivalent(exe, self, ec)) return std::nullopt;
  return exe;
}

// execv keeps the process id and replaces the program, so on success nothing after it runs;
// returning from here means that the current build carries on.
void exec_pointed_build(int argc, char** argv) {
  const fs::path self = self_exe();
  if (self.empty()) return;
  auto exe = pointed_build(install_root(self), own_version(), self);
  if (!exe) return;
  // execv needs a null pointer after the last argument; the arguments themselves, argv[0]
  // included, pass unchanged.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  ::execv(exe->c_str(), args.data());
  // The installed build goes on; the pointed one may be damaged.
  fmt::print(stderr, "zeb-korvane: could not start the updated build {}: {}\n", exe->string(), os_text(errno));
}

fw::Status stage_and_switch(const fs::path& root, const std::string& version, std::string_view archive) {
  if (!plain_version(version)) return fw::err("install failed: bad version " + version);
  const fs::path versions = root / "versions";
  if (auto d = fw::ensure_private_dir(versions, 0755); !d) return fw::err("install failed: " + d.error());
  // Staging sits inside versions so that the later rename to the final folder stays on one file
  // system.
  const fs::path staging = versions / (".staging-" + random_name());
  if (::mkdir(staging.c_str(), 0755) != 0) return fw::err("install failed: " + os_text(errno));
  // For failures up to the rename into place; after that the staging folder no longer exists under
  // this name.
  auto discard = [&](std::string why) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return fw::err("install failed: " + why);
  };
  if (auto u = hot_update::unpack(archive, staging); !u) return discard(u.error());
  if (!executable_file(staging / "bin" / kExecutable))
    return discard(fmt::format("the build has no bin/{}", kExecutable));
  // The unpacked folders are private; the build is as readable as the
  // installed one.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory()) ::chmod(it->path().c_str(), 0755);
  ::chmod(staging.c_str(), 0755);
  if (auto s = fsync_dir(staging); !s) return discard(s.error());

  const fs::path dest = versions / version;
  fs::path aside;
  struct stat st {};
  // rename cannot replace a folder that has contents, so an existing one is moved aside first and
  // kept until the link has been switched.
  if (::lstat(dest.c_str(), &st) == 0) {
    // The same version again (an earlier, interrupted install): the new copy replaces it.
    aside = versions / (".old-" + random_name());
    if (::rename(dest.c_str(), aside.c_str()) != 0) return discard(os_text(errno));
  }
  if (::rename(staging.c_str(), dest.c_str()) != 0) {
    int e = errno;
    // Puts the earlier copy back under its name before reporting the failure.
    if (!aside.empty()) ::rename(aside.c_str(), dest.c_str());
    return discard(os_text(e));
  }
  // Read before the switch, which overwrites it.
  const auto old = link_target(versions / "current");
  if (auto s = replace_link(versions, "current", version); !s) {
    fs::remove_all(dest, ec);
    if (!aside.empty()) ::rename(aside.c_str(), dest.c_str());
    return fw::err("install failed: " + s.error());
  }
  if (!aside.empty()) fs::remove_all(aside, ec);
  // Going from 1.3 to 1.4 leaves "previous" at 1.3. Reinstalling 1.4 skips this, or "previous"
  // would name the current build. A failure is ignored because the new build is already in place.
  if (old && *old != version && plain_version(*old)) (void)replace_link(versions, "previous", *old);
  // Builds that are neither current nor previous go.
  const auto previous = link_target(versions / "previous");
  // After 1.2, 1.3 and then 1.4, the 1.2 folder goes. Leftover ".staging-" and ".old-" folders
  // match none of the kept names and go too.
  for (auto it = fs::directory_iterator(versions, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "current" || name == "previous" || name == version || (previous && name == *previous)) continue;
    // A downloaded archive is left to install and download, which track it in State.
    if (name.rfind(".download-", 0) == 0 || name.rfind(".link-", 0) == 0) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
  return {};
}

fw::Status startup(fw::App& app) {
  app.add_plugin_command("plugin:updater|check", [](fw::App& a, fw::InvokeCall& call, const fw::Json&) {
    on_pool(call, [&a]() -> fw::Result<fw::Json> {
      auto s = state_of(a);
      auto offer = check(a);
      if (!offer) return fw::err(offer.error());
      if (!*offer) return fw::Json();
      std::lock_guard lk(s->mu);
      // A stored archive of another version no longer fits the offer, so its file and record go
      // together; one of the same version is kept and spares a second download.
      if (s->downloaded_version && *s->downloaded_version != (*offer)->version) {
        std::error_code ec;
        fs::remove(s->downloaded_file, ec);
        s->downloaded_version.reset();
        s->downloaded_file.clear();
      }
      s->offer = **offer;
      return offer_json(**offer);
    });
  });
  // The three commands share one handler and differ in these two flags alone.
  struct Steps {
    bool download, install;
  };
  for (auto [name, steps] : {std::pair{"download", Steps{true, false}}, std::pair{"install", Steps{false, true}},
                             std::pair{"download_and_install", Steps{true, true}}}) {
    app.add_plugin_command(fmt::format("plugin:updater|{}", name),
                           [steps](fw::App& a, fw::InvokeCall& call, const fw::Json& args) {
                             // Made here and not on the pool because it needs `call`.
                             auto progress = progress_for(a, call, args);
                             on_pool(call, [&a, steps, args, progress]() -> fw::Result<fw::Json> {
                               auto s = state_of(a);
                               auto offer = pending(*s, args);
                               if (!offer) return fw::err(offer.error());
                               // Held across both steps, so no other download or install can
                               // change the stored archive between them. The offer was copied
                               // before this wait.
                               std::lock_guard one(s->work);
                               std::optional<std::string> fresh;
                               // Carries freshly verified bytes from download straight to install.
                               if (steps.download) ZK_TRY(download(a, *s, *offer, progress, &fresh));
                               if (steps.install) ZK_TRY(install(a, *s, *offer, std::move(fresh)));
                               return fw::Json();
                             });
                           });
  }
  return {};
}

}  // namespace self_update
