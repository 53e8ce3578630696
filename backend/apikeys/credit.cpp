/*
 * Lists the prepaid credit workers found under the base folder and rewrites the enabled flag of
 * one of them. Both commands start from base_dir, and for each worker credit_file checks the name
 * and the file's kind and size before read_cfg parses it. Listing drops a worker that fails any of
 * these steps, whereas switching reports the failure as an error code. Nothing is cached in
 * memory: each call reads the folders again, and a switch answers with a fresh listing made after
 * the write.
 */
#include "apikeys/credit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"

namespace api_credit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "api-worker";
constexpr size_t kMaxSuffix = 30;
constexpr size_t kMaxOrgChars = 80;

bool lower_alnum_or_hyphen(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Takes 1 to 40 characters from the set above, with no hyphen in front. The emptiness test must
// come before s[0] is read.
bool valid_mcp(std::string_view s) {
  if (s.empty() || s.size() > 40 || s[0] == '-') return false;
  return std::all_of(s.begin(), s.end(), lower_alnum_or_hyphen);
}

std::optional<std::string> org_of(const fw::Json& v) {
  if (!v.is_string()) return std::nullopt;
  std::u32string kept;
  for (char32_t c : text::decode_lossy(v.get_ref<const std::string&>())) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    kept.push_back(c);
    if (kept.size() == kMaxOrgChars) break;
  }
  // Trimming only decides whether anything visible is left; the text returned keeps its outer
  // spaces. The test sees the cut text, so 80 spaces followed by a name count as no name.
  if (text::trim_white_space(kept).empty()) return std::nullopt;
  std::string out;
  for (char32_t c : kept) text::append_utf8(out, c);
  return out;
}

// The folder or file itself, never what a link points at.
std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

fw::Err error(const char* code) { return fw::err(fw::ErrorKind::InvalidArgument, code); }

// Through the shared atomic writer: a temporary file of its own beside the
// target, synced, renamed over it, so the existing file is either replaced
// whole or left as it was; leftovers of a writer that died are swept by the
// next write.
fw::Status write_credit(const fs::path& target, const std::string& bytes) {
  if (target.parent_path().empty()) return error("write_failed");
  auto failed = fw::atomic_write_steps(target, bytes, 0600);
  // A failure in the SyncFolder step is not reported, since in an atomic write that step follows
  // the rename and the new contents are already in place.
  if (failed && failed->step != fw::WriteStep::SyncFolder) return error("write_failed");
  return {};
}

// Members in ascending byte order of their names, at every level.
fw::Json sorted(const fw::Json& v) {
  if (v.is_array()) {
    fw::Json out = fw::Json::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  // Names are collected and sorted first, then inserted in that order, so the written text does
  // not depend on the order in which the file listed its members.
  std::vector<std::string> names;
  for (const auto& [k, _] : v.items()) names.push_back(k);
  std::sort(names.begin(), names.end());
  fw::Json out = fw::Json::object();
  for (const auto& k : names) out[k] = sorted(v.at(k));
  return out;
}

}  // namespace

fw::Result<fs::path> base_dir() {
  const char* home = std::getenv("HOME");
  // A relative HOME is refused because the folder would then depend on the process's current
  // directory.
  if (!home || !*home || home[0] != '/') return error("no_home");
  return fw::dot_dir(fs::path(home));
}

// Neither "/" nor "." can pass, so joining an accepted name to the base folder names a direct
// child of it. "api-worker-2" passes; "api-worker-" fails on its empty suffix and "api-worker2" on
// the missing hyphen.
bool valid_worker_name(std::string_view name) {
  if (name == kPrefix) return true;
  if (name.substr(0, kPrefix.size() + 1) != "api-worker-") return false;
  // This substr needs at least 11 characters or it would throw; the prefix comparison before it
  // guarantees them.
  auto rest = name.substr(kPrefix.size() + 1);
  return !rest.empty() && rest.size() <= kMaxSuffix && std::all_of(rest.begin(), rest.end(), lower_alnum_or_hyphen);
}

// The name is checked before it becomes part of a path. A symbolic link in place of the folder or
// the file answers "not_found", because lstat reports the link itself. A file of exactly 65,536
// bytes is still accepted.
fw::Result<fs::path> credit_file(const fs::path& base, std::string_view worker) {
  if (!valid_worker_name(worker)) return error("invalid_worker");
  const fs::path folder = base / std::string(worker);
  auto dst = lstat_of(folder);
  if (!dst || !S_ISDIR(dst->st_mode)) return error("not_found");
  const fs::path file = folder / "credit.json";
  auto fst = lstat_of(file);
  if (!fst || !S_ISREG(fst->st_mode)) return error("not_found");
  if (static_cast<uint64_t>(fst->st_size) > kMaxCreditFile) return error("invalid_config");
  return file;
}

