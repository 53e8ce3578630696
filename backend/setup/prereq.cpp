/*
 * Works out which prerequisites are present, installs a private Node and asks the desktop to
 * install Git, and keeps the wizard's progress file. Failures come back as coded errors with text
 * for the person, so a caller can tell an unsupported machine from a failed attempt. A Node
 * installation picks a release for the build's processor, downloads it to a temporary folder,
 * compares its digest, unpacks it and renames it into place. That order matters: nothing is
 * unpacked before the digest matches, and an earlier installation stays until the new one holds
 * bin/node.
 */
#include "setup/prereq.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"
#include "platform/tar_reader.h"
#include "setup/runner.h"

#ifndef ZK_NODE_SHA256_LINUX_X64
// A definition made before this point wins over this one. install_node compares the value with
// lower-case hex text and answers E_UNSUPPORTED unless it has exactly 64 characters.
#define ZK_NODE_SHA256_LINUX_X64 ""
#endif
#ifndef ZK_NODE_SHA256_LINUX_ARM64
#define ZK_NODE_SHA256_LINUX_ARM64 ""
#endif
#ifndef ZK_NODE_SHA256_DARWIN_ARM64
#define ZK_NODE_SHA256_DARWIN_ARM64 ""
#endif

namespace setup {
namespace fs = std::filesystem;

namespace {

// A download that passes this limit is an error, E_TIMEOUT.
constexpr int kDownloadDeadline = 600;
// Passing this limit counts as success, unlike the download's: install_git then assumes that the
// person is still being asked.
constexpr int kGitRequestDeadline = 30;

std::string sys_text(int e) { return std::strerror(e); }
std::string ec_text(const std::error_code& ec) { return ec.message(); }

// Plain literals keep the table constexpr; node_release copies the matching row into a NodeRelease
// with its own strings.
struct NodeRow {
  const char* platform;
  const char* arch;
  const char* sha256;
};
// Digests of the official release archives, as published beside them.
constexpr NodeRow kNodeReleases[] = {
    {"linux", "x64", ZK_NODE_SHA256_LINUX_X64},
    {"linux", "arm64", ZK_NODE_SHA256_LINUX_ARM64},
    {"darwin", "arm64", ZK_NODE_SHA256_DARWIN_ARM64},
};

const char* built_platform() {
#ifdef __APPLE__
  return "darwin";
#else
  return "linux";
#endif
}

// Node's archives use other processor names than built_arch: "x64" here is "x86_64" there. Null
// means that no name is known, and node_release then has no release to offer.
const char* node_arch_name() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return nullptr;
#endif
}

// Removes the temporary folder whatever happens to the installation.
struct TempFolder {
  fs::path dir;
  ~TempFolder() {
    if (dir.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor. After a
    // successful installation the unpacked tree has already been renamed away, so what is left
    // here is mainly the archive.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// No existing folder between `dest` and `target` (both excluded) is a link,
// so nothing is written through one.
bool no_link_on_the_way(const fs::path& dest, const std::vector<std::string>& comps, size_t upto) {
  // Walks down from `dest` one component at a time. The caller passes the component count less
  // one, because the last component is the entry itself and extract_stripped deals with a link
  // there separately.
  fs::path p = dest;
  for (size_t i = 0; i < upto; ++i) {
    p /= comps[i];
    // lstat reports on the link itself; stat would follow it and never show S_ISLNK.
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return true;  // nothing further exists yet
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

// A relative link target seen from the link's folder stays inside the
// destination.
bool link_stays_inside(const std::vector<std::string>& comps, const std::string& target) {
  // Counts folder depth below the destination from the text of the target alone. For the link
  // bin/npm the depth starts at 1: "../lib/x" goes 0, 1, 2 and is accepted, while "../../x" goes
  // 0, -1 and is refused. `comps` must not be empty.
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(comps.size()) - 1;  // the link's folder
  size_t pos = 0;
  while (pos <= target.size()) {
    size_t end = target.find('/', pos);
    if (end == std::string::npos) end = target.size();
    std::string part = target.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Tested at each step, not at the end, so a target that leaves the destination and comes
      // back in is refused too.
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

// Looks at fixed paths, so PATH plays no part. The first executable found wins, and an empty
// result makes git_unsupported give general advice.
std::string package_manager() {
  for (auto [path, name] : {std::pair{"/usr/bin/apt-get", "apt"}, {"/usr/bin/dnf", "dnf"},
                            {"/usr/bin/zypper", "zypper"}, {"/usr/bin/pacman", "pacman"}})
    if (::access(path, X_OK) == 0) return name;
  return "";
}

fw::Status git_unsupported() {
  std::string pm = package_manager();
  std::string how = pm.empty() ? "시스템의 패키지 관리자로 git 을 설치해 주세요"
                               : "터미널에서 " + pm + " 으로 git 을 설치해 주세요 (예: sudo " + pm + " install git)";
  return fw::err(err("E_UNSUPPORTED", "git 을 자동으로 설치할 수 없어요. " + how));
}

}  // namespace

std::string built_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::optional<NodeRelease> node_release() {
  const char* arch = node_arch_name();
  if (!arch) return std::nullopt;
  for (const auto& row : kNodeReleases) {
    // The string_view wrappers compare the characters; comparing the bare pointers would compare
    // addresses.
    if (std::string_view(row.platform) != built_platform() || std::string_view(row.arch) != arch) continue;
    // For linux and x64 the archive name becomes node-v22.11.0-linux-x64.tar.gz.
    NodeRelease r{row.platform, row.arch,
                  std::string("https://nodejs.org/dist/") + kNodeVersion + "/node-" + kNodeVersion + "-" +
                      row.platform + "-" + row.arch + ".tar.gz",
                  row.sha256};
#ifdef ZK_TEST_BUILD
    // Harness tests serve their own archive from a loopback server.
    if (const char* u = std::getenv("ZK_TEST_NODE_URL"); u && *u) r.url = u;
    if (const char* d = std::getenv("ZK_TEST_NODE_SHA256"); d && *d) r.sha256 = d;
#endif
    return r;
  }
  return std::nullopt;
}

fw::Result<fw::Json> probe() {
  auto h = home();
  if (!h) return fw::err(h.error());
  fw::Json out = fw::Json::object();
  out["platform"] = "linux";
  out["arch"] = built_arch();
  out["node"] = present("node");
  out["npm"] = present("npm");
  // Git is judged by git_ready, the same test that lets install_git return early, so the two agree
  // on whether there is work to do.
  out["git"] = git_ready();
  out["claude"] = present("claude");
  out["codex"] = present("codex");
  out["agy"] = present("agy");
  fs::path projects = *h / "Projects";
  // A path may hold arbitrary bytes while JSON text must be UTF-8, hence the conversion.
  out["projectsDir"] = text::lossy_utf8(projects.native());
  std::error_code ec;
  // An error while looking counts as "does not exist" and does not fail the probe.
  out["projectsDirExists"] = fs::is_directory(projects, ec);
  return out;
}

fw::Result<std::string> ensure_projects_dir() {
  auto h = home();
  if (!h) return fw::err(h.error());
  fs::path projects = *h / "Projects";
  std::error_code ec;
  fs::create_directories(projects, ec);
  // Success is judged by the error code, since create_directories also returns false when the
  // folder is already there.
  if (ec) return fw::err(err("E_FAILED", "폴더 만들기 실패: " + ec_text(ec)));
  return text::lossy_utf8(projects.native());
}

fw::Result<std::string> sha256_hex(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fw::err(err("E_FAILED", "받은 파일을 열지 못했어요: " + sys_text(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  // Hashing in 64 KiB pieces keeps memory use constant whatever the archive's size.
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's error is saved first.
      int e = errno;
      ::close(fd);
      return fw::err(err("E_FAILED", "받은 파일을 읽지 못했어요: " + sys_text(e)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, then low: the byte 0xa7 becomes "a7". The digits are lower case because
    // install_node compares the text exactly.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

fw::Status extract_stripped(const fs::path& archive, const fs::path& dest) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fw::err(err("E_FAILED", "압축 파일 열기 실패: " + sys_text(errno)));
  std::string data;
  int read_error = fw::read_to_end(fd, data);
  ::close(fd);
  if (read_error != 0) return fw::err(err("E_FAILED", "압축 파일 열기 실패: " + sys_text(read_error)));
  tar::GzipStream gz(data);
  tar::Reader reader(gz);
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto next = reader.next();
    if (!next) return fw::err(err("E_FAILED", "압축 항목 읽기 실패: " + next.error()));
    if (!*next) break;
    const tar::Entry& e = **next;

    // The first component is the archive's top folder; it must be a name.
    std::vector<std::string> comps;
    // Splits the path at slashes. "top/bin/node" gives {"bin", "node"}; "top/" gives nothing and
    // is passed over below. Empty and "." parts after the first are dropped, so "top//bin/./node"
    // gives the same result.
    bool skip = false, first = true;
    size_t pos = 0;
    if (!e.path.empty() && e.path.front() == '/') skip = true;
    while (!skip && pos <= e.path.size()) {
      size_t end = e.path.find('/', pos);
      if (end == std::string::npos) end = e.path.size();
      std::string part = e.path.substr(pos, end - pos);
      pos = end + 1;
      if (first) {
        if (part.empty() || part == "." || part == "..") skip = true;
        first = false;
        continue;
      }
      if (part.empty() || part == ".") continue;
      if (part == "..") skip = true;
      else comps.push_back(part);
    }
    if (skip || comps.empty()) continue;
    if (!no_link_on_the_way(dest, comps, comps.size() - 1)) continue;

    fs::path target = dest;
    for (const auto& c : comps) target /= c;
    bool is_dir = e.type == '5';
    // In tar, '0' and the older NUL both mark a regular file, and '7' a contiguous one, handled
    // alike. Other types, such as hard links and devices, are skipped.
    bool is_file = e.type == '0' || e.type == '\0' || e.type == '7';
    bool is_link = e.type == '2';
    if (!is_dir && !is_file && !is_link) continue;
    if (is_link && !link_stays_inside(comps, e.linkpath)) continue;

    std::error_code ec;
    // Archives need not list a folder before its files, so missing parents, `dest` included, are
    // made here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fw::err(err("E_FAILED", "폴더 만들기 실패: " + ec_text(ec)));
    auto fail = [](const std::string& why) { return fw::err(err("E_FAILED", "압축 풀기 실패: " + why)); };

    struct stat st;
    bool exists = ::lstat(target.c_str(), &st) == 0;
    if (is_dir) {
      // chmod would follow the link and change its target. Later entries below this name are
      // dropped by no_link_on_the_way.
      if (exists && S_ISLNK(st.st_mode)) continue;
      if (!exists && ::mkdir(target.c_str(), 0700) != 0) return fail(sys_text(errno));
      // mkdir's mode is narrowed by the umask, so the archive's mode is set explicitly; the mask
      // drops the setuid, setgid and sticky bits.
      if (::chmod(target.c_str(), e.mode & 0777) != 0) return fail(sys_text(errno));
      continue;
    }
    // An existing file or link is replaced, never written through.
    if (exists && !S_ISDIR(st.st_mode) && ::unlink(target.c_str()) != 0) return fail(sys_text(errno));
    if (is_link) {
      if (::symlink(e.linkpath.c_str(), target.c_str()) != 0) return fail(sys_text(errno));
      continue;
    }
    // The file stays private to its owner while it is being filled and gets the archive's mode,
    // including the execute bits, after the last byte.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(sys_text(errno));
    for (;;) {
      auto n = reader.read(buf.data(), buf.size());
      if (!n) {
        ::close(fd);
        return fail(n.error());
      }
      if (*n == 0) break;
      size_t off = 0;
      // write may take less than asked: if 4096 of 65536 bytes go out, the next round continues at
      // offset 4096.
      while (off < *n) {
        ssize_t w = ::write(fd, buf.data() + off, *n - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          int er = errno;
          ::close(fd);
          return fail(sys_text(er));
        }
        off += static_cast<size_t>(w);
      }
    }
    if (::fchmod(fd, e.mode & 0777) != 0 || ::close(fd) != 0) return fail(sys_text(errno));
  }
  return {};
}

fw::Status install_node() {
  auto h = home();
  if (!h) return fw::err(h.error());
  fs::path base = *h / ".aikorvane";
  fs::path node_dir = base / "node";
  std::error_code ec;
  // npm is normally a link, so its own presence is enough, wherever it points. The version is not
  // compared: a changed kNodeVersion does not replace an existing installation.
  if (fs::is_regular_file(node_dir / "bin/node", ec) && fs::exists(fs::symlink_status(node_dir / "bin/npm", ec)))
    return {};
  auto rel = node_release();
  // Without a confirmed digest the archive could not be checked: no release.
  if (!rel || rel->sha256.size() != 64) return fw::err(err("E_UNSUPPORTED", "지원하지 않는 CPU: " + built_arch()));

  fs::create_directories(base, ec);
  if (ec) return fw::err(err("E_FAILED", "폴더 만들기 실패: " + ec_text(ec)));
  // The temporary folder sits beside the final place so that the closing rename stays within one
  // file system, which rename requires. mkdtemp fills in the X's in this very string.
  std::string tmpl = (base / "node-setup-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fw::err(err("E_FAILED", "임시 폴더 만들기 실패: " + sys_text(errno)));
  TempFolder tmp{tmpl};

  fs::path archive = tmp.dir / "node.tar.gz";
  auto cmd = setup_command("/usr/bin/curl");
  // -f turns an HTTP error status into a failure instead of saving the error page as the archive.
  // Both protocol options are needed: the first covers the original request, the second any
  // redirect.
  cmd.args = {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--max-time", "900", "-o", archive.string(),
              rel->url};
  auto out = run_with_deadline(cmd, kDownloadDeadline);
  if (!out) return fw::err(out.error());
  if (out->timed_out) return fw::err(err("E_TIMEOUT", "Node 내려받기가 너무 오래 걸렸어요"));
  if (!out->success) return fw::err(err("E_FAILED", download_failure_detail(out->text)));

  auto digest = sha256_hex(archive);
  if (!digest) return fw::err(digest.error());
  if (*digest != rel->sha256)
    return fw::err(err("E_CHECKSUM", "내려받은 파일이 공식 파일과 달라요(전송 오류일 수 있어요)"));

  fs::path unpacked = tmp.dir / "node";
  ZK_TRY(extract_stripped(archive, unpacked));
  // symlink_status makes a link named bin/node fail this test. An archive without entries also
  // unpacks without error and is caught here.
  if (!fs::is_regular_file(fs::symlink_status(unpacked / "bin/node", ec)))
    return fw::err(err("E_VERIFY", "압축을 풀었는데 node 실행 파일이 없어요"));

  // A folder cannot be renamed over one that has contents, so the old one goes first.
  // symlink_status also notices a dangling link, which remove_all deletes without touching a
  // target.
  if (fs::exists(fs::symlink_status(node_dir, ec))) {
    fs::remove_all(node_dir, ec);
    if (ec) return fw::err(err("E_FAILED", "이전 설치 정리 실패: " + ec_text(ec)));
  }
  fs::rename(unpacked, node_dir, ec);
  if (ec) return fw::err(err("E_FAILED", "설치 위치로 옮기기 실패: " + ec_text(ec)));
  // Asks the same question as probe, so success here means that the wizard will also see both
  // tools.
  if (!present("node") || !present("npm")) return fw::err(err("E_VERIFY", "설치했지만 node 를 찾지 못했어요"));
  return {};
}

fw::Status install_git() {
  if (git_ready()) return {};
  // The desktop's session installer (PackageKit) asks the person and installs.
  if (!present("gdbus")) return git_unsupported();
  auto cmd = setup_command("gdbus");
  // gdbus reads the method's arguments as GVariant text, so ['git'] is an array holding one
  // string.
  cmd.args = {"call", "--session", "--dest", "org.freedesktop.PackageKit", "--object-path",
              "/org/freedesktop/PackageKit", "--method", "org.freedesktop.PackageKit.Modify2.InstallPackageNames",
              "0", "['git']", "hide-finished", "{}"};
  auto out = run_with_deadline(cmd, kGitRequestDeadline);
  if (!out) return fw::err(out.error());
  // Still waiting at the deadline: the installer took the request and is
  // asking the person; its result shows in the next probe.
  if (out->success || out->timed_out) return {};
  const std::string& t = out->text;
  if (t.find("already installed") != std::string::npos || t.find("install requested") != std::string::npos) return {};
  // These D-Bus errors mean that no installer could be reached, so the person gets manual
  // instructions; other failures show the end of the command's output.
  for (const char* absent : {"ServiceUnknown", "UnknownMethod", "UnknownInterface", "UnknownObject",
                             "Cannot autolaunch", "Error connecting", "Could not connect"})
    if (t.find(absent) != std::string::npos) return git_unsupported();
  return fw::err(err("E_FAILED", tail_lines(t, 3)));
}

std::optional<fs::path> progress_path() {
  auto dir = fw::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "onboarding-progress.json";
}

fw::Status progress_save(std::string_view body) {
  // The limit counts bytes, not characters, and exactly 32768 is still accepted. progress_load
  // applies the same limit, so whatever is saved here is not too large to load.
  if (body.size() > kMaxProgressBytes) return fw::err("progress too large");
  try {
    (void)fw::Json::parse(body);
  } catch (const std::exception& e) {
    return fw::err(std::string("not json: ") + e.what());
  }
  auto path = progress_path();
  if (!path) return fw::err("no app data dir");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  // The parse above is just a check; the caller's bytes are stored unchanged, spacing included.
  return fw::atomic_write(*path, body);
}

std::optional<std::string> progress_load() {
  auto path = progress_path();
  if (!path) return std::nullopt;
  std::error_code ec;
  auto size = fs::file_size(*path, ec);
  // A missing file sets the error code, so a first start looks the same as an unusable file: no
  // progress.
  if (ec || size > kMaxProgressBytes) return std::nullopt;
  // The limit is passed again because the file may have grown since its size was read. The content
  // must be UTF-8 but is not parsed as JSON here.
  auto text = fw::read_file(*path, kMaxProgressBytes);
  if (!text || !text::is_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace setup
