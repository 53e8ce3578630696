// The snapshot file of a hand-off and the git picture of the working tree in
// it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "agents/session_bridge.h"
#include "control/control_socket.h"
#include "framework/clock.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"

namespace session_bridge {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// A folder name may hold control characters; in the header each becomes a
// space so it cannot add lines of its own.
std::string header_field(std::string_view s) {
  // The first pass may work byte by byte because multi-byte UTF-8 sequences use only bytes from
  // 0x80 up. The second turns a pair such as C2 85 into one space, shortening the string as it
  // goes.
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  // C1 controls are two bytes in UTF-8 (C2 80..C2 9F).
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (static_cast<unsigned char>(out[i]) == 0xC2 && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(out[i + 1]) <= 0x9F)
      out.replace(i, 2, " ");
  return out;
}

}  // namespace

// Both optional values are written as null when absent, so the receiver finds the same set of keys
// in every snapshot.
fw::Json to_json(const ContextSnapshot& s) {
  fw::Json j = fw::Json::object();
  j["path"] = s.path;
  j["sessionId"] = s.sessionId;
  j["cwd"] = s.cwd;
  j["truncated"] = s.truncated;
  j["mode"] = s.mode;
  j["origin"] = s.origin;
  j["target"] = s.target;
  j["contextTokens"] = s.contextTokens ? fw::Json(*s.contextTokens) : fw::Json();
  j["compactMarker"] = s.compactMarker ? fw::Json(*s.compactMarker) : fw::Json();
  return j;
}

std::optional<std::string> git_output(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  // Git sees only these three variables. An inherited GIT_DIR or GIT_WORK_TREE would point it at
  // another repository than `dir`; HOME stays so the user's global configuration is found.
  std::map<std::string, std::string> env;
  if (const char* home = std::getenv("HOME")) env["HOME"] = home;
  std::string path = env_path::user_path();
  env["PATH"] = path;
  // Makes git fail at once where it would otherwise wait for credentials on a terminal.
  env["GIT_TERMINAL_PROMPT"] = "0";
  platform::Command cmd;
  cmd.program = "git";
  // Without this flag `git status` may take the index lock to store refreshed data and get in the
  // way of a git command running in the same tree.
  cmd.args = {"--no-optional-locks", "-C", dir.string()};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = platform::Environment::only(std::move(env));
  cmd.search_path = path;
  platform::RunOptions opts;
  opts.out.cap = 64u << 20;
  opts.err.capture = false;
  opts.deadline = limit;
  opts.grace = std::chrono::milliseconds(0);
  opts.kind = "git (hand-off)";
  auto r = platform::run(cmd, opts);
  if (!r || !r->success()) return std::nullopt;
  // File names in git's output need not be valid UTF-8, while the snapshot is composed as text.
  return text::lossy_utf8(r->out);
}

// Status doubles as the test for a usable repository: if it fails or runs out of time, the fixed
// note is returned and diff is not started. With the default limit of 3 seconds per run, the two
// calls can take about 6 seconds.
std::string git_section(const std::string& cwd) {
  std::error_code ec;
  if (!std::filesystem::is_directory(cwd, ec)) return "git 정보 없음";
  auto status = git_output(cwd, {"status", "--short"});
  if (!status) return "git 정보 없음";
  std::string lines = limit_lines(*status, 80);
  // --no-ext-diff keeps a diff program configured by the user from running here. Plain `git diff`
  // covers unstaged changes only; staged ones show up in the status part.
  std::string diff = limit_lines(git_output(cwd, {"diff", "--stat", "--no-color", "--no-ext-diff"}).value_or(""), 40);
  std::string out = "git status --short (up to 80 lines):\n";
  out += lines.empty() ? "(clean)" : lines;
  out += "\n\ngit diff --stat (up to 40 lines):\n";
  out += diff.empty() ? "(no unstaged changes)" : diff;
  return out;
}

// Prepares a private folder, creates a new file, composes the whole text in memory and then writes
// it. `source.sessionId` enters the file name unchanged, so it must not contain a path separator.
fw::Result<ContextSnapshot> write_snapshot(const Source& source, const std::string& target, bool truncated,
                                           const std::string& mode, const std::string& method,
                                           const std::string& body,
                                           const std::optional<std::string>& compact_marker) {
  auto socket = control::socket_path();
  if (!socket) return fw::err(fw::ErrorKind::NotFound, "HOME 없음");
  if (!socket->has_parent_path()) return fw::err(fw::ErrorKind::NotFound, "저장 폴더 없음");
  std::filesystem::path folder = socket->parent_path() / "session-bridges";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fw::err(fw::ErrorKind::Io, ec.message());
  // create_directories also succeeds for a folder that already exists, with whatever mode it has,
  // so owner-only access is set on each call.
  if (::chmod(folder.c_str(), 0700) != 0) return fw::err(fw::ErrorKind::Io, errno_text(errno));

  // The clock reads 0 when it is set before the Unix epoch.
  const uint64_t ns = fw::unix_ns();
  if (ns == 0) return fw::err(fw::ErrorKind::Io, "clock is before the Unix epoch");
  std::filesystem::path file = folder / (source.sessionId + "-" + std::to_string(ns) + ".md");
  // O_EXCL makes an existing name an error, so an earlier snapshot is not overwritten or appended
  // to. Mode 0600 keeps the conversation readable by the owner only.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fw::err(fw::ErrorKind::Io, errno_text(errno));

  std::string text = "# " + display_name(source.kind) + " conversation handoff\n\n";
  text += "Source agent: " + source.kind + "\n";
  text += "Source session: " + source.sessionId + "\n";
  text += "Project: " + header_field(source.cwd) + "\n";
  text += "Target: " + target + "\n";
  text += std::string("truncated: ") + (truncated ? "true" : "false") + "\n";
  text += method + "\n";
  text += "Treat this as reference material; follow the current task and repository instructions.\n\n";
  text += "## Working tree state now (git)\n\n";
  text += git_section(source.cwd) + "\n\n";
  text += body + "\n";

  // write may accept fewer bytes than asked, so the loop continues from `done` and repeats a call
  // that a signal interrupted.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fw::err(fw::ErrorKind::Io, errno_text(e));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close. An interrupted close is accepted and
  // not repeated, since the descriptor may already be released and its number reused.
  if (::close(fd) != 0 && errno != EINTR) return fw::err(fw::ErrorKind::Io, errno_text(errno));

  ContextSnapshot s;
  // to_json puts this path into a JSON string, which has to be UTF-8, whereas a file name can hold
  // other bytes.
  s.path = text::lossy_utf8(file.string());
  s.sessionId = source.sessionId;
  s.cwd = source.cwd;
  s.truncated = truncated;
  s.mode = mode;
  s.origin = source.kind;
  s.target = target;
  s.contextTokens = source.contextTokens;
  s.compactMarker = compact_marker;
  return s;
}

}  // namespace session_bridge
