/*
 * Drives registered commands through a TestApp and pins the exact text of the answers that come
 * back for wrong names, refused pages, bad arguments and failing bodies. Probe commands,
 * registered once per process, show what arrives in a body and how a failure in it becomes an
 * answer. The panic tests reuse the same fixture and add a recording panic hook and a log sink.
 * What those two record is guarded by one mutex, because a body may run on a worker thread.
 */
#include "framework/command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "framework/log.h"
#include "shell/crash_guard.h"
#include "testing/test_support.h"

namespace {

using zk_test::TestApp;
using run::ArgType;

constexpr const char* kEvil = "https://evil.example/";

// Test commands outside the product table, to see what reaches a body.
void register_probe_commands() {
  static std::once_flag once;
  // SetUp runs for each test but the registered commands belong to the process, so the once_flag
  // keeps a second test from registering the same names again.
  std::call_once(once, [] {
    // Returning c.args exposes the arguments as the body sees them after conversion, not the raw
    // payload of the call.
    auto echo = [](run::Call& c) -> fw::Result<fw::Json> { return c.args; };
    // The trailing true marks n and any as optional; s has none and is required.
    run::register_test_command({"test_echo", run::RunMode::Sync,
                                {{"s", ArgType::String}, {"n", ArgType::U32, true}, {"any", ArgType::Any, true}}},
                               echo);
    run::register_test_command({"test_throw_task", run::RunMode::Task, {}}, [](run::Call&) -> fw::Result<fw::Json> {
      // A standard exception carries no source position, unlike fw::panic below, so the two probes
      // cover both ways a body can blow up.
      throw std::runtime_error("worker fell over");
    });
    run::register_test_command({"test_throw_sync", run::RunMode::Sync, {}}, [](run::Call&) -> fw::Result<fw::Json> {
      fw::panic("invariant broken");
    });
    // This body fails by returning an error, so its text must reach the caller as an ordinary
    // answer and not as a panic.
    run::register_test_command({"test_fail_blocking", run::RunMode::Blocking, {}},
                               [](run::Call&) -> fw::Result<fw::Json> { return fw::err("E_FAILED|nope"); });
  });
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    register_probe_commands();
    app_ = TestApp::make<>();
  }
  std::unique_ptr<TestApp> app_;
};

struct ArgCase {
  const char* cmd;
  const char* args;  // JSON
  const char* error;
};

