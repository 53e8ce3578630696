/*
 * Checks what the crash hook logs for a panic and that the hook installed before it still runs,
 * then checks which command lines count as the app's own daemon. The CrashHook fixture sets a
 * recording hook, installs the crash hook over it and sends log records to `capture`, so each
 * panic can be followed to both ends. Log records and recorded panics share one mutex, because
 * panics are also raised on other threads. The death tests cannot read that memory from the child
 * process and compare its stderr instead.
 */
#include "shell/crash_guard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "framework/log.h"
#include "framework/pool.h"

namespace {

struct Record {
  zlog::Level level;
  std::string target;
  std::string message;
};

// Guards `g_records` and also the fixture's `previous_`; `records()` and `previous()` return
// copies so that checks run without the lock.
std::mutex g_mu;
std::vector<Record> g_records;

void capture(zlog::Level level, std::string_view target, std::string_view msg) {
  std::lock_guard lk(g_mu);
  g_records.push_back({level, std::string(target), std::string(msg)});
}

// Installs the crash hook over a recording hook, with or without a logger.
class CrashHook : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lk(g_mu);
      g_records.clear();
    }
    // Must be set before `install_panic_hook`, which passes each panic on to the hook it found in
    // place.
    fw::set_panic_hook([this](const fw::PanicInfo& p) {
      std::lock_guard lk(g_mu);
      previous_.push_back(p);
    });
    crash_guard::install_panic_hook();
    zlog::set_test_sink(&capture);
  }
  void TearDown() override {
    zlog::set_test_sink(nullptr);
    zlog::uninstall();
    // The recording hook captures the fixture, so it must be gone before the fixture is destroyed.
    fw::set_panic_hook(nullptr);
  }
  // Left out of SetUp so that a test can also run with no logger or with one at level Off.
  static void with_logger(zlog::Level level = zlog::Level::Info) {
    zlog::Settings s;
    s.level = level;
    s.to_stdout = false;
    zlog::install(s);
  }
  std::vector<Record> records() {
    std::lock_guard lk(g_mu);
    return g_records;
  }
  std::vector<fw::PanicInfo> previous() {
    std::lock_guard lk(g_mu);
    return previous_;
  }
  // Fixed location and thread name, so that the expected record always starts with "panic
  // thread=worker at src/x.rs:12:5: ".
  static fw::PanicInfo info(std::optional<std::string> msg) {
    fw::PanicInfo p;
    p.message = std::move(msg);
    p.file = "src/x.rs";
    p.line = 12;
    p.column = 5;
    p.thread_name = "worker";
    return p;
  }

  std::vector<fw::PanicInfo> previous_;
};

struct RedactCase {
  std::optional<std::string> message;
  // The text expected after the location; the panic itself must still reach the previous hook with
  // `message` unchanged.
  std::string logged;
};

TEST_F(CrashHook, LogsOneShortenedRedactedRecordThenCallsThePreviousHook) {
  with_logger();
  // Each word with its space takes 6 characters, so the loop stops at 504. The cut at 300 falls
  // right after the 50th word's space, which the expected text therefore keeps.
  const std::string long_line = [] {
    std::string s;
    while (s.size() < 500) s += "word" + std::to_string(s.size() % 10) + " ";
    return s;
  }();
  // Two placeholders are told apart: one for a line hidden because of its content, one for a
  // message that is absent or blank. The hiding words match in any letter case, and blank includes
  // Unicode spaces such as U+00A0 and U+3000.
  const RedactCase cases[] = {
      {"called `Option::unwrap()` on a `None` value", "called `Option::unwrap()` on a `None` value"},
      {"Token expired", "(내용 가림)"},
      {"refresh TOKEN rejected", "(내용 가림)"},
      {"bad PassWord for user", "(내용 가림)"},
      {"x = y failed", "(내용 가림)"},
      {"", "(메시지 없음)"},
      {" \t \n ", "(메시지 없음)"},
      {"\u00A0\u3000 \u2003", "(메시지 없음)"},
      {"\u00A0x", "x"},
      {std::nullopt, "(메시지 없음)"},
      // Only the first line counts, so a secret on the second is not seen.
      {"index out of range\npassword=hunter2", "index out of range"},
      // Everything dropped by the word filter.
      {"/etc/passwd", "(내용 가림)"},
      {long_line, long_line.substr(0, 300)},
  };
  for (const auto& c : cases) {
    {
      // Both stores are emptied for each case, so the checks for exactly one record and one
      // passed-on panic cover this case alone.
      std::lock_guard lk(g_mu);
      g_records.clear();
      previous_.clear();
    }
    fw::report_panic(info(c.message));
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u) << c.message.value_or("<none>");
    EXPECT_EQ(recs[0].level, zlog::Level::Error);
    EXPECT_EQ(recs[0].target, "zeb_korvane_desktop_lib::crash_guard");
    EXPECT_EQ(recs[0].message, "panic thread=worker at src/x.rs:12:5: " + c.logged);
    // The previous hook gets the panic unchanged, secrets included.
    auto prev = previous();
    ASSERT_EQ(prev.size(), 1u);
    EXPECT_EQ(prev[0].message, c.message);
  }
}

