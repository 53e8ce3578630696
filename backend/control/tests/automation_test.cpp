/*
 * Checks the automation report against job files made up for each test: property lists and systemd
 * user units are written under a temporary HOME, the report is built and turned into JSON, and its
 * keys are compared with expected texts. The fixture owns the process-wide state this needs,
 * namely HOME, USER and the source of the live job list. The last test uses no fixture and feeds
 * the property list parser directly.
 */
#include "control/automation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/plist_xml.h"
#include "platform/process.h"
#include "platform/user_units.h"

namespace fs = std::filesystem;

namespace {

// A temporary HOME with a LaunchAgents folder; property lists are written by
// Python's plistlib so the reader meets what real tools write.
class AutomationTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the template in place, hence the writable array. The path is made canonical
  // because /tmp may itself be a link, and the tests compare whole paths. USER is fixed because
  // labels are matched against it.
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    home_ = fs::canonical(::mkdtemp(t));
    if (const char* h = getenv("HOME")) old_home_ = h;
    if (const char* u = getenv("USER")) old_user_ = u;
    setenv("HOME", home_.c_str(), 1);
    setenv("USER", "tester", 1);
    fs::create_directories(home_ / "Library" / "LaunchAgents");
    automation::set_list_source(nullptr);
  }
  void TearDown() override {
    // Drops a list source set by the test, so it can't reach the next one.
    automation::set_list_source(nullptr);
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    if (old_user_) setenv("USER", old_user_->c_str(), 1); else unsetenv("USER");
    fs::remove_all(home_);
  }
  // `dict` is a Python expression.
  void plist(const std::string& file, const std::string& dict, bool binary = false) {
    platform::Command cmd;
    cmd.program = "/usr/bin/python3";
    // The target path travels as sys.argv[1] and needs no Python quoting, while `dict` is pasted
    // into the program text as it stands.
    cmd.args = {"-c",
                "import plistlib,sys\n"
                "open(sys.argv[1],'wb').write(plistlib.dumps(" + dict + (binary ? ", fmt=plistlib.FMT_BINARY" : "") +
                    "))",
                (home_ / "Library" / "LaunchAgents" / file).string()};
    auto r = platform::run(cmd, platform::RunOptions{});
    // A fatal assertion in a helper leaves the helper, not the test that called it.
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error());
  }
  // Binary mode keeps the byte count exact, which the prefix file's size check relies on.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Gives the first job with the label, or null when there is none.
  fw::Json job(const fw::Json& report, const std::string& label) {
    for (const auto& j : report["jobs"])
      if (j["label"] == label) return j;
    return nullptr;
  }

  fs::path home_;
  std::optional<std::string> old_home_, old_user_;
};

// Intervals use the largest unit that divides them: 7200 s is 2 hours, 300 s is 5 minutes, 90 s
// stays in seconds. A missing Minute counts as 0, and a list of times loses the daily prefix.
// KeepAlive is appended to an interval, and a dictionary there counts as on, while RunAtLoad shows
// when there is no other schedule. Weekday 9 is out of range and becomes a question mark.
TEST_F(AutomationTest, ScheduleTexts) {
  struct Case {
    const char* dict;
    const char* want;
  } cases[] = {
      {"{'Label':'s1','StartCalendarInterval':{'Hour':9,'Minute':5}}", "매일 09:05"},
      {"{'Label':'s2','StartCalendarInterval':{'Minute':30}}", "매시 30분"},
      {"{'Label':'s3','StartCalendarInterval':{'Weekday':1,'Hour':9,'Minute':0}}", "매일 월 09:00"},
      {"{'Label':'s4','StartCalendarInterval':[{'Hour':9},{'Hour':18,'Minute':30}]}", "09:00, 18:30"},
      {"{'Label':'s5','StartInterval':7200}", "2시간마다"},
      {"{'Label':'s6','StartInterval':300}", "5분마다"},
      {"{'Label':'s7','StartInterval':90}", "90초마다"},
      {"{'Label':'s8','StartInterval':600,'KeepAlive':True}", "10분마다 · 상시"},
      {"{'Label':'s9','RunAtLoad':True}", "로그인 시"},
      {"{'Label':'sa','RunAtLoad':True,'StartInterval':3600}", "1시간마다"},
      {"{'Label':'sb','KeepAlive':{'SuccessfulExit':False}}", "상시"},
      {"{'Label':'sc','KeepAlive':False,'StartCalendarInterval':{'Weekday':9,'Hour':1}}", "매일 ? 01:00"},
  };
  // Characters 10 and 11 of the expression are the label, as in {'Label':'s1', so Label must come
  // first and be two characters long.
  for (const auto& c : cases) plist(std::string(c.dict).substr(10, 2) + ".plist", c.dict);
  auto r = automation::report().to_json();
  for (const auto& c : cases) {
    std::string label = std::string(c.dict).substr(10, 2);
    EXPECT_EQ(job(r, label)["schedule"], c.want) << c.dict;
  }
  // A value that is not a dictionary reads like one with no fields: hourly at minute 0.
  EXPECT_EQ(automation::schedule_of(fw::Json("x")), "매시 0분");
}