TEST_F(Dispatch, ArgumentFailureTexts) {
  // The texts separate two kinds of failure. A wrong JSON kind is an invalid type, such as 1.5 for
  // a u16; a right kind out of range is an invalid value, such as 70000 against the u16 maximum of
  // 65535. A float stays a float even when whole, so 2.0 is no u64.
  const ArgCase cases[] = {
      // A key spelled in another case is a missing key.
      {"term_write", R"({"ID":"x","data":""})",
       "invalid args `id` for command `term_write`: command term_write missing required key id"},
      // The first failing parameter ends the call: id is read before cols.
      {"term_resize", R"({"cols":"x"})",
       "invalid args `id` for command `term_resize`: command term_resize missing required key id"},
      {"term_write", R"([1,2])",
       "invalid args `id` for command `term_write`: command term_write missing required key id"},
      {"term_write", R"({"id":5,"data":""})",
       "invalid args `id` for command `term_write`: invalid type: integer `5`, expected a string"},
      {"term_write", R"({"id":null,"data":""})",
       "invalid args `id` for command `term_write`: invalid type: null, expected a string"},
      {"keep_awake_set", R"({"on":"yes"})",
       "invalid args `on` for command `keep_awake_set`: invalid type: string \"yes\", expected a boolean"},
      {"keep_awake_set", R"({"on":1})",
       "invalid args `on` for command `keep_awake_set`: invalid type: integer `1`, expected a boolean"},
      {"term_resize", R"({"id":"t","cols":70000,"rows":1})",
       "invalid args `cols` for command `term_resize`: invalid value: integer `70000`, expected u16"},
      {"term_resize", R"({"id":"t","cols":-1,"rows":1})",
       "invalid args `cols` for command `term_resize`: invalid value: integer `-1`, expected u16"},
      {"term_resize", R"({"id":"t","cols":1.5,"rows":1})",
       "invalid args `cols` for command `term_resize`: invalid type: floating point `1.5`, expected u16"},
      {"term_resize", R"({"id":"t","cols":80,"rows":"24"})",
       "invalid args `rows` for command `term_resize`: invalid type: string \"24\", expected u16"},
      {"screen_ack", R"({"deviceId":"d","seq":"1"})",
       "invalid args `seq` for command `screen_ack`: invalid type: string \"1\", expected u64"},
      {"screen_ack", R"({"deviceId":"d","seq":-1})",
       "invalid args `seq` for command `screen_ack`: invalid value: integer `-1`, expected u64"},
      {"screen_ack", R"({"deviceId":"d","seq":2.0})",
       "invalid args `seq` for command `screen_ack`: invalid type: floating point `2.0`, expected u64"},
      {"screen_start", R"({"deviceId":"d","onFrame":7})",
       "invalid args `onFrame` for command `screen_start`: invalid type: integer `7`, expected a string "
       "representation of a channel"},
      {"screen_start", R"({"deviceId":"d","onFrame":"__CHANNEL__:x"})",
       "invalid args `onFrame` for command `screen_start`: invalid value: string \"__CHANNEL__:x\", expected a "
       "string representation of a channel"},
      {"screen_start", R"({"deviceId":"d","displayId":-2,"onFrame":"__CHANNEL__:1"})",
       "invalid args `displayId` for command `screen_start`: invalid value: integer `-2`, expected u32"},
      {"test_echo", R"({"s":"x","n":"3"})",
       "invalid args `n` for command `test_echo`: invalid type: string \"3\", expected u32"},
  };
  for (const auto& c : cases) {
    // Leaving out the URL makes the call come from the application's own page, so the rows get
    // past the capability check and fail on their arguments.
    auto a = app_->call(c.cmd, fw::Json::parse(c.args));
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(a.error(), c.error) << c.cmd << " " << c.args;
  }
}

