// Saved tabs and the pending-resume queue on a fixture folder: file names,
// what comes back after a restart, what the queue offers, and the snapshot
// the exit sequence takes of open tabs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "terminal/saved_sessions.h"
#include "terminal/term_meta_text.h"
#include "terminal/terminal_state.h"

namespace fs = std::filesystem;
using term_meta::ForegroundAgent;

namespace {

const std::string kSid = "0123abcd-4567-89ef";
const std::string kSid2 = "fedcba98-7654";

// A test starts with an empty root. `folder` is only named here, not created, so saving has to
// make it, and its existence tells whether anything was written.
class SavedSessions : public ::testing::Test {
 protected:
  fs::path root;
  fs::path folder;

  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    root = ::mkdtemp(t);
    folder = root / "data" / "terminal-sessions";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Flags and the remaining fields stay at their defaults; a nullopt id stands for an agent whose
  // session isn't known.
  ForegroundAgent agent(const std::string& kind, std::optional<std::string> sid, std::optional<std::string> cwd) {
    ForegroundAgent a;
    a.kind = kind;
    a.session_id = std::move(sid);
    a.cwd = std::move(cwd);
    return a;
  }
  void write_queue(const std::vector<fw::Json>& entries) {
    fw::Json arr = fw::Json::array();
    for (const auto& e : entries) arr.push_back(e);
    write(folder / term_meta::kQueueFile, arr.dump());
  }
  // This consumes the queue file, so a second call without a new write_queue returns nothing.
  std::vector<std::string> offered_ids(terminal::TerminalState& state) {
    std::vector<std::string> ids;
    for (const auto& e : terminal::take_pending_resume(state, folder)) ids.push_back(e["sessionId"].get<std::string>());
    return ids;
  }
};

TEST(FileStem, EveryCharacterOutsideLettersDigitsAndHyphenBecomesOneUnderscore) {
  // Replaced characters aren't merged: "/../" gives four underscores. Different ids can therefore
  // share a stem, as a.b and a:b both become a_b. No slash or dot survives, which keeps the name
  // inside the folder.
  const std::pair<std::string, std::string> cases[] = {
      {"terminal-1/../x", "terminal-1____x"},
      {"term:t1", "term_t1"},
      {"a.b\\c", "a_b_c"},
      {"탭-1", "_-1"},  // one underscore per character, not per byte
      {"", ""},
  };
  for (const auto& [id, stem] : cases) EXPECT_EQ(term_meta::file_stem(id), stem) << id;
}

TEST(SavedMeta, ReadsTheAgentKeyAndRejectsDuplicatesAndTrailingText) {
  // The result has two layers: ok() tells whether the text was readable, and the optional inside
  // whether it names an agent. A missing key and a null one both mean no agent.
  EXPECT_FALSE(term_meta::parse_saved_meta(R"({})")->has_value());
  EXPECT_FALSE(term_meta::parse_saved_meta(R"({"agent":null,"other":1})")->has_value());
  auto one = term_meta::parse_saved_meta(R"({"agent":{"kind":"codex"}})");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)->kind, "codex");
  // A repeated key is an error, not a case of the last one winning; so is text after the closing
  // brace, or a top level that isn't an object.
  EXPECT_FALSE(term_meta::parse_saved_meta(R"({"agent":null,"agent":null})").ok());
  EXPECT_FALSE(term_meta::parse_saved_meta(R"({"agent":null} x)").ok());
  EXPECT_FALSE(term_meta::parse_saved_meta(R"([])").ok());
}