fw::Result<fw::Json> read_cfg(const fs::path& path) {
  // The size was checked when the file was located; the read stops one byte
  // past the limit, which still catches a file that grew since.
  auto bytes = fw::read_file(path, kMaxCreditFile + 1);
  if (!bytes) return error(bytes.kind() == fw::ErrorKind::Other ? "invalid_config" : "read_failed");
  if (bytes->size() > kMaxCreditFile) return error("invalid_config");
  // Tested ahead of the parser so that badly encoded bytes answer "read_failed" and not
  // "invalid_config".
  if (!text::is_utf8(*bytes)) return error("read_failed");
  fw::Json j;
  try {
    j = fw::Json::parse(*bytes);
  } catch (const fw::Json::exception&) {
    return error("invalid_config");
  }
  if (!j.is_object()) return error("invalid_config");
  return j;
}

// Does not reject a config: a member that is missing or has an unusable value leaves its field at
// the default, and mcp falls back to the folder name.
CreditWorker worker_from(const std::string& folder, const fw::Json& cfg) {
  CreditWorker w;
  w.worker = folder;
  w.mcp = folder;
  if (auto it = cfg.find("mcp"); it != cfg.end() && it->is_string() && valid_mcp(it->get_ref<const std::string&>()))
    w.mcp = it->get<std::string>();
  if (auto it = cfg.find("org"); it != cfg.end()) w.org = org_of(*it);
  if (auto it = cfg.find("monthly_usd"); it != cfg.end() && it->is_number()) {
    double v = it->get<double>();
    if (std::isfinite(v) && v >= 0) w.monthlyUsd = v;
  }
  if (auto it = cfg.find("renew_day"); it != cfg.end() && it->is_number_integer()) {
    // A negative integer is mapped to 0, which the range test then refuses, instead of wrapping to
    // a huge unsigned value. So 31 is kept, while 0, -5 and 32 leave the day unset.
    auto v = it->is_number_unsigned() ? it->get<uint64_t>() : 0;
    if (v >= 1 && v <= 31) w.renewDay = static_cast<uint32_t>(v);
  }
  // Only a literal false clears these two flags; a missing member, null or the text "false" leaves
  // them true.
  if (auto it = cfg.find("received"); it != cfg.end() && it->is_boolean() && !it->get<bool>()) w.received = false;
  if (auto it = cfg.find("enabled"); it != cfg.end() && it->is_boolean() && !it->get<bool>()) w.enabled = false;
  return w;
}

std::vector<CreditWorker> list_workers_at(const fs::path& base) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  // A base folder that does not exist or cannot be opened gives an empty list, not an error.
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (text::is_utf8(name) && valid_worker_name(name)) names.push_back(std::move(name));
  }
  // Directory order is unspecified, so sorting keeps the list stable between calls. The order is
  // by bytes: "api-worker-10" comes before "api-worker-2".
  std::sort(names.begin(), names.end());
  std::vector<CreditWorker> out;
  for (const auto& name : names) {
    auto file = credit_file(base, name);
    if (!file) continue;
    auto cfg = read_cfg(*file);
    if (!cfg) continue;
    out.push_back(worker_from(name, *cfg));
  }
  return out;
}

// Unset optional fields are written as null, so each object carries the same seven members.
fw::Json workers_json(const std::vector<CreditWorker>& workers) {
  fw::Json a = fw::Json::array();
  for (const auto& w : workers) {
    fw::Json o = fw::Json::object();
    o["worker"] = w.worker;
    o["mcp"] = w.mcp;
    o["org"] = w.org ? fw::Json(*w.org) : fw::Json(nullptr);
    o["monthlyUsd"] = w.monthlyUsd ? fw::Json(*w.monthlyUsd) : fw::Json(nullptr);
    o["renewDay"] = w.renewDay ? fw::Json(*w.renewDay) : fw::Json(nullptr);
    o["received"] = w.received;
    o["enabled"] = w.enabled;
    a.push_back(std::move(o));
  }
  return a;
}

fw::Result<fw::Json> api_credit_workers() {
  auto base = base_dir();
  if (!base) return base.failure();
  return workers_json(list_workers_at(*base));
}

// Reads the whole object, changes one member and writes it all back, so members this code does not
// know survive the switch. If enabled was missing, it is added.
fw::Result<fw::Json> api_credit_set_enabled(std::string_view worker, bool enabled) {
  auto base = base_dir();
  if (!base) return base.failure();
  auto file = credit_file(*base, worker);
  if (!file) return file.failure();
  auto cfg = read_cfg(*file);
  if (!cfg) return cfg.failure();
  (*cfg)["enabled"] = enabled;
  std::string bytes;
  try {
    // The complete text is built before the file is touched, so a failure here leaves the stored
    // file as it was.
    bytes = sorted(*cfg).dump();
  } catch (const fw::Json::exception&) {
    return error("invalid_config");
  }
  // A failed write returns here, so the listing below is made only after the new flag has been
  // stored.
  ZK_TRY(write_credit(*file, bytes));
  return workers_json(list_workers_at(*base));
}

}  // namespace api_credit