TEST_F(Dispatch, BytesPayloadFailsOnTheFirstArgument) {
  // A byte vector is sent as a bytes payload, which has no keys to look up, so the first declared
  // parameter is the one named in the error.
  auto a = app_->call("term_write", std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(a.error(),
            "invalid args `id` for command `term_write`: command term_write expected a value for key id but the IPC "
            "call used a bytes payload");
}

TEST_F(Dispatch, OptionalArgumentsReadAbsentOrNullAsNone) {
  // Extra members are ignored; an optional key that is absent or null reads as none.
  auto a = app_->call("test_echo", fw::Json::parse(R"({"extra":[1],"s":"x","n":null})"));
  ASSERT_TRUE(a.ok) << a.value.dump();
  // n was sent as null and any was not sent at all, yet both arrive as null: a body cannot tell
  // the two apart.
  EXPECT_EQ(a.value, fw::Json::parse(R"({"s":"x","n":null,"any":null})"));

  a = app_->call("test_echo", fw::Json::parse(R"({"s":"y","n":7,"any":{"k":[true]}})"));
  ASSERT_TRUE(a.ok);
  // The Any parameter passes nested values through as they came.
  EXPECT_EQ(a.value, fw::Json::parse(R"({"s":"y","n":7,"any":{"k":[true]}})"));
}

TEST_F(Dispatch, NamesMatchExactly) {
  // Covers other case, a trailing space, a cut-off name and the empty name. For the last one the
  // expected text has two spaces in a row, since nothing stands between "Command " and " not
  // found".
  for (const char* name : {"Term_write", "TERM_WRITE", "term_write ", "term_writ", ""}) {
    auto a = app_->call(name, fw::Json::parse(R"({"id":"x","data":""})"));
    EXPECT_EQ(a.error(), std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatch, TheCapabilityCheckComesBeforeTheArguments) {
  // A page that is not the application's own is refused before anything of
  // the call is read; so is a view whose URL cannot be read.
  auto missing = app_->call("term_write", fw::Json::parse(R"({"ID":"x","data":""})"), std::string(kEvil));
  // The misspelled key would be an argument error on its own, as the last call of this test shows.
  // Getting the ACL text instead proves which check runs first.
  EXPECT_EQ(missing.error(), "Command term_write not allowed by ACL");

  auto complete = app_->call("term_write", fw::Json::parse(R"({"id":"x","data":""})"), std::string(kEvil));
  EXPECT_EQ(complete.error(), "Command term_write not allowed by ACL");

  // An explicit nullopt means the view's URL could not be read. It is not the same as leaving the
  // parameter out, which stands for the own page.
  auto no_url = app_->call("term_write", fw::Json::parse(R"({"id":"x","data":""})"), std::nullopt);
  EXPECT_EQ(no_url.error(), "Command term_write not allowed by ACL");

  auto own = app_->call("term_write", fw::Json::parse(R"({"ID":"x","data":""})"));
  EXPECT_EQ(own.error(), "invalid args `id` for command `term_write`: command term_write missing required key id");
}

TEST_F(Dispatch, BodyFailureTextPassesThroughUnchanged) {
  auto a = app_->call("test_fail_blocking", fw::Json::object());
  // The text is not wrapped in the command's name, so callers can rely on the code in front of the
  // bar.
  EXPECT_EQ(a.error(), "E_FAILED|nope");
}

// ---- panics inside bodies reach the crash hook --------------------------------

std::mutex g_log_mu;
std::vector<std::string> g_log;

// Keeps only error lines of the crash guard, so that unrelated logging cannot upset the tests that
// expect exactly one line. The text is copied into a string because the view need not outlive the
// call.
void capture(zlog::Level level, std::string_view target, std::string_view msg) {
  if (target != crash_guard::kTarget || level != zlog::Level::Error) return;
  std::lock_guard lk(g_log_mu);
  g_log.emplace_back(msg);
}

class DispatchPanics : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    // The recorder has to be set before install_panic_hook, which picks it up as the previous
    // hook. The tests then expect both a log line and an entry in previous_, proving that the
    // chain is kept.
    fw::set_panic_hook([this](const fw::PanicInfo& p) {
      std::lock_guard lk(g_log_mu);
      previous_.push_back(p);
    });
    crash_guard::install_panic_hook();
    zlog::Settings s;
    s.to_stdout = false;
    zlog::install(s);
    zlog::set_test_sink(&capture);
    std::lock_guard lk(g_log_mu);
    // g_log is global and outlives a test, while previous_ is new with each fixture, so only g_log
    // needs emptying.
    g_log.clear();
  }
  void TearDown() override {
    zlog::set_test_sink(nullptr);
    zlog::uninstall();
    // The hook captured this fixture, so it must be gone before the fixture is destroyed; a later
    // panic would otherwise write into a dead vector.
    fw::set_panic_hook(nullptr);
  }
  std::vector<fw::PanicInfo> previous_;
};

TEST_F(DispatchPanics, TaskBodyThatThrowsAnswersAnErrorAndIsLogged) {
  auto a = app_->call("test_throw_task", fw::Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "command test_throw_task panicked");

  std::lock_guard lk(g_log_mu);
  // An assertion rather than an expectation, because the lines below index the first element.
  ASSERT_EQ(g_log.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // line begins with this text, including the worker thread's name.
  EXPECT_EQ(g_log[0].rfind("panic thread=zk-task at ", 0), 0u) << g_log[0];
  EXPECT_NE(g_log[0].find(": worker fell over"), std::string::npos) << g_log[0];
  ASSERT_EQ(previous_.size(), 1u);
  EXPECT_EQ(previous_[0].message, "worker fell over");
}

TEST_F(DispatchPanics, SyncBodyPanicKeepsTheCallerGoing) {
  auto a = app_->call("test_throw_sync", fw::Json::object());
  EXPECT_EQ(a.error(), "command test_throw_sync panicked");
  std::lock_guard lk(g_log_mu);
  ASSERT_EQ(previous_.size(), 1u);
  // fw::panic records where it was called, which is the probe body in this source file.
  EXPECT_NE(previous_[0].file.find("dispatch_test.cpp"), std::string::npos);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find("dispatch_test.cpp:"), std::string::npos);
  EXPECT_NE(g_log[0].find(": invariant broken"), std::string::npos);
}

}  // namespace