TEST_F(AutomationTest, LiveListPrefixesAndOrder) {
  // The header and the line without tabs must not become jobs. A dash in the first column means
  // loaded but not running, so pid is null.
  automation::set_list_source([] {
    return std::string("PID\tStatus\tLabel\n-\t0\tcom.alice_1.idle\n123\t-9\tdev.alice_1.run\nbad line\n");
  });
  // Mixed case on purpose: the labels below carry the name in lower case and must still match.
  setenv("USER", "Alice_1", 1);
  plist("a.plist", "{'Label':'dev.alice_1.run','ProgramArguments':['/usr/bin/python3','/x/y/run.py','--flag']}");
  plist("b.plist", "{'Label':'com.alice_1.idle','Program':'/bin/idle'}");
  plist("c.plist", "{'Label':'aaa.other'}");
  plist("d.plist", "{'Label':'org.example.job'}");
  plist("e.plist", "{'Label':'x.short'}");
  // None of the files from here to k.plist may give a job: the label is empty, a number or
  // missing, the extension is PLIST or bak, or the content is binary.
  plist("f.plist", "{'Label':''}");
  plist("g.plist", "{'Label':5}");
  plist("h.plist", "{'NoLabel':1}");
  plist("i.PLIST", "{'Label':'com.alice_1.upper'}");
  plist("j.plist.bak", "{'Label':'com.alice_1.bak'}");
  plist("k.plist", "{'Label':'com.alice_1.binary'}", true);
  // The spaces around x. are trimmed, since x.short is expected among the user's own jobs, and the
  // # line is a comment, since aaa.other is not. The remaining lines match no label used here.
  write(home_ / ".zeb-korvane" / "automation-prefixes.txt",
        "org.example.\n#aaa.\n  x.  \nnoperiod\nbad prefix.\ncom.zebkorvane.\n\n");

  auto r = automation::report().to_json();
  std::vector<std::string> labels;
  for (const auto& j : r["jobs"]) labels.push_back(j["label"]);
  // The user's own jobs come first, in label order, then the rest; that is why aaa.other is last
  // although it sorts first.
  EXPECT_EQ(labels, (std::vector<std::string>{"com.alice_1.idle", "dev.alice_1.run", "org.example.job", "x.short",
                                              "aaa.other"}));
  auto idle = job(r, "com.alice_1.idle");
  EXPECT_EQ(idle["loaded"], true);
  EXPECT_EQ(idle["pid"], nullptr);
  EXPECT_EQ(idle["lastExit"], 0);
  EXPECT_EQ(idle["program"], "/bin/idle");
  auto run = job(r, "dev.alice_1.run");
  EXPECT_EQ(run["pid"], 123);
  EXPECT_EQ(run["lastExit"], -9);
  // Arguments that are paths are cut to their last component, whereas a lone Program key is
  // reported whole, as /bin/idle above.
  EXPECT_EQ(run["program"], "python3 run.py --flag");
  EXPECT_EQ(job(r, "aaa.other")["mine"], false);
  EXPECT_EQ(job(r, "aaa.other")["loaded"], false);

  // A user name with a dot adds nothing; a linked or oversized prefix file is ignored.
  setenv("USER", "a.b", 1);
  fs::path file = home_ / ".zeb-korvane" / "automation-prefixes.txt";
  fs::rename(file, home_ / "real.txt");
  fs::create_symlink(home_ / "real.txt", file);
  r = automation::report().to_json();
  for (const auto& j : r["jobs"]) EXPECT_EQ(j["mine"], false) << j["label"];
  fs::remove(file);
  // The first line is 13 bytes with its newline, so 4084 fill characters make 4097, one over the
  // limit. The 4096-byte file further down is accepted, so the limit is inclusive.
  write(file, "org.example.\n" + std::string(4097 - 13, '#'));
  ASSERT_EQ(fs::file_size(file), 4097u);
  EXPECT_EQ(job(automation::report().to_json(), "org.example.job")["mine"], false);
  write(file, "org.example.\n" + std::string(4096 - 13, '#'));
  EXPECT_EQ(job(automation::report().to_json(), "org.example.job")["mine"], true);
}