TEST_F(SavedSessions, APlainShellTabIsSavedPrivatelyAndComesBackOnce) {
  static constexpr char kBytes[] = "line one\r\n\x1b[1mbold\x1b[0m\0tail";
  // sizeof counts the terminating zero, hence the - 1. Building the string from the pointer alone
  // would end it at the inner NUL.
  std::string bytes(kBytes, sizeof kBytes - 1);  // the NUL inside is part of it
  term_meta::save(folder, "term:t1", bytes, std::nullopt);
  EXPECT_EQ(read(folder / "term_t1.bin"), bytes);
  EXPECT_EQ(read(folder / "term_t1.json"), R"({"agent":null})");
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "term_t1.bin"), 0600u);
  EXPECT_EQ(mode(folder / "term_t1.json"), 0600u);
  // Saving must leave nothing but the two kinds of file, so a temporary name still lying here
  // fails.
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_TRUE(e.path().extension() == ".bin" || e.path().extension() == ".json") << "left over: " << e.path();

  auto taken = term_meta::take(folder, "term:t1");
  EXPECT_EQ(taken.scrollback, bytes);
  EXPECT_FALSE(taken.agent.has_value());
  EXPECT_FALSE(fs::exists(folder / "term_t1.bin"));
  EXPECT_FALSE(fs::exists(folder / "term_t1.json"));

  // Taking deletes, so a second take gives an empty result and no error.
  auto again = term_meta::take(folder, "term:t1");
  EXPECT_TRUE(again.scrollback.empty());
  EXPECT_FALSE(again.agent.has_value());
}

TEST_F(SavedSessions, ASavedAgentComesBackWithOnlySafeIdAndResumableFlags) {
  ForegroundAgent a = agent("claude", kSid, "/");
  // A flag is dropped together with its value: "a;b" isn't accepted as a model, so --model goes
  // too, since alone it would take the next flag for its value.
  a.flags = {"--model", "a;b", "--dangerously-skip-permissions"};
  term_meta::save(folder, "t", "x", a);
  auto taken = term_meta::take(folder, "t");
  ASSERT_TRUE(taken.agent.has_value());
  EXPECT_EQ(taken.agent->session_id, kSid);
  EXPECT_EQ(taken.agent->flags, std::vector<std::string>{"--dangerously-skip-permissions"});

  // The id that contains a path is dropped alone; the agent itself comes back without a session.
  term_meta::save(folder, "t", "x", agent("claude", "0123abcd/../x", "/"));
  taken = term_meta::take(folder, "t");
  ASSERT_TRUE(taken.agent.has_value());
  EXPECT_FALSE(taken.agent->session_id.has_value());
}

