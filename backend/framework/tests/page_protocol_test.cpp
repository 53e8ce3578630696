// The host's side of the bridge without a web view: call parsing, answers,
// event listeners and the delivery scripts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/page_protocol.h"

using fw::Json;
using namespace fw;

// std::get throws when the payload holds the other alternative, so each std::get here also checks
// whether the parser chose JSON arguments or raw bytes.
TEST(BridgeCore, ParsesCallsAndRefusesMalformedOnes) {
  auto c = parse_page_call(Json::parse(R"({"cmd":"term_write","args":{"id":"term:1","data":"ls\n"}})"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().cmd, "term_write");
  // The raw literal holds a JSON escape, backslash and n; parsing turned it into the one line feed
  // compared here.
  EXPECT_EQ(std::get<Json>(c.value().payload)["data"], "ls\n");

  // No args: an empty object, as the dispatcher expects.
  c = parse_page_call(Json::parse(R"({"cmd":"hot_status"})"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(std::get<Json>(c.value().payload), Json::object());

  // 7.0 parses as a float, yet it counts as byte 7 because it is whole; 1.5 in the refused list
  // below does not.
  c = parse_page_call(Json::parse(R"({"cmd":"x","bytes":[0,255,7.0]})"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(std::get<std::vector<uint8_t>>(c.value().payload), (std::vector<uint8_t>{0, 255, 7}));

  // 256 and -1 lie just outside a byte on either side. A command must be a non-empty string, and
  // bytes must be an array.
  for (const char* bad : {R"(null)", R"([])", R"({})", R"({"cmd":""})", R"({"cmd":5})", R"({"cmd":"x","bytes":[256]})",
                          R"({"cmd":"x","bytes":[-1]})", R"({"cmd":"x","bytes":[1.5]})", R"({"cmd":"x","bytes":"ab"})"})
    EXPECT_FALSE(parse_page_call(Json::parse(bad)).ok()) << bad;
}

TEST(BridgeCore, AnswerEnvelopeKeepsTheValueUnchanged) {
  // A default Json is null, so a command with no result still answers with an "ok" key.
  EXPECT_EQ(reply_envelope(true, Json()).dump(), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(false, Json("Command x not allowed by ACL")).dump(), R"({"err":"Command x not allowed by ACL"})");
  // "b" stays ahead of "a": fw::Json keeps insertion order, where a plain nlohmann::json would
  // sort the keys.
  EXPECT_EQ(reply_envelope(true, Json{{"b", 1}, {"a", 2}}).dump(), R"({"ok":{"b":1,"a":2}})");
}

TEST(BridgeCore, EventNames) {
  for (const char* ok : {"term-output", "deep-link://new-url", "a_b:c/d", "X9"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
  // The trailing line feed catches a pattern match whose end anchor also accepts a position before
  // a final newline.
  for (const char* bad : {"", "a b", "a.b", "ev\"", "é", "a\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

TEST(BridgeCore, ListenersSubscribeAndUnsubscribe) {
  Listeners ls;
  // The caller supplies the listener id as the second argument; it comes back as the result and as
  // the first half of each pair from of().
  auto a = ls.listen(Json::parse(R"({"event":"term-output","target":{"kind":"Any"},"handler":1234})"), 1);
  auto b = ls.listen(Json::parse(R"({"event":"term-exit","target":{"kind":"Any"},"handler":99})"), 2);
  auto c = ls.listen(Json::parse(R"({"event":"term-output","target":{"kind":"Any"},"handler":4321.0})"), 3);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a.value(), 1u);
  using P = std::vector<std::pair<uint64_t, uint64_t>>;
  // Pairs come in the order of listening, and the handler sent as 4321.0 is stored as the integer
  // 4321.
  EXPECT_EQ(ls.of("term-output"), (P{{1, 1234}, {3, 4321}}));
  EXPECT_EQ(ls.of("nothing"), P{});

  // Unlisten needs the event too; a wrong pair or an unknown id changes nothing.
  EXPECT_TRUE(ls.unlisten(Json::parse(R"({"event":"term-exit","eventId":1})")).ok());
  EXPECT_TRUE(ls.unlisten(Json::parse(R"({"event":"term-output","eventId":77})")).ok());
  // Id 1 belongs to term-output, not term-exit, and 77 was never registered. Both calls succeed,
  // but all three listeners remain.
  EXPECT_EQ(ls.size(), 3u);
  EXPECT_TRUE(ls.unlisten(Json::parse(R"({"event":"term-output","eventId":1})")).ok());
  EXPECT_EQ(ls.of("term-output"), (P{{3, 4321}}));
}

TEST(BridgeCore, ListenRefusesBadArguments) {
  struct Case {
    const char* args;
    const char* text;
  };
  // Every row has a single fault, so the expected text shows which check refused it. Most texts
  // are fragments, matched by substring below.
  const Case cases[] = {
      {R"({"target":{"kind":"Any"},"handler":1})", "invalid args `event` for command `listen`: command listen missing required key event"},
      {R"({"event":"a b","target":{"kind":"Any"},"handler":1})", "Event name must include only"},
      {R"({"event":1,"target":{"kind":"Any"},"handler":1})", "invalid args `event` for command `listen`: invalid type"},
      {R"({"event":"e","handler":1})", "missing required key target"},
      {R"({"event":"e","target":{"kind":"Window","label":"main"},"handler":1})", "unsupported event target kind `Window`"},
      {R"({"event":"e","target":{"kind":"Any"}})", "missing required key handler"},
      {R"({"event":"e","target":{"kind":"Any"},"handler":"1"})", "invalid args `handler` for command `listen`"},
      {R"({"event":"e","target":{"kind":"Any"},"handler":-3})", "invalid args `handler` for command `listen`"},
  };
  for (const auto& c : cases) {
    // A fresh registry for each row lets the zero size prove that a refused call leaves no
    // listener behind.
    Listeners ls;
    auto r = ls.listen(Json::parse(c.args), 1);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_NE(r.error().find(c.text), std::string::npos) << c.args << " → " << r.error();
    EXPECT_EQ(ls.size(), 0u);
  }
  Listeners ls;
  // An unknown id is accepted quietly, but a missing key or an id of the wrong type is an error.
  EXPECT_FALSE(ls.unlisten(Json::parse(R"({"eventId":1})")).ok());
  EXPECT_FALSE(ls.unlisten(Json::parse(R"({"event":"e"})")).ok());
  EXPECT_FALSE(ls.unlisten(Json::parse(R"({"event":"e","eventId":"x"})")).ok());
}

TEST(BridgeCore, EventMessageIsJson) {
  // The payload is passed as JSON text and must be embedded as a value; if it were quoted as a
  // string, the lookup of "a" below would fail.
  auto m = Json::parse(event_message("quit-request", 7, R"({"a":[1,"\u2028"]})"));
  EXPECT_EQ(m["event"], "quit-request");
  EXPECT_EQ(m["id"], 7);
  EXPECT_EQ(m["payload"]["a"][1], "\u2028");
  // Invalid UTF-8 in a payload is replaced, not fatal.
  EXPECT_NO_THROW(Json::parse(to_json_text(Json(std::string("a\xff" "b")))));
}

TEST(BridgeCore, DeliveryBatchesKeepOrderAndSplitBySize) {
  std::vector<std::pair<uint64_t, std::string>> batch;
  // The target ids cycle through 10, 11 and 12 while the index is unique, so a swap between any
  // two messages shows.
  for (int i = 0; i < 50; ++i) batch.emplace_back(10 + i % 3, fmt::format(R"({{"index":{},"message":"{}"}})", i, std::string(100, 'x')));
  auto one = delivery_batches(batch);
  ASSERT_EQ(one.size(), 1u);
  auto split = delivery_batches(batch, 1000);
  // The messages alone take 10 × 124 + 40 × 125 = 6240 bytes, so batches of at most 1000 need at
  // least seven.
  ASSERT_GT(split.size(), 5u);
  // Every batch is a JSON array of [id, message]; together they carry the
  // batch in order.
  int next = 0;
  // next runs on across batches, so a lost, repeated or reordered message breaks the comparison;
  // the final count of 50 catches a missing tail.
  for (const auto& s : split) {
    auto arr = Json::parse(s);
    ASSERT_TRUE(arr.is_array());
    for (const auto& item : arr) {
      EXPECT_EQ(item[0], 10 + next % 3);
      EXPECT_EQ(item[1]["index"], next);
      ++next;
    }
    // The limit covers the whole text, including brackets, ids and commas, not just the messages.
    EXPECT_LE(s.size(), 1000u);
  }
  EXPECT_EQ(next, 50);
  // A message larger than the limit still goes, alone.
  auto big = delivery_batches({{1, std::string("\"") + std::string(5000, 'y') + "\""}, {2, "0"}}, 1000);
  // The first message is 5002 bytes with its quotes, over the limit by itself; the small one must
  // follow in a second batch rather than join it.
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(Json::parse(big[0])[0][1], std::string(5000, 'y'));
  EXPECT_TRUE(delivery_batches({}).empty());
  // The page's function reads its argument as JSON.
  EXPECT_NE(std::string(delivery_function()).find("JSON.parse(batch)"), std::string::npos);
}

TEST(BridgeCore, InternalsScriptUsesTheRegisteredHandler) {
  const auto& s = internals_script();
  // The closing semicolon makes the whole handler name match, not just the start of a longer one.
  EXPECT_NE(s.find(std::string("handlers.") + kInvokeHandlerName + ";"), std::string::npos);
  EXPECT_NE(s.find("__ZEB_INTERNALS__"), std::string::npos);
  EXPECT_NE(s.find("__deliver"), std::string::npos);
}
