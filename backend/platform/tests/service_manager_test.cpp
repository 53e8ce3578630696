#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "framework/fs.h"

namespace fs = std::filesystem;
namespace sm = service_manager;

namespace {

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

sm::Job job_in(const std::string& home) {
  return sm::Job{"com.zebkorvane.test", {"/usr/bin/env", "python3", home + "/a&b<c>.py"}, home,
                 "/usr/bin:/bin", home + "/logs/job.log"};
}

}  // namespace

TEST(ServiceManagerText, PropertyListIsTheSeventeenLineForm) {
  sm::Job job = job_in("/Users/a \"q\" & 'b'");
  std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key><string>com.zebkorvane.test</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array><string>/usr/bin/env</string><string>python3</string><string>/Users/a &quot;q&quot; &amp; "
      "'b'/a&amp;b&lt;c&gt;.py</string></array>\n"
      "  <key>EnvironmentVariables</key>\n"
      "  <dict><key>HOME</key><string>/Users/a &quot;q&quot; &amp; 'b'</string><key>PATH</key><string>/usr/bin:/bin"
      "</string></dict>\n"
      "  <key>WorkingDirectory</key><string>/Users/a &quot;q&quot; &amp; 'b'</string>\n"
      "  <key>RunAtLoad</key><true/>\n"
      "  <key>KeepAlive</key><true/>\n"
      "  <key>ThrottleInterval</key><integer>10</integer>\n"
      "  <key>StandardOutPath</key><string>/Users/a &quot;q&quot; &amp; 'b'/logs/job.log</string>\n"
      "  <key>StandardErrorPath</key><string>/Users/a &quot;q&quot; &amp; 'b'/logs/job.log</string>\n"
      "</dict>\n"
      "</plist>\n";
  EXPECT_EQ(sm::render(sm::Form::Launchd, job), want);
  EXPECT_EQ(sm::xml_escape("&lt;\"'"), "&amp;lt;&quot;'");
  // Bytes that are not UTF-8 become U+FFFD.
  job.home = "/h\xff";
  EXPECT_NE(sm::render(sm::Form::Launchd, job).find("/h\xef\xbf\xbd</string>"), std::string::npos);
}

TEST(ServiceManagerText, UnitRestartsAlwaysAndAppendsToTheLog) {
  std::string unit = sm::render(sm::Form::Systemd, job_in("/home/a%b"));
  for (const char* line : {"Restart=always\n", "RestartSec=10\n", "StandardOutput=append:/home/a%b/logs/job.log\n",
                           "Environment=\"HOME=/home/a%%b\" \"PATH=/usr/bin:/bin\"\n",
                           "ExecStart=\"/usr/bin/env\" \"python3\" \"/home/a%%b/a&b<c>.py\"\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  EXPECT_EQ(sm::definition_path(sm::Form::Systemd, "/h", "x"), fs::path("/h/.config/systemd/user/x.service"));
  EXPECT_EQ(sm::definition_path(sm::Form::Launchd, "/h", "x"), fs::path("/h/Library/LaunchAgents/x.plist"));
}

class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zk.XXXXXX";
    home_ = ::mkdtemp(tmpl);
    sm::testing::set_form(sm::Form::Keeper);
    // A job that notes its pid and waits to be stopped.
    std::ofstream(home_ + "/job.sh") << "echo $$ >>" << home_ << "/pids\nexec sleep 600\n";
    job_ = {"com.zebkorvane.keepertest", {"/bin/sh", home_ + "/job.sh"}, home_, "/usr/bin:/bin",
            home_ + "/logs/job.log"};
    def_ = sm::definition_path(sm::Form::Keeper, home_, job_.label);
    fs::create_directories(def_.parent_path());
    ASSERT_TRUE(fw::atomic_write(def_, sm::render(sm::Form::Keeper, job_), 0700).ok());
  }
  void TearDown() override {
    sm::bootout(home_, job_.label);
    wait_for([&] { return !sm::loaded(home_, job_.label); });
    for (auto& pid : pids()) ::kill(pid, SIGKILL);
    fs::remove_all(home_);
  }
  std::vector<pid_t> pids() {
    std::vector<pid_t> out;
    std::ifstream f(home_ + "/pids");
    long p;
    while (f >> p) out.push_back(static_cast<pid_t>(p));
    return out;
  }
  std::string home_;
  sm::Job job_;
  fs::path def_;
};

TEST_F(KeeperTest, BootstrapKickstartListBootout) {
  EXPECT_FALSE(sm::loaded(home_, job_.label));
  EXPECT_FALSE(sm::kickstart(home_, job_.label));
  ASSERT_TRUE(sm::bootstrap(home_, job_.label, def_));
  EXPECT_TRUE(sm::loaded(home_, job_.label));
  EXPECT_FALSE(sm::bootstrap(home_, job_.label, def_)) << "a second keeper must not start";
  ASSERT_TRUE(wait_for([&] { return pids().size() == 1; }));
  pid_t first = pids()[0];
  EXPECT_TRUE(wait_for([&] {
    return sm::list(home_).find(std::to_string(first) + "\t0\t" + job_.label + "\n") != std::string::npos;
  })) << sm::list(home_);
  EXPECT_EQ(sm::list(home_).rfind("PID\tStatus\tLabel\n", 0), 0u);

  // A kickstart restarts at once, without the pause between restarts.
  ASSERT_TRUE(sm::kickstart(home_, job_.label));
  ASSERT_TRUE(wait_for([&] { return pids().size() == 2; }, std::chrono::seconds(8)));
  EXPECT_NE(::kill(first, 0), 0);

  // A job that ends by itself comes back after the pause.
  ::kill(pids()[1], SIGKILL);
  ASSERT_TRUE(wait_for([&] { return pids().size() == 3; }));

  ASSERT_TRUE(sm::bootout(home_, job_.label));
  ASSERT_TRUE(wait_for([&] { return !sm::loaded(home_, job_.label); }));
  pid_t last = pids()[2];
  EXPECT_TRUE(wait_for([&] { return ::kill(last, 0) != 0; }));
  EXPECT_EQ(sm::list(home_), "PID\tStatus\tLabel\n");
  EXPECT_TRUE(fs::exists(home_ + "/logs"));
}
