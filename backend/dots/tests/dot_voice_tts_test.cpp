// The text-to-speech client against a scripted loopback stand-in of the
// service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "dots/dot_voice.h"
#include "testing/http_fake.h"

namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

// Each test gets its own server and scratch directory, and the client finds the server through an
// environment variable. That variable belongs to the whole process, so tests in this binary must
// not run in parallel threads.
class DotVoiceTts : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char t[] = "/tmp/zk.XXXXXX";
    dir = ::mkdtemp(t);
    server.emplace(dir / "fake");
    ::setenv("ZK_TEST_TTS_ORIGIN", server->origin(false).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZK_TEST_TTS_ORIGIN");
    // The server goes before the directory is deleted, since it was given a path inside it.
    server.reset();
    fsys::remove_all(dir);
  }
  // Runs one synthesis against the scripted answers and returns "ok:" with the byte count, or the
  // error code. Clearing the recorded requests first lets a caller count those of this run alone.
  std::string synth_code(const json& answers) {
    server->script(answers);
    server->clear_requests();
    auto r = dot_voice::synthesize("key-1", "AW5wrnG1jVizOYY7R1Oo", "hello");
    return r ? "ok:" + std::to_string(r->size()) : r.error();
  }
  fsys::path dir;
  std::optional<http_fake::Server> server;
};

TEST_F(DotVoiceTts, TheSynthesisRequestCarriesTheKeyAndTheExactBody) {
  server->script(json::array({{{"body", "ID3audio"}}}));
  // Hangul followed by Latin letters, so the body below must say "ko".
  auto r = dot_voice::synthesize("key-1", "AW5wrnG1jVizOYY7R1Oo", "\xec\x95\x88\xeb\x85\x95 hi");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "ID3audio");
  auto seen = server->requests();
  // A successful first answer must not lead to a second request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/text-to-speech/AW5wrnG1jVizOYY7R1Oo?output_format=mp3_44100_128");
  EXPECT_EQ(seen[0].header("xi-api-key").value_or(""), "key-1");
  EXPECT_EQ(seen[0].header("content-type").value_or(""), "application/json");
  EXPECT_EQ(seen[0].body,
            "{\"language_code\":\"ko\",\"model_id\":\"eleven_v4\",\"text\":\"\xec\x95\x88\xeb\x85\x95 hi\","
            "\"voice_settings\":{\"similarity_boost\":0.8,\"stability\":0.5}}");
}

// A 409 is tried once more, and a second 409 is final. Other error statuses and redirects end the
// call at once.
TEST_F(DotVoiceTts, StatusesSizesAndTheOneRetry) {
  const json audio = {{"size", 1000}};
  struct Case {
    const char* name;
    json answers;
    std::string want;
    size_t requests;
  } cases[] = {
      {"409 then 200", json::array({{{"status", 409}}, audio}), "ok:1000", 2},
      {"409 twice", json::array({{{"status", 409}}, {{"status", 409}}, audio}), "http_409", 2},
      {"500", json::array({{{"status", 500}}, audio}), "http_500", 1},
      {"302 not followed", json::array({{{"status", 302}, {"headers", {{"Location", "/v1/other"}}}}, audio}),
       "http_302", 1},
      {"announced past the cap", json::array({{{"size", 10}, {"length", 2'097'153}, {"stall_ms", 30'000}}}),
       "response_large", 1},
      {"unannounced past the cap", json::array({{{"size", 2'097'153}, {"chunked", true}}}), "response_large", 1},
      {"exactly the cap", json::array({{{"size", 2'097'152}}}), "ok:2097152", 1},
      {"empty audio", json::array({{{"size", 0}}}), "response_invalid", 1},
  };
  // Several rows script a good answer after the failure. A retry too many would consume it and
  // turn the result into "ok:1000", and the request count would show it too. The cap is 2 MiB,
  // 2097152 bytes, and that exact size passes. In the announced row 10 bytes come before a
  // 30-second stall, so the refusal has to rest on the announced length; waiting for the body
  // would end as "network".
  for (const auto& c : cases) {
    EXPECT_EQ(synth_code(c.answers), c.want) << c.name;
    EXPECT_EQ(server->requests().size(), c.requests) << c.name;
  }
}

TEST_F(DotVoiceTts, ABodyThatStallsPastTenSecondsIsANetworkFailure) {
  // 100 of 1000 bytes arrive before a pause of 15 seconds, longer than the client waits. The
  // partial audio is dropped and not returned as a success.
  EXPECT_EQ(synth_code(json::array({{{"size", 1000}, {"stall_after", 100}, {"stall_ms", 15'000}}})), "network");
}

TEST_F(DotVoiceTts, NothingListeningIsANetworkFailure) {
  ::setenv("ZK_TEST_TTS_ORIGIN", "http://127.0.0.1:1", 1);
  // Both calls report the refused connection with the same code as a stalled body. The changed
  // origin does not leak into later tests, because TearDown unsets it.
  auto r = dot_voice::synthesize("k", "v", "t");
  EXPECT_EQ(r ? "ok" : r.error(), "network");
  auto s = dot_voice::fetch_subscription("k");
  EXPECT_EQ(s ? "ok" : s.error(), "network");
}

// A success is written as limit/count. Field order and extra fields do not matter, but both
// numbers must be present, whole and not negative. The last row is one byte over 64 KiB, far below
// the audio cap, so this reply has a smaller limit of its own.
TEST_F(DotVoiceTts, TheUsageReply) {
  struct Case {
    json answer;
    std::string want;
  } cases[] = {
      {{{"body", R"({"character_limit":10000,"character_count":7600})"}}, "10000/7600"},
      {{{"body", R"({"tier":"pro","character_count":1,"character_limit":2,"x":{}})"}}, "2/1"},
      {{{"body", R"({"character_limit":10000})"}}, "response_invalid"},
      {{{"body", R"({"character_limit":-1,"character_count":0})"}}, "response_invalid"},
      {{{"body", R"({"character_limit":1.5,"character_count":0})"}}, "response_invalid"},
      {{{"body", "not json"}}, "response_invalid"},
      {{{"status", 401}}, "http_401"},
      {{{"size", 65'537}}, "response_large"},
  };
  for (const auto& c : cases) {
    server->script(json::array({c.answer}));
    // Clearing per row makes the later expectation of exactly one request hold for that row alone.
    server->clear_requests();
    auto s = dot_voice::fetch_subscription("key-2");
    EXPECT_EQ(s ? std::to_string(s->character_limit) + "/" + std::to_string(s->character_count) : s.error(), c.want)
        << c.answer.dump();
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/v1/user/subscription");
    EXPECT_EQ(seen[0].header("xi-api-key").value_or(""), "key-2");
  }
}

TEST_F(DotVoiceTts, AKeyThatCannotBeAHeaderIsNoKeyAndSendsNothing) {
  server->clear_requests();
  auto r = dot_voice::synthesize("bad\nkey", "v", "t");
  EXPECT_EQ(r ? "ok" : r.error(), "no_key");
  // The key is checked before anything is sent, so the server sees no request at all.
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
