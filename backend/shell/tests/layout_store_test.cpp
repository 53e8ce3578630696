/*
 * Saves and loads the workspace layout through the `layout_save` and `layout_load` commands, then
 * exercises `write_atomic`, the writer, directly. The command tests look at the stored file as
 * well as the answer, since a refused save must leave the earlier file untouched. The writer tests
 * list the whole folder afterwards, because temporary files lie beside the target and must be gone
 * unless another writer may still need them.
 */
#include "shell/layout_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/origin_guard.h"
#include "testing/test_support.h"

namespace {

using zk_test::Answer;
using zk_test::TempHome;
using zk_test::TestApp;
namespace fsys = std::filesystem;

// The layout travels as a string inside the arguments, so the store receives the page's exact text
// and does its own JSON check.
fw::Json body(const std::string& text) { return fw::Json{{"body", text}}; }

// A JSON text of exactly n bytes: one string.
std::string json_of_size(size_t n) { return "\"" + std::string(n - 2, 'a') + "\""; }

std::vector<std::string> folder_entries(const fsys::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fsys::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to make lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

class LayoutStoreTest : public ::testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<TestApp> app = TestApp::make<>();
  fsys::path file() const { return home.data_dir() / "workspace-layout.json"; }
};

TEST_F(LayoutStoreTest, SaveStoresTheTextUnchangedWithMode0600AndLoadGivesItBack) {
  EXPECT_TRUE(app->call("layout_load", fw::Json::object()).value.is_null()) << "nothing saved yet";
  // The uneven spacing is deliberate: parsing the layout and writing it out again would lose it,
  // and the comparison with the file would fail.
  const std::string layout = "{ \"grid\": {\"root\": [1, 2]},  \"panels\": {} }";
  Answer a = app->call("layout_save", body(layout));
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(zk_test::slurp(file()), layout);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_entries(home.data_dir()), std::vector<std::string>{"workspace-layout.json"}) << "no temporary file left";
  Answer l = app->call("layout_load", fw::Json::object());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.value, fw::Json(layout)) << "a JSON string holding the text, not the parsed value";
}

TEST_F(LayoutStoreTest, BodiesAreCheckedForSizeAndJsonAndAFailureKeepsThePreviousFile) {
  // Puts a good file in place first, so that a refused body has something it could damage.
  ASSERT_TRUE(app->call("layout_save", body("{\"v\":1}")).ok);
  // The size limit is inclusive: a text of exactly `kMaxBytes` is stored, one byte more is
  // refused. A bare number is valid JSON and passes; an empty body is not.
  struct Case {
    std::string text;
    bool ok;
    std::string error_prefix;
  } cases[] = {
      {json_of_size(layout_store::kMaxBytes), true, ""},
      {json_of_size(layout_store::kMaxBytes + 1), false, "layout too large"},
      {"{", false, "not json: "},
      {"{\"a\":1} trailing", false, "not json: "},
      {"42", true, ""},
      {"", false, "not json: "},
  };
  // Follows the latest accepted text, so after the two bad JSON bodies the file must still hold
  // the string of `kMaxBytes` bytes.
  std::string last_good = "{\"v\":1}";
  for (const auto& c : cases) {
    Answer a = app->call("layout_save", body(c.text));
    EXPECT_EQ(a.ok, c.ok) << c.text.substr(0, 20);
    if (c.ok) {
      last_good = c.text;
    } else {
      EXPECT_EQ(a.error().rfind(c.error_prefix, 0), 0u) << a.error();
      // The size error is a fixed text and is compared whole; for JSON errors the part after the
      // prefix is left open.
      if (c.error_prefix == "layout too large") {
        EXPECT_EQ(a.error(), "layout too large");
      }
    }
    EXPECT_EQ(zk_test::slurp(file()), last_good) << "a refused body leaves the file alone";
  }
}

TEST_F(LayoutStoreTest, UnusableStoredFilesLoadAsNull) {
  // The first file is one byte over the limit, the second holds bytes that are not valid UTF-8.
  // Neither is an error for the page: the call succeeds with null, as if nothing had been saved.
  for (const std::string& stored : {std::string(layout_store::kMaxBytes + 1, ' '), std::string("{\"a\":\"\xff\xfe\"}")}) {
    home.write_data("workspace-layout.json", stored);
    Answer a = app->call("layout_load", fw::Json::object());
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null()) << stored.size();
  }
}

