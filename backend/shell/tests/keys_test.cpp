/*
 * Checks how shortcut specs become Linux key combinations, and that the resulting table holds
 * together. `to_linux` is tried on single specs; `table` is then searched for clashes and compared
 * with the README through `describe`, which gives each combination the text used both as the
 * uniqueness key and as the first column of the README.
 */
#include "shell/keys.h"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/source_dir.h"

namespace {

using keys::Accelerator;

// The flags after the key are Ctrl, Shift and Alt. Command already brings Shift with it, so a
// Shift in the spec adds nothing: `CmdOrCtrl+Shift+R` gives Ctrl+Shift+R, just as `CmdOrCtrl+R`
// would. In `Cmd++` the first plus separates and the second is the key.
TEST(KeysTest, TheGeneralRuleTurnsCommandIntoCtrlShift) {
  struct Case {
    const char* spec;
    Accelerator want;
  } cases[] = {
      {"CmdOrCtrl+C", {"c", true, true, false}},
      {"CmdOrCtrl+V", {"v", true, true, false}},
      {"CmdOrCtrl+,", {"comma", true, true, false}},
      {"CmdOrCtrl+=", {"equal", true, true, false}},
      {"CmdOrCtrl+-", {"minus", true, true, false}},
      {"CmdOrCtrl+0", {"0", true, true, false}},
      {"CmdOrCtrl+Shift+R", {"r", true, true, false}},
      {"Cmd+Shift+]", {"bracketright", true, true, false}},
      {"Cmd++", {"plus", true, true, false}},
      {"Ctrl+Alt+Shift+T", {"t", true, true, true}},
      {"Ctrl+J", {"j", true, false, false}},
      {"F11", {"F11", false, false, false}},
  };
  for (const auto& c : cases) {
    auto a = keys::to_linux(c.spec);
    ASSERT_TRUE(a.ok()) << c.spec << ": " << a.error();
    EXPECT_EQ(*a, c.want) << c.spec;
  }
  // Refused are an unknown modifier, an unknown key name, an empty spec and a function key outside
  // the supported ones.
  for (const char* bad : {"Hyper+X", "CmdOrCtrl+Foo", "", "Cmd+F13"}) EXPECT_FALSE(keys::to_linux(bad).ok()) << bad;
}

TEST(KeysTest, EveryShortcutHasKeysOfItsOwnAndLeavesPlainCtrlToTheShell) {
  std::map<std::string, std::string> seen;
  for (const auto& s : keys::table()) {
    EXPECT_FALSE(s.keys.key.empty()) << s.action;
    std::string k = keys::describe(s.keys);
    // When the key is taken, emplace leaves the first entry in place, so the message can name both
    // actions.
    auto [it, fresh] = seen.emplace(k, std::string(s.action));
    EXPECT_TRUE(fresh) << k << " is taken by both " << it->second << " and " << s.action;
    // Ctrl with a letter or digit alone belongs to the shell in a terminal
    // tab; only the text-field editing keys use it, and a terminal, which
    // sees every key first, keeps them.
    if (s.keys.ctrl && !s.keys.shift && !s.keys.alt) {
      EXPECT_TRUE(s.action == "edit:undo" || s.action == "edit:select-all") << s.action << " " << k;
    }
  }
}

// The README's key table is this table: a change of keys shows up there.
std::string readme_rows() {
  std::string out;
  for (const auto& s : keys::table()) {
    std::string_view a = s.action;
    // The prefix of the action decides the column; an action with neither prefix counts as a menu
    // bar entry.
    std::string_view where = a.rfind("workspace:", 0) == 0  ? "workspace"
                             : a.rfind("terminal:", 0) == 0 ? "terminal panel"
                                                            : "menu bar";
    out += "| " + keys::describe(s.keys) + " | " + std::string(where) + " | " + std::string(s.note) + " |\n";
  }
  return out;
}

TEST(KeysTest, TheReadmeShowsTheTable) {
  std::ifstream in(zk_test::source_path("README.md"));
  ASSERT_TRUE(in) << zk_test::source_path("README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string readme = ss.str();
  const std::string begin = "<!-- keys:begin -->\n", end = "<!-- keys:end -->";
  auto b = readme.find(begin);
  auto e = readme.find(end);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(e, std::string::npos);
  // Cuts out the text between the markers, without the markers themselves. It is compared byte for
  // byte, so spacing and line ends in the README matter as well.
  std::string shown = readme.substr(b + begin.size(), e - b - begin.size());
  const std::string head = "| Keys | Where | What it does |\n|---|---|---|\n";
  EXPECT_EQ(shown, head + readme_rows()) << "the README's table should read:\n" << head << readme_rows();
}

}  // namespace
