// phone_push_register through the zebk-ipc harness: each row starts a fresh
// process on a temporary HOME with seven paired phones, sends its
// registrations in order and checks every answer and the token file left
// behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "remote/phone_push.h"
#include "testing/test_support.h"

namespace {

using zk_test::slurp;
using zk_test::TempHome;

// Used twice: parsed as the argument of a call and pasted as is into the expected file. Keys must
// therefore stand in the order the program writes them, without spaces. kOtherPrefs flips every
// flag, so mixing up two registrations shows.
constexpr const char* kPrefs = R"({"waiting":true,"done":false,"blocked":true,"hidePreview":false})";
constexpr const char* kOtherPrefs = R"({"waiting":false,"done":true,"blocked":false,"hidePreview":true})";
constexpr const char* kBadToken = "알림 토큰이 올바르지 않습니다";

// The defaults form a valid registration, so a row spells out only what it tests. Rows fill the
// fields by position; changing their order here would silently shift values between the string
// fields.
struct Reg {
  std::string device;
  std::string token;
  std::string platform = "ios";
  std::string name = "Phone";
  std::string prefs = kPrefs;
  // The expected error; none for success.
  std::optional<std::string> error = std::nullopt;
};

// What a registration looks like in the file, given the stored name.
std::string stored(const std::string& device, const std::string& token, const std::string& name = "Phone",
                   const std::string& platform = "ios", const std::string& prefs = kPrefs) {
  // Values are pasted without escaping, so the table must stay with names and tokens that JSON
  // writes unchanged.
  return R"({"deviceId":")" + device + R"(","token":")" + token + R"(","platform":")" + platform +
         R"(","deviceName":")" + name + R"(","preferences":)" + prefs + "}";
}

std::string list(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]";
}

// Tokens are accepted under two prefixes, and these helpers wrap the same inner part in either
// one.
std::string expo(const std::string& inner) { return "ExpoPushToken[" + inner + "]"; }
std::string exponent(const std::string& inner) { return "ExponentPushToken[" + inner + "]"; }

// Cycles through six characters that cover each allowed class, so a long part tests the character
// set and the length together. For 200 it makes 33 full rounds and ends in "aZ".
std::string inner(size_t n) {
  const std::string alphabet = "aZ09_-";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += alphabet[i % alphabet.size()];
  return s;
}

struct Row {
  const char* name;
  std::optional<std::string> file_before;  // the token file before the first call
  std::vector<Reg> calls;
  // The token file afterwards; none: it must not exist.
  std::optional<std::string> file_after;
};

