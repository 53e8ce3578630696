/*
 * Checks how an agy process found under a tab's shell becomes a session id, a status and a working
 * folder. The first two tests feed tables of paths and step rows to the pure helpers. The others
 * build real sqlite3 databases in a fake home, name them in the open files of a fake process, and
 * let detection work back from those files. The process table is laid out afresh on each Agy::run,
 * so a test can change files between runs and compare the results.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "fixtures/detect/fake_system.h"
#include "terminal/term_meta_agy.h"

using namespace zk_test;

namespace {

const std::string kConv = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const std::string kOther = "6f1e2d3c-4b5a-4978-8a6b-000000000000";

// Builds a conversation database with Debian's sqlite3 program.
void make_db(const fs::path& db, const std::vector<std::pair<int, int>>& rows) {
  fs::create_directories(db.parent_path());
  // The table is created without a check for an older one, so a test that wants other rows at the
  // same path removes the file first.
  std::string sql = "create table steps(idx integer, step_type integer, status integer, payload blob);";
  // The rows go in last first: {{1,3},{15,3}} is inserted as idx 1 with 15|3, then idx 0 with 1|3.
  // A reader that trusted insertion order would take 1|3 for the last step.
  int idx = 0;
  // Inserted out of order: the reader orders by idx.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it, ++idx)
    sql += "insert into steps values(" + std::to_string(rows.size() - 1 - idx) + "," + std::to_string(it->first) + "," +
           std::to_string(it->second) + ",x'00');";
  // The SQL stands in double quotes for the shell because it holds single quotes itself, in x'00'.
  std::string cmd = "/usr/bin/sqlite3 '" + db.string() + "' \"" + sql + "\"";
  // ASSERT_EQ can only be used in a function that returns void. It leaves this helper on failure,
  // but the calling test goes on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void set_mtime_ago(const fs::path& p, long seconds) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  timespec t[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

struct Agy : FakeSystem {
  fs::path base = home / ".gemini" / "antigravity-cli";
  fs::path db(const std::string& id = kConv) { return base / "conversations" / (id + ".db"); }
  fs::path lock(const std::string& id = kConv) { return base / "presence" / (id + ".lock"); }
  fs::path work = home / "proj";
  std::optional<term_meta::ForegroundAgent> run(const std::vector<std::pair<int, std::string>>& fds,
                                                std::vector<std::string> argv = {"agy", "--model", "gemini-3-pro"}) {
    fs::create_directories(work);
    // Both the table and the proc folder are emptied, or files opened in an earlier run would
    // still count in this one.
    table = {};
    fs::remove_all(proc);
    process(10, 1, "/usr/bin/bash");
    process(20, 10, "/usr/local/bin/agy", argv, fds, work.string());
    process(21, 10, "/usr/local/bin/agy", {"agy", "helper"});  // a larger pid is not asked
    return detect(10);
  }
};

}  // namespace

TEST(Antigravity, ConversationFromPath) {
  // Folder and ending must belong together: conversations with .db, presence with .lock. The id
  // must be hexadecimal, so the one ending in "g" is refused.
  struct Case {
    std::string path;
    std::optional<std::string> id;
  } cases[] = {
      {"/h/.gemini/antigravity-cli/conversations/" + kConv + ".db", kConv},
      {"/h/.gemini/antigravity-cli/presence/" + kConv + ".lock", kConv},
      {"/h/.gemini/antigravity-cli/conversations/" + kConv + ".db-wal", std::nullopt},
      {"/h/.gemini/antigravity-cli/presence/" + kConv + ".db", std::nullopt},
      {"/h/.gemini/antigravity-cli/conversations/6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0g.db", std::nullopt},
      {"/h/.gemini/other/" + kConv + ".db", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::agy_conversation_from_path(c.path), c.id) << c.path;
}

TEST(Antigravity, StepRowsAndStatus) {
  using Row = std::optional<std::pair<int64_t, int64_t>>;
  // Blanks around the whole row are dropped, but a blank before the bar is refused, as in "1 |3".
  // The twenty nines further down do not fit into 64 bits and give no row, not a wrapped number.
  EXPECT_EQ(term_meta::parse_agy_step_row(" 15|3 \r"), Row({15, 3}));
  EXPECT_EQ(term_meta::parse_agy_step_row("+1|-2"), Row({1, -2}));
  EXPECT_EQ(term_meta::parse_agy_step_row("1|2|3"), std::nullopt);
  EXPECT_EQ(term_meta::parse_agy_step_row("|3"), std::nullopt);
  EXPECT_EQ(term_meta::parse_agy_step_row("1 |3"), std::nullopt);
  EXPECT_EQ(term_meta::parse_agy_step_row("99999999999999999999|3"), std::nullopt);

  using Rows = std::vector<std::pair<int64_t, int64_t>>;
  // A status 9 gives waiting even with a later step after it, and an earlier 1|2 keeps the result
  // busy although the last step, 15|3, would otherwise mean idle. The recent flag settles 1|6 then
  // 4|3: busy with it, no status without it.
  struct Case {
    Rows rows;
    bool recent;
    std::optional<std::string> status;
  } cases[] = {
      {{}, true, std::nullopt},
      {{{1, 3}, {2, 9}, {3, 3}}, false, "waiting"},
      {{{1, 3}, {2, 8}}, false, "busy"},
      {{{1, 2}, {15, 3}}, false, "busy"},
      {{{1, 3}, {15, 3}}, false, "idle"},
      {{{1, 3}, {4, 6}}, false, "idle"},
      {{{1, 6}, {4, 3}}, true, "busy"},
      {{{1, 6}, {4, 3}}, false, std::nullopt},
      {{{1, 3}, {4, 5}}, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::agy_status_from_rows(c.rows, c.recent), c.status);
}

TEST(Antigravity, StatusFromARealDatabase) {
  Agy a;
  make_db(a.db(), {{1, 3}, {15, 3}});
  write_file(a.lock(), "");
  // The database and the lock name the same conversation, and the "-wal" path yields no id, so
  // three open files still make one session.
  auto r = a.run({{3, a.db().string()}, {4, a.db().string() + "-wal"}, {5, a.lock().string()}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, "agy");
  EXPECT_EQ(r->session_id, kConv);
  EXPECT_EQ(r->status, "idle");
  EXPECT_EQ(r->cwd, a.work.string());
  EXPECT_EQ(r->flags, (std::vector<std::string>{"--model", "gemini-3-pro"}));

  // Another last step type: busy only while the write-ahead log is fresh.
  fs::remove(a.db());
  make_db(a.db(), {{1, 3}, {7, 3}});
  write_file(a.db().string() + "-wal", "");
  EXPECT_EQ(a.run({{3, a.db().string()}})->status, "busy");
  // Only the file's time changes here, not the rows, so the lost status comes from the age of the
  // log alone.
  set_mtime_ago(a.db().string() + "-wal", 60);
  EXPECT_EQ(a.run({{3, a.db().string()}})->status, std::nullopt);

  fs::remove(a.db());
  make_db(a.db(), {{1, 3}, {2, 9}});
  // Only the presence lock open: the database is found beside it.
  auto r2 = a.run({{5, a.lock().string()}});
  EXPECT_EQ(r2->session_id, kConv);
  EXPECT_EQ(r2->status, "waiting");
}

TEST(Antigravity, TwoConversationsOrNoneGiveNoSession) {
  Agy a;
  make_db(a.db(), {{1, 2}});
  make_db(a.db(kOther), {{1, 2}});
  // With two different ids open there is no telling which is current, so neither is chosen; kind
  // and folder come from the process and remain.
  auto r = a.run({{3, a.db().string()}, {4, a.db(kOther).string()}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, "agy");
  EXPECT_FALSE(r->session_id.has_value());
  EXPECT_FALSE(r->status.has_value());
  EXPECT_EQ(r->cwd, a.work.string());

  auto none = a.run({});
  EXPECT_FALSE(none->session_id.has_value());
  // A database that cannot be read gives no status but keeps the session.
  fs::remove(a.db());
  write_file(a.db(), "not a database");
  // The id is taken from the path of the open file, so it does not depend on what the file holds.
  auto broken = a.run({{3, a.db().string()}});
  EXPECT_EQ(broken->session_id, kConv);
  EXPECT_FALSE(broken->status.has_value());
}
