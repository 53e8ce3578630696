/*
 * Keeps one JSON state per conversation in a SQLite table, running the sqlite3 program once per
 * operation with a script on its standard input. load, load_all and save put the schema before
 * their statement and pass the script to run_sql; the two reads then decode its output with
 * states_of. None of them takes the lock: the caller first gets a StoreLock from lock_store, which
 * also creates the folder that run_sql needs, and holds it across the whole read-change-write.
 */
#include "daemon/conversation_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "framework/clock.h"
#include "framework/dirs.h"
#include "framework/text.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace daemon_conv {

namespace {

constexpr const char* kSqlite3 = "/usr/bin/sqlite3";
// Every script starts with this, so a file that run_sql has just created, still empty, reads as a
// store without rows.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS conversations("
    "id TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL, updated INTEGER NOT NULL);\n";

std::string sql_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // A quote inside an SQL string literal is written twice: it's becomes 'it''s'. Ids and states
    // go into the scripts only through here.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string broken_text(const StorePaths& p, std::string_view why) {
  std::string detail = text::take_chars(text::lossy_utf8(why), 200);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  return "공용 대화 저장소를 열 수 없습니다 (" + text::lossy_utf8(p.db.native()) + "): " + detail +
         ". 파일은 그대로 두었습니다";
}

// Runs one script against the store. The file is created 0600 before
// SQLite sees it, so it is never readable by others even for a moment.
fw::Result<std::string> run_sql(const StorePaths& p, const std::string& script) {
  // O_NOFOLLOW makes the open fail if the database path itself is a symbolic link.
  int fd = ::open(p.db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fw::err(fw::ErrorKind::Io, broken_text(p, std::strerror(errno)));
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The mode given to open counts only at creation, so an existing file is tightened here: 0644 &
  // 077 is 044, not zero, and the file becomes 0600.
  if (regular && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
  if (!regular) return fw::err(fw::ErrorKind::Io, broken_text(p, "not a regular file"));

  platform::Command cmd;
  cmd.program = kSqlite3;
  // With -bail a failed statement ends the script, so a failed INSERT never reaches COMMIT. The
  // .timeout lets SQLite wait up to five seconds for a locked database.
  cmd.args = {"-batch", "-bail", "-json", "-cmd", ".timeout 5000", text::lossy_utf8(p.db.native())};
  cmd.env = platform::Environment::only({});
  platform::RunOptions opts;
  opts.stdin_bytes = script;
  opts.out.cap = 64u << 20;
  opts.err.cap = 4096;
  opts.deadline = std::chrono::milliseconds(30'000);
  opts.grace = std::chrono::milliseconds(200);
  opts.kind = "conversation store";
  auto r = platform::run(cmd, opts);
  if (!r) return fw::err(fw::ErrorKind::Io, broken_text(p, "sqlite3: " + r.error()));
  // Truncated output is a failure even after a clean exit, since the JSON array would be
  // incomplete.
  if (!r->success() || r->out_truncated) {
    std::string why = r->err.empty() ? (r->timed_out ? "sqlite3 timed out" : r->status.describe()) : r->err;
    return fw::err(fw::ErrorKind::Io, broken_text(p, why));
  }
  return std::move(r->out);
}

fw::Result<std::vector<fw::Json>> states_of(const StorePaths& p, const std::string& output) {
  std::vector<fw::Json> out;
  // A query without rows can print nothing, which the JSON parser would reject, so blank output
  // means an empty list.
  if (output.find_first_not_of(" \r\n\t") == std::string::npos) return out;
  fw::Json rows = fw::Json::parse(output, nullptr, false);
  if (!rows.is_array()) return fw::err(fw::ErrorKind::Io, broken_text(p, "unreadable answer from sqlite3"));
  for (const auto& row : rows) {
    if (!row.is_object() || !row.contains("state") || !row["state"].is_string())
      return fw::err(fw::ErrorKind::Io, broken_text(p, "a row without a state"));
    // The state column holds JSON as text, so it is parsed a second time. With exceptions off, bad
    // text yields a discarded value that fails is_object, and one such row fails the whole read.
    fw::Json state = fw::Json::parse(row["state"].get<std::string>(), nullptr, false);
    if (!state.is_object()) return fw::err(fw::ErrorKind::Io, broken_text(p, "a row whose state is not JSON"));
    out.push_back(std::move(state));
  }
  return out;
}

}  // namespace

StorePaths store_paths(const fs::path& home) {
  fs::path dir = fw::dot_dir(home) / "conversation";
  return {dir, dir / "conversations.sqlite3", dir / "store.lock"};
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
}

fw::Result<StoreLock> lock_store(const StorePaths& p, std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(p.dir, ec);
  if (ec) return fw::err(fw::ErrorKind::Io, "공용 대화 저장소 폴더를 만들 수 없습니다: " + ec.message());
  ::chmod(p.dir.c_str(), 0700);
  int fd = ::open(p.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fw::err(fw::ErrorKind::Io, "공용 대화 저장소 잠금 파일을 열 수 없습니다: " + std::string(std::strerror(errno)));
  // From here the StoreLock owns the descriptor, so the error returns below close it.
  StoreLock lock(fd);
  auto until = std::chrono::steady_clock::now() + wait;
  // A non-blocking flock is polled so that the wait has a limit. The deadline is checked after an
  // attempt, so a wait of zero still tries once.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fw::err(fw::ErrorKind::Io, "공용 대화 저장소를 잠글 수 없습니다: " + std::string(std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= until)
      return fw::err(fw::ErrorKind::Busy, "공용 대화 저장소를 다른 작업이 쓰고 있습니다. 잠시 뒤 다시 시도하세요");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Moving into the result sets this object's fd_ to -1, so its destructor does not drop the lock.
  return lock;
}

fw::Result<std::optional<fw::Json>> load(const StorePaths& p, const std::string& id) {
  auto out = run_sql(p, std::string(kSchema) + "SELECT state FROM conversations WHERE id=" + sql_text(id) + ";\n");
  if (!out) return out.failure();
  auto states = states_of(p, *out);
  if (!states) return states.failure();
  // An unknown id is a success holding nullopt, distinct from a failed read.
  if (states->empty()) return std::optional<fw::Json>(std::nullopt);
  return std::optional<fw::Json>(std::move(states->front()));
}

fw::Result<std::vector<fw::Json>> load_all(const StorePaths& p) {
  // Returns at most the 500 most recently saved states, newest first; older rows stay in the
  // table.
  auto out = run_sql(p, std::string(kSchema) + "SELECT state FROM conversations ORDER BY updated DESC LIMIT 500;\n");
  if (!out) return out.failure();
  return states_of(p, *out);
}

fw::Status save(const StorePaths& p, const std::string& id, const fw::Json& state) {
  // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead, so such
  // text cannot stop a save.
  std::string json = state.dump(-1, ' ', false, fw::Json::error_handler_t::replace);
  const uint64_t now = fw::unix_ms();
  // BEGIN IMMEDIATE takes the write lock before the INSERT. As id is the primary key, OR REPLACE
  // swaps the existing row for the new one.
  std::string script = std::string(kSchema) + "BEGIN IMMEDIATE;\nINSERT OR REPLACE INTO conversations(id,state,updated) VALUES(" +
                       sql_text(id) + "," + sql_text(json) + "," + std::to_string(now) + ");\nCOMMIT;\n";
  auto out = run_sql(p, script);
  if (!out) return out.failure();
  return {};
}

}  // namespace daemon_conv
