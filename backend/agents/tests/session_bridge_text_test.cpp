// Redaction, field clipping, line limiting and message capping of hand-off
// snapshots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/session_bridge.h"

using session_bridge::cap_messages;
using session_bridge::clip_field;
using session_bridge::limit_lines;
using session_bridge::redact;

namespace {
const std::string R = "[credential redacted]";
}

TEST(SessionBridgeRedact, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"key sk-ant-x here", "key " + R + " here"},
      {"sk-abcde", "sk-abcde"},
      {"sk-" + std::string(20, 'a'), R + " "},
      {"sk-" + std::string(19, 'a'), "sk-" + std::string(19, 'a')},
      {"task-" + std::string(20, 'a'), "task-" + std::string(20, 'a')},
      {"my_sk-" + std::string(20, 'a'), R + " "},
      {"x=sk-proj-1 y=sk-svcacct-2", R + " " + R + " "},
      // A later occurrence counts when the first does not.
      {"ask-zz,sk-" + std::string(22, 'b'), R + " "},
      {"tok eyJhbGciOi.eyJzdWIi.sig end", "tok " + R + " end"},
      {"eyJhbGciOi.only", "eyJhbGciOi.only"},
      {"export OPENAI_API_KEY=abc", "export " + R + " "},
      {"GH_TOKEN=abc rest", R + " rest"},
      {"openai_api_key=abc gh_token=x", "openai_api_key=abc gh_token=x"},
      {"ghp_abc github_pat_xyz", R + " " + R + " "},
      {"GHP_abc", "GHP_abc"},
      // The white space that ended a key stays, so the next line keeps its own line.
      {"A_TOKEN=1\nrm -rf x", R + "\nrm -rf x"},
      {"A_TOKEN=1\tB\r\nC", R + "\tB\r\nC"},
      {"a\xE3\x80\x80" "sk-ant-q\xE3\x80\x80z", "a\xE3\x80\x80" + R + "\xE3\x80\x80z"},
      {"", ""},
      {"plain text  with spaces\n", "plain text  with spaces\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(SessionBridgeClipField, Table) {
  EXPECT_EQ(clip_field("  \n one \n\n  two  \t"), "one two");
  std::string word(200, 'w');
  EXPECT_EQ(clip_field(word), std::string(120, 'w') + "\xE2\x80\xA6");
  EXPECT_EQ(clip_field(std::string(120, 'w')), std::string(120, 'w'));
  // Characters, not bytes.
  std::string hangul;
  for (int i = 0; i < 121; ++i) hangul += "\xED\x95\x9C";
  EXPECT_EQ(clip_field(hangul), hangul.substr(0, 360) + "\xE2\x80\xA6");
  EXPECT_EQ(clip_field("curl -H A_TOKEN=x url"), "curl -H " + R + " url");
  EXPECT_EQ(clip_field("ends with A_TOKEN=x"), "ends with " + R);
}

TEST(SessionBridgeLimitLines, Table) {
  std::string status;
  for (int i = 0; i < 85; ++i) status += " M file" + std::to_string(i) + ".txt  \r\n\n   \n";
  std::string out = limit_lines(status, 80);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= out.size()) {
    size_t nl = out.find('\n', pos);
    lines.push_back(out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 81u);
  EXPECT_EQ(lines[0], " M file0.txt");
  EXPECT_EQ(lines[79], " M file79.txt");
  EXPECT_EQ(lines[80], "\xE2\x80\xA6 (+5 more lines)");
  EXPECT_EQ(limit_lines("\n  \n", 80), "");
  EXPECT_EQ(limit_lines("a\nb", 2), "a\nb");
  EXPECT_EQ(limit_lines("?? .env\n?? A_TOKEN=x", 5), "?? .env\n?? " + R);
}

TEST(SessionBridgeCapMessages, CountAndCharacters) {
  std::vector<std::string> many;
  for (int i = 0; i < 401; ++i) many.push_back("m" + std::to_string(i));
  auto [text, cut] = cap_messages(many);
  EXPECT_TRUE(cut);
  EXPECT_EQ(text.substr(0, 4), "m1\n\n");
  EXPECT_EQ(text.substr(text.size() - 4), "m400");

  std::vector<std::string> four(400, std::string(600, 'x'));
  four.back() = std::string(599, 'x') + "\xED\x95\x9C";  // the last character is three bytes
  auto [big, big_cut] = cap_messages(four);
  EXPECT_TRUE(big_cut);
  EXPECT_EQ(big.size(), 200'000u + 2);
  EXPECT_TRUE(big.ends_with("x\xED\x95\x9C"));

  auto [exact, exact_cut] = cap_messages({std::string(200'000, 'y')});
  EXPECT_FALSE(exact_cut);
  EXPECT_EQ(exact.size(), 200'000u);
  auto [small, small_cut] = cap_messages({"## user\nhi", "## assistant\nyo"});
  EXPECT_EQ(small, "## user\nhi\n\n## assistant\nyo");
  EXPECT_FALSE(small_cut);
}