TEST_F(LayoutStoreTest, PagesOfOtherOriginsAreRefused) {
  for (const char* cmd : {"layout_save", "layout_load"}) {
    // The arguments are valid for each command, so the refusal can only come from the origin.
    fw::Json args = std::string(cmd) == "layout_save" ? body("{}") : fw::Json::object();
    Answer a = app->call(cmd, args, "https://example.com/");
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.error(), fmt::format("Command {} not allowed by ACL", cmd));
  }
  EXPECT_FALSE(fsys::exists(file()));
}

TEST(LayoutStoreWriter, CreatesMissingFolders) {
  TempHome home;
  fsys::path target = home.dir() / "a" / "b" / "state.json";
  ASSERT_TRUE(layout_store::write_atomic(target, "[1]").ok());
  EXPECT_EQ(zk_test::slurp(target), "[1]");
}

// A process id that belonged to a process which has ended.
pid_t gone_pid() {
  // The child leaves by `_exit`, which skips the exit handlers and buffered output it inherited.
  // The waitpid matters too: until it is reaped, an ended child still holds its pid and would look
  // alive.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A writer that died half-way leaves its temporary file: the next write
// removes it, whatever its age. One whose writer still runs may still be
// filled and stays until it is an hour old; other files' leftovers stay.
TEST(LayoutStoreWriter, LeftoversOfDeadWritersGoAndLiveWritersKeepTheirs) {
  TempHome home;
  const fsys::path target = home.dir() / "layout.json";
  // The pid is the part of a temporary name after `.tmp.`; this process serves as the writer that
  // still runs.
  const std::string dead = std::to_string(gone_pid()), live = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool old;
    bool stays;
  };
  const Case cases[] = {
      {".layout.json.tmp." + dead + ".0.young", false, false},
      {".layout.json.tmp." + dead + ".0.old", true, false},
      {".layout.json.tmp." + live + ".0.young", false, true},
      {".layout.json.tmp." + live + ".0.old", true, false},
      {".layout.json.tmp.x.0.young", false, true},  // no writer to ask: the age decides
      {".layout.json.tmp.x.0.old", true, false},
      {".other.json.tmp." + dead + ".0.young", false, true},
      {".other.json.tmp." + dead + ".0.old", true, true},
  };
  // Two hours is well past the one-hour limit, so an old file of the live writer has to go while
  // its young one stays.
  const auto two_hours_ago = fsys::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& c : cases) {
    std::ofstream(home.dir() / c.name) << "{\"half\":";
    if (c.old) fsys::last_write_time(home.dir() / c.name, two_hours_ago);
  }
  ASSERT_TRUE(layout_store::write_atomic(target, "[1]").ok());
  std::vector<std::string> expected = {"layout.json"};
  for (const auto& c : cases)
    if (c.stays) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(home.dir()), expected);
}

// Writers racing on one file: every write reports success only for a text
// that was completely on disk, a reader never sees a partial file, and no
// temporary file is left behind.
TEST(LayoutStoreWriter, ConcurrentWritersNeverLeaveAPartialFileOrLoseAReportedWrite) {
  TempHome home;
  const fsys::path target = home.dir() / "layout.json";
  // The padding grows by 997 bytes per writer, from 20000 for writer 0 to 24985 for writer 5, so
  // the texts differ in length and a mixture of two would not be in `known`. Writer 2's fourth
  // text (i = 3) is at index 2 * 40 + 3 = 83.
  constexpr int kWriters = 6, kWrites = 40;
  std::vector<std::string> texts;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kWrites; ++i)
      texts.push_back(fw::Json{{"writer", w}, {"n", i}, {"pad", std::string(20000 + 997 * w, 'x')}}.dump());
  const std::set<std::string> known(texts.begin(), texts.end());
  // The file must exist before the reader starts, or its first look could find nothing and count
  // as torn.
  ASSERT_TRUE(layout_store::write_atomic(target, texts[0]).ok());

  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = zk_test::slurp(target);
      if (!known.count(seen)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  // The threads share one pid, so neither the pid alone can keep their temporary names apart, nor
  // may the clean-up in one write remove a file that another thread is still filling.
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i)
        if (!layout_store::write_atomic(target, texts[w * kWrites + i]).ok()) ++failures;
    });
  for (auto& t : writers) t.join();
  // Set after the writers are joined, so the reader keeps looking for as long as writes are going
  // on.
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  // Which writer comes last is left to chance, so any one of the complete texts is a correct
  // result.
  EXPECT_TRUE(known.count(zk_test::slurp(target)));
  EXPECT_EQ(folder_entries(home.dir()), std::vector<std::string>{"layout.json"});
}

}  // namespace
