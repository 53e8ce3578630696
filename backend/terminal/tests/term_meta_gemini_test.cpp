#include <gtest/gtest.h>

#include "fixtures/detect/fake_system.h"
#include "terminal/term_meta_gemini.h"

using namespace zk_test;

namespace {

const std::string kSession = "3a2b1c0d-9e8f-4a7b-8c6d-5e4f3a2b1c0d";

struct Gemini : FakeSystem {
  fs::path work = home / "proj";
  fs::path chats = home / ".gemini" / "tmp" / "0f9e8d7c" / "chats";
  std::optional<term_meta::ForegroundAgent> run(const std::vector<std::string>& argv, const std::string& name = "/usr/bin/node") {
    fs::create_directories(work);
    table = {};
    fs::remove_all(proc);
    process(10, 1, "/usr/bin/bash");
    process(20, 10, name, argv, {}, work.string());
    return detect(10);
  }
};

}  // namespace

TEST(Gemini, ResumeIds) {
  using V = std::vector<std::string>;
  struct Case {
    V argv;
    std::optional<std::string> id;
  } cases[] = {
      {{"node", "/usr/bin/gemini", "--resume", kSession}, kSession},
      {{"node", "/usr/bin/gemini", "-r", kSession, "--session-id", "3a2b1c0d-9e8f-4a7b-8c6d-000000000000"}, kSession},
      {{"node", "/usr/bin/gemini", "--session-id", kSession}, kSession},
      {{"node", "/usr/bin/gemini", "-r", "latest"}, std::nullopt},
      {{"node", "/usr/bin/gemini", "-r", "3a2b1c0d"}, std::nullopt},
      {{"node", "/usr/bin/gemini", "--resume"}, std::nullopt},
      {{"node", "/usr/bin/gemini", "--resume=" + kSession}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::gemini_resume_id(c.argv), c.id);
  EXPECT_TRUE(term_meta::argv_mentions_gemini({"node", "/x/bundle/gemini.js"}));
  EXPECT_FALSE(term_meta::argv_mentions_gemini({"node", "/x/gemini-helper.js"}));
}

TEST(Gemini, SessionConfirmedByAChatFile) {
  Gemini g;
  auto r = g.run({"node", "/usr/lib/node_modules/@google/gemini-cli/dist/gemini.js", "--resume", kSession});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, "gemini");
  EXPECT_EQ(r->cwd, g.work.string());
  EXPECT_FALSE(r->session_id.has_value());  // no chat file yet

  // A .jsonl chat whose first line names the session.
  write_file(g.chats / ("session-2025-" + kSession.substr(0, 8) + ".jsonl"),
             "{\"sessionId\":\"" + kSession + "\",\"kind\":\"main\"}\r\n{\"type\":\"user\"}\n");
  EXPECT_EQ(g.run({"node", "/usr/bin/gemini", "-r", kSession})->session_id, kSession);
}

TEST(Gemini, JsonChatFilesAndMismatches) {
  Gemini g;
  std::string prefix = kSession.substr(0, 8);
  // Names the prefix but holds another session.
  write_file(g.chats / ("a-" + prefix + ".json"), "{\"sessionId\":\"3a2b1c0d-0000-4a7b-8c6d-5e4f3a2b1c0d\"}");
  write_file(g.chats / ("b-" + prefix + ".txt"), "{\"sessionId\":\"" + kSession + "\"}");
  write_file(g.chats / ("c-" + prefix + ".jsonl"), "\n{\"sessionId\":\"" + kSession + "\"}\n");
  auto r = g.run({"gemini", "/usr/local/bin/gemini", "--resume", kSession}, "/usr/local/bin/gemini");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->session_id.has_value());
  write_file(g.chats / ("d-" + prefix + ".json"), "{\"messages\":[],\"sessionId\":\"" + kSession + "\"}");
  EXPECT_EQ(g.run({"gemini", "/usr/local/bin/gemini", "--resume", kSession}, "/usr/local/bin/gemini")->session_id, kSession);
}

TEST(Gemini, NodeWithoutArgumentsIsUnknownAndOtherNodesAreNotGemini) {
  Gemini g;
  EXPECT_EQ(g.run({}), term_meta::unknown_foreground());
  EXPECT_FALSE(g.run({"node", "/srv/server.js"}).has_value());
}