TEST_F(AutomationTest, LogsAndMemory) {
  fs::path log = home_ / "logs" / "job.log";
  std::string filler(5000, 'x');
  // The expected tail is the last two lines that are not blank. Whitespace-only lines are dropped,
  // but the spaces after "third" stay.
  write(log, filler + "\nfirst\n\n  \nsecond\n\n\nthird  \n\n");
  plist("l.plist", "{'Label':'l1','StandardErrorPath':'" + log.string() + "'}");
  // An error path of the wrong type gives no log at all; the valid output path is not used in its
  // place.
  plist("m.plist", "{'Label':'l2','StandardErrorPath':7,'StandardOutPath':'" + log.string() + "'}");
  // The log file does not exist, so its tail and time are null.
  plist("n.plist", "{'Label':'l3','StandardOutPath':'" + (home_ / "none.log").string() + "'}");
  auto r = automation::report().to_json();
  auto l1 = job(r, "l1");
  EXPECT_EQ(l1["logPath"], log.string());
  EXPECT_EQ(l1["logTail"], "second\nthird  ");
  EXPECT_EQ(l1["logMtime"], *automation::mtime(log));
  EXPECT_EQ(job(r, "l2")["logPath"], nullptr);
  EXPECT_EQ(job(r, "l3")["logTail"], nullptr);
  EXPECT_EQ(job(r, "l3")["logMtime"], nullptr);

  // The global instructions entry is listed even before its file exists, with a null time and
  // empty detail.
  ASSERT_EQ(r["memory"].size(), 1u);
  EXPECT_EQ(r["memory"][0],
            (fw::Json{{"name", "Claude 전역 지침"}, {"path", (home_ / ".claude" / "CLAUDE.md").string()},
                      {"mtime", nullptr}, {"detail", ""}}));

  // 3000 / 1024 is 2.9, which the report cuts down to 2 KB.
  write(home_ / ".claude" / "CLAUDE.md", std::string(3000, 'a'));
  write(home_ / ".claude" / "projects" / "p1" / "memory" / "MEMORY.md", "m");
  write(home_ / ".claude" / "projects" / "p2" / "memory" / "MEMORY.md", "m");
  // p3 has no MEMORY.md and so is not counted: two projects, not three.
  write(home_ / ".claude" / "projects" / "p3" / "other.md", "m");
  // Set back five hours so that p2 is clearly the newest, even on a file system with coarse
  // timestamps. The session notes below use the same trick.
  fs::last_write_time(home_ / ".claude" / "projects" / "p1" / "memory" / "MEMORY.md",
                      fs::file_time_type::clock::now() - std::chrono::hours(5));
  write(home_ / automation::kNotesFolder / "products" / "a" / "sessions" / "old.md", "s");
  write(home_ / automation::kNotesFolder / "products" / "b" / "sessions" / "new.md", "s");
  fs::last_write_time(home_ / automation::kNotesFolder / "products" / "a" / "sessions" / "old.md",
                      fs::file_time_type::clock::now() - std::chrono::hours(5));
  r = automation::report().to_json();
  ASSERT_EQ(r["memory"].size(), 3u);
  EXPECT_EQ(r["memory"][0]["detail"], "2 KB");
  EXPECT_EQ(r["memory"][1]["name"], "프로젝트 메모리");
  EXPECT_EQ(r["memory"][1]["detail"], "2개 프로젝트 · 최근 변경 p2");
  EXPECT_EQ(r["memory"][2]["name"], std::string(automation::kNotesFolder) + " 자동기록");
  EXPECT_EQ(r["memory"][2]["detail"], "new.md");
}