TEST(PushRegistryIpc, Table) {
  if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built";
  // With the two brackets added this gives 16385 bytes, one over the limit. Spaces inside an array
  // are valid JSON, so only the size can cause the refusal.
  const std::string over = std::string(16385 - 2, ' ');
  // Order in file_after matters: a new registration first drops entries with the same device or
  // token and is then added at the end. In the five-device row ph-6 is refused, while ph-2
  // replaces its own entry and the file ends up as 1, 3, 4, 5, 2.
  const std::vector<Row> rows = {
      {"one-character inner parts under both prefixes",
       std::nullopt,
       {{"ph-1", expo("a")}, {"ph-2", exponent("b")}},
       list({stored("ph-1", expo("a")), stored("ph-2", exponent("b"))})},
      {"200-character inner parts under both prefixes",
       std::nullopt,
       {{"ph-1", expo(inner(200))}, {"ph-2", exponent(inner(200))}},
       list({stored("ph-1", expo(inner(200))), stored("ph-2", exponent(inner(200)))})},
      {"malformed tokens",
       std::nullopt,
       {{"ph-1", expo(""), "ios", "Phone", kPrefs, kBadToken},
        {"ph-1", expo("a.b"), "ios", "Phone", kPrefs, kBadToken},
        {"ph-1", "ExpoPushToken[abc", "ios", "Phone", kPrefs, kBadToken},
        {"ph-1", expo(inner(201)), "ios", "Phone", kPrefs, kBadToken},
        {"ph-1", exponent(inner(201)), "ios", "Phone", kPrefs, kBadToken},
        {"ph-1", "expopushtoken[abc]", "ios", "Phone", kPrefs, kBadToken},
        {"ph-1", "OtherToken[abc]", "ios", "Phone", kPrefs, kBadToken},
        {"ph-1", expo("a b"), "ios", "Phone", kPrefs, kBadToken},
        {"ph-1", expo("a]x"), "ios", "Phone", kPrefs, kBadToken}},
       std::nullopt},
      {"platforms",
       std::nullopt,
       {{"ph-1", expo("a"), "ios"},
        {"ph-2", expo("b"), "android"},
        {"ph-3", expo("c"), "iOS", "Phone", kPrefs, kBadToken},
        {"ph-3", expo("c"), "web", "Phone", kPrefs, kBadToken},
        {"ph-3", expo("c"), "", "Phone", kPrefs, kBadToken}},
       list({stored("ph-1", expo("a")), stored("ph-2", expo("b"), "Phone", "android")})},
      {"the same device twice keeps the newer registration, last",
       std::nullopt,
       {{"ph-1", expo("old")}, {"ph-2", expo("b")}, {"ph-1", expo("new"), "android", "Phone", kOtherPrefs}},
       list({stored("ph-2", expo("b")), stored("ph-1", expo("new"), "Phone", "android", kOtherPrefs)})},
      {"a token moved to another device is taken over",
       std::nullopt,
       {{"ph-1", expo("moved")}, {"ph-2", expo("b")}, {"ph-3", expo("moved")}},
       list({stored("ph-2", expo("b")), stored("ph-3", expo("moved"))})},
      {"five devices at most; one of the five may register again",
       std::nullopt,
       {{"ph-1", expo("1")},
        {"ph-2", expo("2")},
        {"ph-3", expo("3")},
        {"ph-4", expo("4")},
        {"ph-5", expo("5")},
        {"ph-6", expo("6"), "ios", "Phone", kPrefs, "알림 기기는 최대 5개입니다"},
        {"ph-2", expo("2b")}},
       list({stored("ph-1", expo("1")), stored("ph-3", expo("3")), stored("ph-4", expo("4")),
             stored("ph-5", expo("5")), stored("ph-2", expo("2b"))})},
      {"device names pass the sanitiser",
       std::nullopt,
       {{"ph-1", expo("a"), "ios", "a=b"}, {"ph-2", expo("b"), "ios", " my  phone "}},
       list({stored("ph-1", expo("a"), ""), stored("ph-2", expo("b"), "my phone")})},
      {"registrations of revoked devices go at the next registration",
       list({stored("ph-gone", expo("g")), stored("ph-1", expo("a")), stored("ph-gone2", expo("h"))}),
       {{"ph-2", expo("b")}},
       list({stored("ph-1", expo("a")), stored("ph-2", expo("b"))})},
      {"a file over 16384 bytes blocks registration and is kept",
       "[" + over + "]",
       {{"ph-1", expo("a"), "ios", "Phone", kPrefs, "알림 저장 파일을 읽지 못했습니다"}},
       "[" + over + "]"},
      {"a broken file blocks registration and is kept",
       std::string(R"([{"deviceId":"ph-1"}])"),
       {{"ph-1", expo("a"), "ios", "Phone", kPrefs, "알림 저장 파일을 읽지 못했습니다"}},
       std::string(R"([{"deviceId":"ph-1"}])")},
      {"an unpaired device is refused before the file is read",
       std::string("not json"),
       {{"ph-9", expo("a"), "ios", "Phone", kPrefs, "짝지은 기기가 아닙니다"}},
       std::string("not json")},
  };

  std::string devices = "[";
  // Seven paired phones leave room to exceed the limit of five with devices that are all paired.
  // ph-9 and the ph-gone ids are outside this range and so count as unpaired.
  for (int i = 1; i <= 7; ++i)
    devices += std::string(i > 1 ? "," : "") + R"({"deviceId":"ph-)" + std::to_string(i) +
               R"(","name":"P","pub":"cA==","pairedAt":1})";
  devices += "]";

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared inside the loop so that every row starts from an empty home; it has to live until
    // the token file has been checked below.
    TempHome home;
    home.write_data("remote/devices.json", devices);
    if (row.file_before) home.write_data("push-tokens.json", *row.file_before);
    std::string input;
    for (size_t i = 0; i < row.calls.size(); ++i) {
      const auto& c = row.calls[i];
      // Ids start at 1 and follow the call order, which is how the answers are matched to their
      // calls further down.
      fw::Json line{{"id", i + 1},
                    {"cmd", "phone_push_register"},
                    {"args",
                     {{"deviceId", c.device},
                      {"token", c.token},
                      {"platform", c.platform},
                      {"deviceName", c.name},
                      {"preferences", fw::Json::parse(c.prefs)}}}};
      // One JSON object per line. All calls of a row go to a single process, so later ones meet
      // the state left by earlier ones.
      input += line.dump() + "\n";
    }
    auto r = zk_test::run_ipc(input);
    // Stops here on a bad exit, since the answers and the file would say nothing useful after
    // that.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (size_t i = 0; i < row.calls.size(); ++i) {
      const auto& c = row.calls[i];
      auto a = r.answer(static_cast<int>(i + 1));
      // The whole answer object is compared, so an extra key fails too. Success is an "ok" key
      // holding null, not a missing value.
      if (c.error) EXPECT_EQ(a, (fw::Json{{"id", i + 1}, {"err", *c.error}})) << c.device << " " << c.token;
      else EXPECT_EQ(a, (fw::Json{{"id", i + 1}, {"ok", nullptr}})) << c.device << " " << c.token;
    }
    const auto path = home.data_dir() / "push-tokens.json";
    // Compared as raw bytes, which also proves that a refused call left a broken or oversized file
    // as it was. Where no call succeeds and no file existed, none may be created.
    if (row.file_after) EXPECT_EQ(slurp(path), *row.file_after);
    else EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// ---- the list operations -------------------------------------------------------