TEST_F(CrashHook, ThreadNames) {
  with_logger();
  fw::mark_main_thread();
  // Cuts the name out between the first '=' and " at ": "panic thread=main at ..." gives "main".
  // With any other number of records than one it returns a text such as "<0 records>", so the
  // failed comparison shows the number.
  auto logged_name = [&](auto run_panic) {
    {
      std::lock_guard lk(g_mu);
      g_records.clear();
    }
    run_panic();
    auto recs = records();
    if (recs.size() != 1) return std::string("<") + std::to_string(recs.size()) + " records>";
    const std::string& m = recs[0].message;
    auto b = m.find('=') + 1;
    return m.substr(b, m.find(" at ") - b);
  };
  EXPECT_EQ(logged_name([] { fw::catch_panic([] { fw::panic("on main"); }); }), "main");
  // A bare `std::thread` has no name, so the record carries the placeholder; the join makes sure
  // it is written before it is read.
  EXPECT_EQ(logged_name([] { std::thread([] { fw::catch_panic([] { fw::panic("unnamed"); }); }).join(); }),
            "이름 없음");
  // There is no `catch_panic` here: the test relies on `spawn_thread` to stop the panic inside the
  // thread, since an escaping exception would end the process.
  EXPECT_EQ(logged_name([] { fw::spawn_thread("screen-remote", [] { fw::panic("named"); }).join(); }),
            "screen-remote");
}

TEST_F(CrashHook, WithoutALoggerOnlyThePreviousHookRuns) {
  // No logger installed, then one switched off: no record at all.
  for (bool off_logger : {false, true}) {
    if (off_logger) with_logger(zlog::Level::Off);
    fw::report_panic(info("token=abc"));
    EXPECT_TRUE(records().empty());
  }
  // Not cleared between the two rounds, so one panic from each is expected, with its text
  // unredacted.
  auto prev = previous();
  ASSERT_EQ(prev.size(), 2u);
  EXPECT_EQ(prev[0].message, "token=abc");
}

TEST_F(CrashHook, LocationOfARaisedPanic) {
  with_logger();
  fw::catch_panic([] { fw::panic("located"); });
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  // The location is where `fw::panic` was called; the line number is left out of the check so that
  // edits above do not break it.
  EXPECT_NE(recs[0].message.find("crash_guard_test.cpp:"), std::string::npos) << recs[0].message;
  EXPECT_NE(recs[0].message.find(": located"), std::string::npos);
}

// An exception that nothing catches, and a bare std::terminate, end the
// process through the crash hook: the record is logged and the previous hook
// still runs before the abort.
TEST_F(CrashHook, UncaughtExceptionAndTerminateGoThroughTheHookThenAbort) {
  // This style runs the test binary afresh for the child instead of only forking, which suits a
  // statement that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child and replaces the fixture's sink and hook by ones that print to stderr, the
  // only output EXPECT_DEATH matches. The crash hook is installed again afterwards so that it
  // wraps the printing hook.
  auto arm = [] {
    fw::mark_main_thread();
    zlog::set_test_sink([](zlog::Level, std::string_view target, std::string_view msg) {
      fprintf(stderr, "record %.*s %.*s\n", int(target.size()), target.data(), int(msg.size()), msg.data());
    });
    fw::set_panic_hook([](const fw::PanicInfo& p) { fprintf(stderr, "previous hook: %s\n", p.message.value_or("").c_str()); });
    crash_guard::install_panic_hook();
    with_logger();
  };
  // The pattern has the record's line directly followed by the previous hook's, which also fixes
  // their order.
  EXPECT_DEATH(
      {
        arm();
        std::thread([] { throw std::runtime_error("escaped the thread"); }).join();
      },
      "record zeb_korvane_desktop_lib::crash_guard panic thread=[^\n]* at [^\n]*: escaped the thread\n"
      "previous hook: escaped the thread");
  EXPECT_DEATH(
      {
        arm();
        std::terminate();
      },
      "record zeb_korvane_desktop_lib::crash_guard panic thread=main at [^\n]*: terminate called without an "
      "active exception\nprevious hook: terminate called");
}

struct DaemonCase {
  const char* command_line;
  bool ours;
};

// A command line counts when, after trailing white space is dropped, it ends in the whole file
// name korvane-daemon and also contains an install folder marker. An argument after the name, as
// in "--port 4000", a longer name such as "my-korvane-daemon" or a folder without the marker makes
// it false.
TEST(IsAppDaemonCommand, Table) {
  const DaemonCase cases[] = {
      {"/Applications/Zeb Korvane.app/Contents/MacOS/korvane-daemon", true},
      {"/Applications/Zeb Korvane.app/Contents/MacOS/korvane-daemon\n", true},
      {"/Applications/Zeb Korvane.app/Contents/MacOS/korvane-daemon --port 4000", false},
      {"/usr/local/bin/korvane-daemon", false},
      {"/home/u/.local/share/com.zeb-works.korvane/hot/1.4.0/daemon/korvane-daemon", true},
      // The Linux install folder stands where the bundle's Contents would be.
      {"/usr/lib/zeb-korvane/korvane-daemon", true},
      {"/opt/zk/lib/zeb-korvane/bin/korvane-daemon \t\r\n", true},
      {"/usr/lib/zeb-korvane/korvane-daemon-old", false},
      {"/usr/lib/zeb-korvane/my-korvane-daemon", false},
      {"/usr/lib/zeb-korvane/korvane-daemon.sh", false},
      {"korvane-daemon", false},
      {"", false},
      {"   ", false},
      // The marker may stand anywhere in the command line.
      {"node /usr/lib/zeb-korvane/korvane-daemon", true},
      {"/tmp/Other.app/Contents/Resources/korvane-daemon", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crash_guard::is_app_daemon_command(c.command_line), c.ours) << '"' << c.command_line << '"';
}

}  // namespace