TEST_F(AutomationTest, UserUnitsMapOntoTheSameKeys) {
  fs::path d = home_ / ".config" / "systemd" / "user";
  // The dash before the command is a systemd prefix and must not show in the program text. Both
  // outputs go to files, and the error file is the one reported, without its file: prefix.
  write(d / "com.tester.sync.service",
        "[Service]\nExecStart=-/usr/bin/rsync -a /src /dst\nRestart=always\n"
        "StandardOutput=append:/tmp/zk-out.log\nStandardError=file:" + (home_ / "err.log").string() + "\n");
  write(d / "com.tester.sync.timer", "[Timer]\nOnUnitActiveSec=5min\n");
  write(d / "nightly.service", "[Service]\nExecStart=/usr/local/bin/backup\n");
  write(d / "nightly.timer", "[Timer]\nOnCalendar=Mon *-*-* 03:07\nOnCalendar=daily\n");
  write(d / "hourly.service", "[Service]\nExecStart=/bin/true\n");
  write(d / "hourly.timer", "[Timer]\nOnCalendar=hourly\n");
  write(d / "oneday.service", "[Service]\nExecStart=/bin/true\n");
  write(d / "oneday.timer", "[Timer]\nOnCalendar=*-*-* 09:05\n");
  // A timer without a service of the same name adds no job, and a service with its timer is one
  // job, hence four in all.
  write(d / "stray.timer", "[Timer]\nOnCalendar=daily\n");
  auto r = automation::report().to_json();
  ASSERT_EQ(r["jobs"].size(), 4u);
  auto sync = job(r, "com.tester.sync");
  // Matches through the user name tester set in SetUp.
  EXPECT_EQ(sync["mine"], true);
  EXPECT_EQ(sync["schedule"], "5분마다 · 상시");
  EXPECT_EQ(sync["program"], "rsync -a src dst");
  EXPECT_EQ(sync["logPath"], (home_ / "err.log").string());
  // Two OnCalendar lines are joined like a list of calendar intervals, and daily becomes 00:00.
  EXPECT_EQ(job(r, "nightly")["schedule"], "월 03:07, 00:00");
  EXPECT_EQ(job(r, "hourly")["schedule"], "매시 0분");
  EXPECT_EQ(job(r, "oneday")["schedule"], "매일 09:05");
  // 3600 + 1800 seconds.
  EXPECT_EQ(user_units::parse_seconds("1h 30min"), 5400);
  EXPECT_EQ(user_units::parse_seconds("soon"), std::nullopt);
  // A range of weekdays is not translated and gives no value.
  EXPECT_EQ(user_units::parse_calendar("Mon..Fri *-*-* 09:00"), std::nullopt);
}

TEST(PlistXml, Values) {
  // Covers a skipped DOCTYPE and comment, entities in keys as well as values (&#x41; is A, &#66;
  // is B), and self-closing tags, which give an empty array and an empty string.
  auto v = plist_xml::parse(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//x//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
      "<plist version=\"1.0\"><dict><!-- c --><key>a&amp;b</key><string>x &lt;&#x41;&#66;</string>"
      "<key>n</key><integer>-9</integer><key>r</key><real>1.5</real><key>t</key><true/>"
      "<key>e</key><array/><key>s</key><string/></dict></plist>\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (fw::Json{{"a&b", "x <AB"}, {"n", -9}, {"r", 1.5}, {"t", true}, {"e", fw::Json::array()}, {"s", ""}}));
  // Each input must be refused as a whole: binary data, a date value, a key without a value, a
  // missing closing tag, text after the end, and an integer that is not a number.
  for (const char* bad : {"bplist00...", "<plist><dict><key>d</key><date>2020-01-01T00:00:00Z</date></dict></plist>",
                          "<plist><dict><key>a</key></dict></plist>", "<plist><dict></plist>",
                          "<plist><string>x</string></plist> trailing", "<plist><integer>x</integer></plist>"})
    EXPECT_FALSE(plist_xml::parse(bad)) << bad;
}

}  // namespace