TEST_F(SavedSessions, UnusableFilesGiveNothingAndAreDeletedAllTheSame) {
  // The first file is over the size limit and the second isn't JSON. Both read as nothing, yet
  // both are removed, so a bad file can't turn up again at the next start.
  write(folder / "big.bin", std::string(600'000, 'x'));
  write(folder / "big.json", "{not json");
  auto taken = term_meta::take(folder, "big");
  EXPECT_TRUE(taken.scrollback.empty());
  EXPECT_FALSE(taken.agent.has_value());
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
  EXPECT_FALSE(fs::exists(folder / "big.json"));

  // The largest file a tab can leave (its scrollback plus margin) is read.
  std::string edge(term_meta::kMaxSavedFile, 'y');
  // The limit is inclusive: exactly kMaxSavedFile bytes are accepted.
  write(folder / "edge.bin", edge);
  EXPECT_EQ(term_meta::take(folder, "edge").scrollback, edge);
}

TEST_F(SavedSessions, SavedCwdMovesTheTabOnlyForASafeAgentInAnExistingFolder) {
  fs::create_directories(root / "proj");
  // Four cases: a usable agent, an id with a path in it, a folder that doesn't exist, and no
  // agent. saved_cwd gives a folder for the first alone.
  term_meta::save(folder, "ok", "", agent("claude", kSid, (root / "proj").string()));
  term_meta::save(folder, "unsafe", "", agent("claude", "../x", (root / "proj").string()));
  term_meta::save(folder, "gone", "", agent("claude", kSid, (root / "gone").string()));
  term_meta::save(folder, "plain", "", std::nullopt);
  EXPECT_EQ(terminal::saved_cwd(folder, "ok"), (root / "proj").string());
  EXPECT_EQ(terminal::saved_cwd(folder, "unsafe"), std::nullopt);
  EXPECT_EQ(terminal::saved_cwd(folder, "gone"), std::nullopt);
  EXPECT_EQ(terminal::saved_cwd(folder, "plain"), std::nullopt);
  EXPECT_TRUE(fs::exists(folder / "ok.json")) << "looking does not consume";
}

TEST_F(SavedSessions, QueueIsFilteredCleanedAndConsumed) {
  fs::create_directories(root / "proj");
  const std::string cwd = (root / "proj").string();
  std::string long_name;
  // 70 characters but 140 bytes: 35 of one byte and 35 of three. The cut to 60 has to count
  // characters, as 60 bytes would hold only 30.
  for (int i = 0; i < 70; ++i) long_name += (i % 2 ? "가" : "b");
  // Seven entries go in and two come out, the first and the last. The first keeps its model flag
  // and loses -p with its value.
  write_queue({
      {{"kind", "claude"}, {"sessionId", kSid}, {"cwd", cwd}, {"name", long_name}, {"flags", {"--model", "opus", "-p", "hi"}}},
      {{"kind", "codex"}, {"sessionId", kSid}, {"cwd", cwd}},               // same id again
      {{"kind", "shell"}, {"sessionId", "aaaaaaaa"}, {"cwd", cwd}},          // not an agent
      {{"kind", "gemini"}, {"cwd", cwd}},                                     // no session
      {{"kind", "agy"}, {"sessionId", "bbbbbbbb"}, {"cwd", (root / "gone").string()}},
      {{"kind", "codex"}, {"sessionId", "cccc/ccc"}, {"cwd", cwd}},          // unsafe id
      {{"kind", "gemini"}, {"sessionId", kSid2}, {"cwd", cwd}, {"name", "\x01\x7f \t "}},
  });
  terminal::TerminalState state;
  fw::OJson out = terminal::take_pending_resume(state, folder);
  ASSERT_EQ(out.size(), 2u) << out.dump();
  EXPECT_EQ(out[0]["kind"], "claude");
  EXPECT_EQ(out[0]["name"], term_meta::take_chars(long_name, 60));
  EXPECT_EQ(out[0]["flags"], fw::Json({"--model", "opus"}));
  EXPECT_EQ(out[1]["sessionId"], kSid2);
  EXPECT_TRUE(out[1]["name"].is_null()) << "a name of controls and blanks is dropped";
  EXPECT_FALSE(fs::exists(folder / term_meta::kQueueFile));
  EXPECT_TRUE(terminal::take_pending_resume(state, folder).empty()) << "the queue is taken once";
}

TEST_F(SavedSessions, QueueSkipsSessionsThatSavedTabsOrThisRunResume) {
  fs::create_directories(root / "proj");
  const std::string cwd = (root / "proj").string();
  const std::string third = "99999999-aaaa";
  // The session of a saved tab is left to that tab, which resumes it on opening.
  term_meta::save(folder, "term:a", "", agent("claude", kSid, cwd));
  write(folder / "notes.txt", "{\"agent\":{\"kind\":\"claude\",\"sessionId\":\"" + kSid2 + "\"}}");  // not a .json file
  terminal::TerminalState state;
  // Marks the third session as already resumed in this run. Of the three queued, only the one
  // mentioned in the .txt file remains, because that file doesn't count as a saved tab.
  state.resumed.lock_ignore_poison()->insert(third);
  write_queue({{{"kind", "claude"}, {"sessionId", kSid}, {"cwd", cwd}},
               {{"kind", "claude"}, {"sessionId", kSid2}, {"cwd", cwd}},
               {{"kind", "claude"}, {"sessionId", third}, {"cwd", cwd}}});
  EXPECT_EQ(offered_ids(state), std::vector<std::string>{kSid2});
}

TEST_F(SavedSessions, ABrokenOrOversizedQueueGivesNothingAndIsDeleted) {
  terminal::TerminalState state;
  // Cut-off JSON, a flags field of the wrong type, and one byte over the size limit. The file is
  // deleted each time, so a bad queue can't come back at the next start.
  for (const std::string& text : {std::string("[{\"kind\":"), std::string(R"([{"kind":"claude","flags":"x"}])"),
                                  std::string(term_meta::kMaxQueueFile + 1, ' ')}) {
    write(folder / term_meta::kQueueFile, text);
    EXPECT_TRUE(terminal::take_pending_resume(state, folder).empty());
    EXPECT_FALSE(fs::exists(folder / term_meta::kQueueFile));
  }
  EXPECT_TRUE(terminal::take_pending_resume(state, std::nullopt).empty()) << "no data folder, no queue";
}

// A tab as the snapshot sees it; it has no pseudo-terminal of its own.
void add_tab(terminal::TerminalState& state, const std::string& id, std::optional<uint32_t> pid, std::string output) {
  auto s = std::make_unique<terminal::Session>();
  // A nullopt pid means the tab's shell isn't known, which leaves no process to look for an agent
  // in.
  s->pid = pid;
  s->claude_config_dir = "/nonexistent/.claude";
  s->scrollback = std::make_shared<fw::Mutex<terminal::Scrollback>>();
  s->scrollback->lock_ignore_poison()->append(output);
  state.sessions.lock_ignore_poison()->emplace(id, std::move(s));
}

TEST_F(SavedSessions, SnapshotWithoutTabsLeavesTheFolderAlone) {
  write(folder / "old.bin", "old");
  write(folder / "old.json", R"({"agent":null})");
  terminal::TerminalState state;
  // With no tabs open the saved ones are kept; clearing them here would lose tabs that this run
  // never opened.
  EXPECT_EQ(terminal::save_open_tabs(state, folder), 0u);
  EXPECT_EQ(read(folder / "old.bin"), "old");
  EXPECT_TRUE(fs::exists(folder / "old.json"));
}

TEST_F(SavedSessions, SnapshotReplacesOldSnapshotsAndRecordsUnknownAfterTheBudget) {
  write(folder / "old.bin", "old");
  write(folder / "old.json", R"({"agent":null})");
  write(folder / term_meta::kQueueFile, "[]");
  write(folder / "keep.txt", "x");
  terminal::TerminalState state;
  // The test's own process gives the first tab a pid that is sure to exist, while the second has
  // none.
  add_tab(state, "term:a", static_cast<uint32_t>(::getpid()), "output a");
  add_tab(state, "term:b", std::nullopt, "output b");
  // A spent budget: no tab is detected, every tab is still saved.
  EXPECT_EQ(terminal::save_open_tabs(state, folder, std::chrono::milliseconds(0)), 2u);
  // Old .bin and .json files are cleared as a set; the queue and files of other kinds stay.
  EXPECT_FALSE(fs::exists(folder / "old.bin"));
  EXPECT_FALSE(fs::exists(folder / "old.json"));
  EXPECT_TRUE(fs::exists(folder / term_meta::kQueueFile));
  EXPECT_TRUE(fs::exists(folder / "keep.txt"));
  EXPECT_EQ(read(folder / "term_a.bin"), "output a");
  EXPECT_EQ(read(folder / "term_b.bin"), "output b");
  auto a = term_meta::parse_saved_meta(read(folder / "term_a.json"));
  ASSERT_TRUE(a.ok() && a->has_value());
  // A tab with a pid that wasn't examined in time is saved as "unknown", which differs from null,
  // the sign of no agent.
  EXPECT_EQ((*a)->kind, "unknown");
  EXPECT_EQ(read(folder / "term_b.json"), R"({"agent":null})") << "a tab without a known shell gets no agent";
}

TEST_F(SavedSessions, SnapshotUnderAPoisonedLockSavesNothing) {
  terminal::TerminalState state;
  add_tab(state, "term:a", std::nullopt, "x");
  state.sessions.lock_ignore_poison().poison();
  EXPECT_EQ(terminal::save_open_tabs(state, folder), 0u);
  // A poisoned session list stops the snapshot before it touches the disk, so not even the folder
  // is made.
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