TEST(RemoveExpired, OnlyTheNotRegisteredDetailRemovesTheToken) {
  // T1 is held by two devices with T2 between them, so a correct removal takes out both entries
  // and leaves start[1] alone.
  const std::vector<phone_push::Token> start = {{"ph-1", "T1", "ios", "", {}},
                                                {"ph-2", "T2", "ios", "", {}},
                                                {"ph-3", "T1", "ios", "", {}}};
  // The decision rests on details.error alone: the second row has no status and still removes the
  // token. In the last three rows the shape is wrong, and the function must return false instead
  // of throwing.
  const struct {
    const char* ticket;
    bool removed;
  } cases[] = {
      {R"({"status":"error","details":{"error":"DeviceNotRegistered"}})", true},
      {R"({"details":{"error":"DeviceNotRegistered"}})", true},
      {R"({"status":"error","details":{"error":"MessageTooBig"}})", false},
      {R"({"status":"error"})", false},
      {R"({"status":"ok","id":"x"})", false},
      {R"({"details":"DeviceNotRegistered"})", false},
      {R"({"details":{"error":["DeviceNotRegistered"]}})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    // remove_expired edits the list in place, so each row works on its own copy.
    auto tokens = start;
    EXPECT_EQ(phone_push::remove_expired(tokens, "T1", fw::Json::parse(c.ticket)), c.removed) << c.ticket;
    if (c.removed) EXPECT_EQ(tokens, std::vector<phone_push::Token>{start[1]}) << c.ticket;
    else EXPECT_EQ(tokens, start) << c.ticket;
  }
  // A token nobody holds any more still counts as handled.
  auto tokens = start;
  // The result tells whether the ticket was a not-registered one, not whether the list changed.
  // Here T9 matches nothing, so the list stays the same and the call still returns true.
  EXPECT_TRUE(phone_push::remove_expired(tokens, "T9",
                                         fw::Json::parse(R"({"details":{"error":"DeviceNotRegistered"}})")));
  EXPECT_EQ(tokens, start);
}

}  // namespace
