// The speech command through the zebk-ipc harness, with a scripted stand-in
// of the text-to-speech service and the key in the keyring's file store.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "dots/dot_voice.h"
#include "platform/keychain.h"
#include "terminal/session_base64.h"
#include "testing/http_fake.h"
#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using zk_test::IpcClient;
using zk_test::TempHome;
using namespace std::chrono_literals;

// 2026-12-13 06:00:00 UTC, budget day 20800 (15:00 UTC turns it).
constexpr uint64_t kMorning = 1'797'141'600;
// The shift of 9 hours (32,400 s) makes the day turn at 15:00 UTC: 1,797,174,000 / 86,400 is
// 20,800.6, cut to 20,800.
constexpr uint64_t kToday = (kMorning + 32'400) / 86'400;

// A missing file reads as an empty string, so a comparison with used() fails instead of throwing.
std::string slurp(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each syllable is one character of three bytes. 60 of them are 180 bytes, which tells a limit on
// characters from one on bytes.
std::string hangul(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xed\x95\x9c";
  return s;
}

// Runs the real process against a scripted service in a temporary home. Members are destroyed in
// reverse order, so the process goes first, then the service, and the home folder they use last;
// keep them declared in this order.
class DotSpeak : public ::testing::Test {
 protected:
  // The order counts: the service must exist before start() passes on its address, and its script
  // and the key are ready before the first request. When the binary is absent the skip leaves both
  // optionals empty, and the test body does not run.
  void SetUp() override {
    if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
    server.emplace(home.dir() / "fake");
    // Usage readings pass unless a test says otherwise; audio is 1,000 bytes.
    audio(json::array({{{"size", 1000}}}));
    store_key("key-1");
    start();
  }
  // Starts, or starts again, the process. Without a session bus address the key comes from the
  // file store. A test that passes its own address must also clear the unset list, which would
  // otherwise name the same variable. The clock hook is set after each start because it lives in
  // the process.
  void start(std::map<std::string, std::string> extra = {}) {
    IpcClient::Options o;
    o.set_env = {{"ZK_TEST_TTS_ORIGIN", server->origin(false)}};
    for (auto& [k, v] : extra) o.set_env[k] = v;
    o.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
    if (extra.count("DBUS_SESSION_BUS_ADDRESS")) o.unset_env.clear();
    ipc.emplace(o);
    hooks({{"nowSecs", kMorning}});
  }
  // The answers for every request: usage requests get `usage`, syntheses the
  // script given. The stand-in answers in request order, so tests script one
  // list holding both when both are asked.
  void audio(const json& answers) { server->script(answers); }
  // Writes the key where the file store looks for it, readable by its owner only. The line feed at
  // the end is not part of the key the service is sent.
  void store_key(const std::string& key) {
    auto dir = platform::keychain::credentials_dir();
    fsys::create_directories(*dir);
    fsys::path f = *dir / platform::keychain::credential_file_name("elevenlabs-api", "zebworks");
    std::ofstream(f) << key << "\n";
    fsys::permissions(f, fsys::perms::owner_read | fsys::perms::owner_write);
  }
  void hooks(const json& args) {
    auto a = ipc->call("zk_test_dot_voice", args);
    ASSERT_TRUE(a.contains("ok")) << a.dump();
  }
  // "ok:<decoded audio size>" or the error code.
  std::string speak(const std::string& panel, const std::string& text) {
    return outcome(ipc->call("dot_speak", {{"panelId", panel}, {"text", text}}));
  }
  // Reports the size after decoding, so tests can compare it with the size they scripted.
  static std::string outcome(const zk_test::Json& a) {
    if (a.contains("err")) return a["err"].get<std::string>();
    auto bytes = terminal::base64_decode(a["ok"].get<std::string>());
    return bytes ? "ok:" + std::to_string(bytes->size()) : "bad base64";
  }
  size_t posts() const {
    size_t n = 0;
    for (const auto& r : server->requests()) n += r.method == "POST";
    return n;
  }
  size_t gets() const {
    size_t n = 0;
    for (const auto& r : server->requests()) n += r.method == "GET";
    return n;
  }
  fsys::path cache() const { return home.data_dir() / "dot-voice-cache"; }
  // Counts every entry of the folder, whatever its extension, links included. A folder that does
  // not exist yet counts as 0.
  size_t cache_files() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fsys::directory_iterator(cache(), ec); !ec && it != fsys::directory_iterator(); ++it) ++n;
    return n;
  }
  fsys::path usage_file() const { return home.data_dir() / "dot-voice-usage.json"; }
  std::string usage() const { return slurp(usage_file()); }
  // Replaces the file under the running process; the tests rely on the next synthesis going by the
  // new figures.
  void set_usage(uint64_t day, uint64_t chars) {
    home.write_data("dot-voice-usage.json",
                    "{\"day\":" + std::to_string(day) + ",\"chars\":" + std::to_string(chars) + "}");
  }
  // The exact text expected in the file, so a change in key order or spacing fails the tests too.
  std::string used(uint64_t chars) const {
    return "{\"day\":" + std::to_string(kToday) + ",\"chars\":" + std::to_string(chars) + "}";
  }
  // Waits until the stand-in has seen `n` syntheses (it records a request
  // before it answers).
  void wait_posts(size_t n) {
    // Up to 3,000 waits of 10 ms, about 30 seconds. A test uses this to know that a synthesis is
    // under way before it tries something beside it.
    for (int i = 0; i < 3000 && posts() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(posts(), n);
  }

  TempHome home;
  std::optional<http_fake::Server> server;
  std::optional<IpcClient> ipc;
};

TEST_F(DotSpeak, ARepeatedLineComesFromTheCacheFree) {
  EXPECT_EQ(speak("p1", "hello there"), "ok:1000");
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(usage(), used(11));
  // No voice was set for the panel, so its automatic voice and the text together give the file
  // name.
  const std::string name = dot_voice::cache_file_name(dot_voice::VOICES[dot_voice::automatic_index("p1")].id,
                                                      "hello there");
  struct stat st {};
  ASSERT_EQ(::stat((cache() / name).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  // Blank and control variants share the file; the hit changes nothing.
  for (std::string same : {"  hello   there ", "hello\tthere", "hello\xc2\xa0there\x07", "\xe3\x80\x80hello there"})
    EXPECT_EQ(speak("p1", same), "ok:1000") << same;
  // Four more calls with other blanks and control characters, and still one synthesis; the charge
  // stays at the 11 characters of the first.
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(usage(), used(11));
  struct stat after {};
  ASSERT_EQ(::stat((cache() / name).c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec) << "a hit leaves the file's time alone";
  EXPECT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
}

TEST_F(DotSpeak, TextRulesComeBeforeAnythingElse) {
  struct Case {
    std::string panel, text, want;
  } cases[] = {
      {"p", "\x01\x02 \t\x7f", "empty_text"},
      {"p", "", "empty_text"},
      {"p", hangul(61), "text_too_long"},
      {"p", std::string(61, 'a'), "text_too_long"},
      {" ", "hi", "invalid_panel"},
      {"a\tb", "hi", "invalid_panel"},
  };
  // None of these may reach the service, charge the budget or write a file; the request count
  // below covers all six.
  for (const auto& c : cases) EXPECT_EQ(speak(c.panel, c.text), c.want) << c.text;
  EXPECT_EQ(speak("p", hangul(60)), "ok:1000");
  EXPECT_EQ(server->requests().size(), 2u) << "one usage reading and one synthesis";
  // 60 syllables are charged as 60, not as their 180 bytes.
  EXPECT_EQ(usage(), used(60));
  auto other = ipc->call("dot_speak", {{"panelId", "p"}, {"text", "hi"}}, std::string("https://evil.example/"));
  EXPECT_TRUE(other.contains("err")) << "a page that is not the application's own is refused";
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(DotSpeak, EachVoiceHasItsOwnFile) {
  ASSERT_TRUE(ipc->call("dot_voice_set", {{"panelId", "p1"}, {"voiceId", "AW5wrnG1jVizOYY7R1Oo"}}).contains("ok"));
  ASSERT_TRUE(ipc->call("dot_voice_set", {{"panelId", "p2"}, {"voiceId", "s07IwTCOrCDCaETjUVjx"}}).contains("ok"));
  EXPECT_EQ(speak("p1", "same words"), "ok:1000");
  EXPECT_EQ(speak("p2", "same words"), "ok:1000");
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(cache_files(), 2u);
  EXPECT_TRUE(fsys::exists(cache() / dot_voice::cache_file_name("AW5wrnG1jVizOYY7R1Oo", "same words")));
  EXPECT_TRUE(fsys::exists(cache() / dot_voice::cache_file_name("s07IwTCOrCDCaETjUVjx", "same words")));
  auto seen = server->requests();
  // The voice is part of the request path, and the last request was made for p2.
  EXPECT_EQ(seen.back().path, "/v1/text-to-speech/s07IwTCOrCDCaETjUVjx?output_format=mp3_44100_128");
  // A new voice for a panel is a new line to synthesise.
  ASSERT_TRUE(ipc->call("dot_voice_set", {{"panelId", "p1"}, {"voiceId", "jB1Cifc2UQbq1gR3wnb0"}}).contains("ok"));
  EXPECT_EQ(speak("p1", "same words"), "ok:1000");
  EXPECT_EQ(posts(), 3u);
  // The files of both earlier voices stay; changing the voice only adds one.
  EXPECT_EQ(cache_files(), 3u);
}

TEST_F(DotSpeak, OneSynthesisAtATimeWhileHitsStillAnswer) {
  // Puts the line into the cache and gets the usage reading out of the way, so the delayed answer
  // below goes to the synthesis and not to a usage request.
  EXPECT_EQ(speak("p", "cached line"), "ok:1000");
  // The next synthesis is held for a while by the stand-in.
  audio(json::array({{{"size", 500}, {"delay_ms", 3000}}}));
  auto slow = ipc->send("dot_speak", {{"panelId", "p"}, {"text", "slow line"}});
  // The second synthesis has now reached the service and holds the permit for the 3 seconds of its
  // delay.
  wait_posts(2);
  EXPECT_EQ(speak("p", "cached line"), "ok:1000") << "a hit needs no permit";
  EXPECT_EQ(speak("p", "third line"), "busy");
  EXPECT_EQ(outcome(ipc->wait_answer(slow)), "ok:500");
  // The refused "third line" was neither sent nor charged: only the 11 characters of "cached line"
  // and the 9 of "slow line" count.
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(usage(), used(11 + 9));
  // The permit is free again.
  EXPECT_EQ(speak("p", "third line"), "ok:500");
}

TEST_F(DotSpeak, TheDailyBudget) {
  const std::string twenty(20, 'x');
  // 1,490 + 20 would be 1,510, past the budget of 1,500; further down 1,480 + 20 meets it exactly
  // and is allowed.
  set_usage(kToday, 1490);
  EXPECT_EQ(speak("p", twenty), "daily_cap");
  EXPECT_EQ(usage(), used(1490));
  EXPECT_EQ(posts(), 0u);
  set_usage(kToday, 1480);
  EXPECT_EQ(speak("p", twenty), "ok:1000");
  EXPECT_EQ(usage(), used(1500));
  // Yesterday's full budget does not count after 15:00 UTC.
  set_usage(kToday - 1, 1500);
  // Each step uses a new text, since a cached line would be answered without touching the budget.
  EXPECT_EQ(speak("p", std::string(20, 'y')), "ok:1000");
  EXPECT_EQ(usage(), used(20));
  // 14:59:59 UTC still belongs to the day before 15:00 turns it.
  hooks({{"nowSecs", kMorning + 9 * 3600 - 1}});
  EXPECT_EQ(speak("p", std::string(5, 'z')), "ok:1000");
  // One second before the turn the 5 characters still go on top of the 20.
  EXPECT_EQ(usage(), used(25));
  hooks({{"nowSecs", kMorning + 9 * 3600}});
  EXPECT_EQ(speak("p", std::string(6, 'z')), "ok:1000");
  // At 15:00:00 the day number goes up by one and the count starts again, with only the 6 new
  // characters in it.
  EXPECT_EQ(usage(), "{\"day\":" + std::to_string(kToday + 1) + ",\"chars\":6}");
  // An unreadable usage file charges nothing.
  home.write_data("dot-voice-usage.json", "{\"day\":1}");
  // The file parses as JSON but lacks the count. The request is refused rather than taken as a
  // budget of 0 used.
  EXPECT_EQ(speak("p", "another"), "storage_invalid");
}

TEST_F(DotSpeak, RefusalsAreRefundedButBrokenExchangesAreNot) {
  set_usage(kToday, 100);
  // The first request of the process is the usage reading.
  audio(json::array({{{"body", R"({"character_limit":100000,"character_count":0})"}}, {{"status", 401}}}));
  EXPECT_EQ(speak("p", "refused"), "http_401");
  // The service answered with a refusal, so the 7 characters of "refused" are not kept on the
  // bill.
  EXPECT_EQ(usage(), used(100));
  // The answer stops after 10 bytes for 15 seconds. One entry is enough, as the usage reading from
  // before is still held.
  audio(json::array({{{"size", 1000}, {"stall_after", 10}, {"stall_ms", 15'000}}}));
  EXPECT_EQ(speak("p", "broken"), "network");
  // The 6 characters of "broken" stay charged, because audio had begun to arrive; the partial
  // audio is not cached.
  EXPECT_EQ(usage(), used(106));
  EXPECT_EQ(cache_files(), 0u);
}

TEST_F(DotSpeak, ThePlanCheck) {
  const json plenty = {{"size", 1000}};
  auto reading = [](uint64_t limit, uint64_t count) {
    return json{{"body", "{\"character_limit\":" + std::to_string(limit) + ",\"character_count\":" +
                             std::to_string(count) + "}"}};
  };
  // A quarter of the limit must be left. Of 10,000, 7,600 used leaves 2,400 and is too low, while
  // 7,500 leaves exactly 2,500 and passes. A limit of 0 and a count above the limit are low as
  // well; the latter would wrap round in a plain unsigned subtraction. A reading that fails does
  // not block speech.
  struct Case {
    json usage_answer;
    std::string want;
  } cases[] = {
      {reading(10'000, 7'600), "plan_low"},
      {reading(10'000, 7'500), "ok:1000"},
      {reading(0, 0), "plan_low"},
      {reading(10'000, 20'000), "plan_low"},
      {{{"status", 500}}, "ok:1000"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Drops the held reading, so that each case asks for its own. The number in the text keeps the
    // cache from answering instead.
    hooks({{"forget", true}});
    audio(json::array({c.usage_answer, plenty}));
    EXPECT_EQ(speak("p", "plan case " + std::to_string(i++)), c.want) << c.usage_answer.dump();
  }
  // A reading is kept for 600 s, a failed one too: no second usage request.
  hooks({{"forget", true}});
  audio(json::array({{{"status", 500}}, plenty}));
  server->clear_requests();
  EXPECT_EQ(speak("p", "a"), "ok:1000");
  EXPECT_EQ(speak("p", "b"), "ok:1000");
  EXPECT_EQ(gets(), 1u);
  // Moves the monotonic clock by exactly 600 s, at which the held reading is already too old. The
  // new one leaves 1,000 of 10,000.
  hooks({{"advanceMonoMs", 600'000}});
  audio(json::array({reading(10'000, 9'000), plenty}));
  EXPECT_EQ(speak("p", "c"), "plan_low");
  EXPECT_EQ(gets(), 2u);
}

TEST_F(DotSpeak, ASynthesisCountsAgainstTheHeldReading) {
  hooks({{"forget", true}});
  // The quarter to keep is 2,500, so 7,500 is the highest count that passes. The check looks at
  // what is used before the new line: "one more" is allowed at 7,500 and its 8 characters bring
  // the count to 7,508.
  audio(json::array({{{"body", R"({"character_limit":10000,"character_count":7460})"}}, {{"size", 1000}}}));
  server->clear_requests();
  EXPECT_EQ(speak("p", std::string(40, 'f')), "ok:1000");  // 7,500 used afterwards
  EXPECT_EQ(speak("p", "one more"), "ok:1000");            // 7,500 leaves exactly a quarter
  EXPECT_EQ(speak("p", "and another"), "plan_low");        // 7,508 does not
  EXPECT_EQ(gets(), 1u) << "the held reading was updated, not asked again";
}

TEST_F(DotSpeak, NoKeyUntilOneIsStored) {
  fsys::remove_all(*platform::keychain::credentials_dir());
  EXPECT_EQ(speak("p", "hi"), "no_key");
  EXPECT_EQ(speak("p", "hi"), "no_key");
  // Without a key nothing is sent, not even the usage request, and no usage file is made.
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(fsys::exists(usage_file()));
  store_key("  key-late\t");
  // The same process finds the key now, so the earlier failure was not remembered. The blanks and
  // the tab around it are gone from the header.
  EXPECT_EQ(speak("p", "hi"), "ok:1000");
  auto seen = server->requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().header("xi-api-key").value_or(""), "key-late");
}

TEST_F(DotSpeak, PruningRemovesTheOldestFilesDownToTheLimit) {
  fsys::create_directories(cache());
  const std::string mib(1'048'576, 'm');
  // 40 files of 1 MiB, file k older than file k+1; then a 41st arrives.
  for (int k = 0; k < 40; ++k) {
    fsys::path f = cache() / ("old" + std::to_string(100 + k) + ".mp3");
    std::ofstream(f, std::ios::binary) << mib;
    // Sets the times by hand, one second apart; files written this quickly might otherwise not
    // differ clearly in age.
    struct timespec times[2] = {{1'000'000 + k, 0}, {1'000'000 + k, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  }
  // Neither counted nor removed: another extension, a link.
  std::ofstream(cache() / "notes.txt") << mib;
  fsys::create_symlink(cache() / "old100.mp3", cache() / "link.mp3");
  audio(json::array({{{"size", 1'048'576}}}));
  EXPECT_EQ(speak("p", "the forty-first"), "ok:1048576");
  EXPECT_FALSE(fsys::exists(cache() / "old100.mp3"));
  // Removing one file made enough room. Had the 1 MiB of notes.txt been counted, a second file
  // would have had to go.
  EXPECT_TRUE(fsys::exists(cache() / "old101.mp3"));
  EXPECT_TRUE(fsys::exists(cache() / "notes.txt"));
  // The link pointed at the file just removed, so exists(), which follows links, would say no;
  // is_symlink looks at the link itself.
  EXPECT_TRUE(fsys::is_symlink(cache() / "link.mp3"));
  // 40 old files, the new one, the text file and the link, less the one removed: 42.
  EXPECT_EQ(cache_files(), 40u + 1u + 2u - 1u);
}

TEST_F(DotSpeak, EmptyAndOversizedCacheFilesAreMissesAndGetReplaced) {
  const std::string voice = dot_voice::VOICES[dot_voice::automatic_index("p")].id;
  fsys::create_directories(cache());
  // 2,097,153 bytes is one more than 2 MiB. Both files are put in place under the name the line
  // would have, so only their size makes them misses.
  for (auto [text, size] : {std::pair<std::string, size_t>{"empty one", 0}, {"huge one", 2'097'153}}) {
    fsys::path f = cache() / dot_voice::cache_file_name(voice, text);
    std::ofstream(f, std::ios::binary) << std::string(size, 'q');
    EXPECT_EQ(speak("p", text), "ok:1000") << text;
    EXPECT_EQ(fsys::file_size(f), 1000u) << text;
  }
  EXPECT_EQ(posts(), 2u);
}

TEST_F(DotSpeak, ACacheThatCannotBeWrittenStillAnswersTheAudioAndChargesOnce) {
  hooks({{"cacheWriteFails", true}});
  EXPECT_EQ(speak("p", "paid line"), "ok:1000");
  EXPECT_EQ(usage(), used(9));
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(cache_files(), 0u);
  hooks({{"cacheWriteFails", false}});
  EXPECT_EQ(speak("p", "paid line"), "ok:1000");
  // 9 characters for each of the two syntheses, since the first left no file to answer from.
  EXPECT_EQ(usage(), used(18)) << "not cached, so heard again at a price";
  EXPECT_EQ(cache_files(), 1u);
}

TEST_F(DotSpeak, AKeyringThatNeverAnswersGivesNoKeyAndFreesThePermit) {
  // A "session bus" that takes connections and never says a word.
  int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bus, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (home.dir() / "bus").string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections to a listening socket up to the backlog even though accept is
  // never called, so the client connects and then waits for a reply that does not come.
  ASSERT_EQ(::listen(bus, 16), 0);
  // The bus address is passed through the environment, so the process has to be started anew to
  // get it.
  ipc.reset();
  start({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path}});
  // Shortens the wait for the keyring to half a second.
  hooks({{"keyDeadlineMs", 500}});
  const std::string first = speak("p", "stuck");
  ::close(bus);
  fsys::remove(path);
  // A build that does not ask the bus reads the key from the file store and speaks at once, so
  // there is nothing to test.
  if (first == "ok:1000") GTEST_SKIP() << "built without the Secret Service store";
  EXPECT_EQ(first, "no_key");
  // The missing key ended the request before any synthesis was sent.
  EXPECT_EQ(posts(), 0u);
  // The bus is gone: the file store answers and the permit was given back.
  EXPECT_EQ(speak("p", "stuck"), "ok:1000");
}

}  // namespace
