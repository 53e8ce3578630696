// Counting single transcript lines, the tool categories and the sum of a
// panel's records.
#include <gtest/gtest.h>

#include "dots/dot_stats.h"

namespace {

using dot_profile::count_line;
using dot_profile::DotStats;
using nlohmann::json;

// The content is taken as json so that one helper builds both shapes a user message has in these
// tests, a plain string or an array of blocks. dump() writes no white space, so rows that need
// spaces or tabs around a colon spell out raw text instead.
std::string user_text(const json& content, const char* ts = "2026-12-13T06:00:00.000Z") {
  return json({{"type", "user"}, {"timestamp", ts}, {"message", {{"role", "user"}, {"content", content}}}}).dump();
}

// The message goes in untouched, so a test leaves out id, usage, content or stop_reason simply by
// not passing it.
std::string assistant(const json& message, const char* ts = "2026-12-13T06:00:00.000Z") {
  return json({{"type", "assistant"}, {"timestamp", ts}, {"message", message}}).dump();
}

// The nested braces become a JSON object, not an array, because each inner pair starts with a
// string.
json usage(int in, int out) { return {{"input_tokens", in}, {"output_tokens", out}}; }

// A user line padded with a long text to exactly `size` bytes.
std::string padded_user(size_t size, const std::string& tail) {
  // The tail is pasted in raw, ahead of the filler text. It may hold several blocks joined by
  // commas, or text that is not valid JSON, which a parsed line could not carry.
  std::string head = R"({"type":"user","message":{"content":[)" + tail + R"(,{"type":"text","text":")";
  std::string end = R"("}]},"timestamp":"2026-12-13T06:00:00.000Z"})";
  // The size must be at least head plus end. A smaller one would wrap the unsigned subtraction
  // around and ask for an impossibly long string.
  return head + std::string(size - head.size() - end.size(), 'x') + end;
}

// Carries the two pieces of state count_line needs from one line to the next. Returning itself
// lets a test feed a whole transcript in one chain, in order.
struct Counted {
  DotStats s = DotStats::make_default();
  // Id of the message whose usage was counted last, empty at the start. It has to outlive each
  // call, since a repeated id is recognised by comparing with it.
  std::optional<std::string> last;
  Counted& line(const std::string& l) {
    count_line(s, last, l);
    return *this;
  }
};

TEST(DotStats, LongUserLinesAreOnlyScannedForErrorFlags) {
  const std::string err = R"({"type":"tool_result","is_error":true,"content":"x"})";
  // The filler is part of a text block, so if this line is parsed it yields a prompt, an error and
  // a time. The same content one byte longer must yield the error alone, which pins the limit as
  // inclusive.
  std::string exact = padded_user(65'536, err);
  ASSERT_EQ(exact.size(), 65'536u);
  Counted a;
  a.line(exact);
  EXPECT_EQ(a.s.prompts, 1u) << "a line of 65,536 bytes is parsed";
  EXPECT_EQ(a.s.errors, 1u);
  EXPECT_TRUE(a.s.first_at.has_value());

  std::string longer = padded_user(65'537, err);
  Counted b;
  b.line(longer);
  EXPECT_EQ(b.s.prompts, 0u);
  EXPECT_EQ(b.s.errors, 1u);
  EXPECT_FALSE(b.s.first_at.has_value()) << "no activity time from a scanned line";

  struct Row {
    const char* name;
    // Blocks pasted into the line. The sidechain row has its marker inside a content block, not at
    // the top level, and still cancels the error beside it, as the scan does not look at nesting.
    std::string tail;
    uint64_t errors;
  } rows[] = {
      {"spaces around the colon", R"({"type":"tool_result","is_error"  :   true})", 1},
      {"line breaks and tabs", "{\"type\":\"tool_result\",\"is_error\"\t:\ntrue}", 1},
      {"false", R"({"type":"tool_result","is_error": false})", 0},
      {"two flags", R"({"is_error":true},{"is_error" : true})", 2},
      {"sidechain anywhere", R"({"is_error":true,"isSidechain": true})", 0},
      {"no colon", R"({"is_error" true})", 0},
  };
  for (const auto& r : rows) {
    Counted c;
    // 70,000 bytes is past the 65,536 limit, so each row goes through the scan. That is why the
    // row without a colon can be tested although it is not valid JSON.
    c.line(padded_user(70'000, r.tail));
    EXPECT_EQ(c.s.errors, r.errors) << r.name;
    EXPECT_EQ(c.s.prompts, 0u) << r.name;
  }
  // A long line without the user marker is parsed as usual.
  Counted d;
  d.line(assistant({{"content", json::array({{{"type", "text"}, {"text", std::string(70'000, 'y')}}})},
                    {"stop_reason", "end_turn"}}));
  EXPECT_EQ(d.s.end_turn, 1u);
}

TEST(DotStats, SidechainLinesCountNothing) {
  Counted c;
  // Apart from the sidechain flag this line has everything that would count: usage, an end of turn
  // and a valid time.
  json line = {{"type", "assistant"},
               {"isSidechain", true},
               {"timestamp", "2026-12-13T06:00:00Z"},
               {"message", {{"id", "A"}, {"usage", usage(5, 5)}, {"stop_reason", "end_turn"}}}};
  c.line(line.dump());
  EXPECT_EQ(c.s, DotStats::make_default());
  // The remembered id must stay untouched too, or a side message would break up a run of the main
  // conversation and its tokens would count again.
  EXPECT_FALSE(c.last.has_value());
}

TEST(DotStats, TokensCountOncePerMessageIdRun) {
  json tool = {{"type", "tool_use"}, {"name", "Bash"}, {"id", "t"}, {"input", json::object()}};
  // Without an id the key is left out altogether, rather than written as null.
  auto msg = [&](std::optional<std::string> id) {
    json m = {{"usage", usage(10, 1)}, {"content", json::array({tool})}};
    if (id) m["id"] = *id;
    return assistant(m);
  };
  Counted aaa;
  // Three lines with one id add 10 input tokens once, not 30.
  aaa.line(msg("A")).line(msg("A")).line(msg("A"));
  EXPECT_EQ(aaa.s.tokens.input, 10u);
  EXPECT_EQ(aaa.s.tools["shell"], 3u) << "every tool use counts";
  Counted aba;
  // Just the last id is remembered, not a set of ids seen. B replaces A, so the second A counts
  // again: 10 + 10 + 10.
  aba.line(msg("A")).line(msg("B")).line(msg("A"));
  EXPECT_EQ(aba.s.tokens.input, 30u);
  Counted no_id;
  // The middle line adds its own 10 and empties the remembered id, so the final A no longer
  // matches anything and adds 10 more.
  no_id.line(msg("A")).line(msg(std::nullopt)).line(msg("A"));
  EXPECT_EQ(no_id.s.tokens.input, 30u) << "a usage line without an id clears the remembered one";
  EXPECT_EQ(no_id.last, "A");
  Counted tokens_only;
  tokens_only.line(assistant({{"id", "Z"}, {"usage", usage(1, 1)}}));
  EXPECT_EQ(tokens_only.s.tokens.output, 1u);
  EXPECT_FALSE(tokens_only.s.first_at.has_value()) << "tokens alone do not make a line counted";
}

TEST(DotStats, TokenFieldReadsOnlyNonNegativeIntegers) {
  // Built in code, 5 is held as a signed number, while parsed text would hold it as unsigned; both
  // kinds have to be read. 2.0 is held as a float and gives 0 despite its whole value.
  json u = {{"a", 5}, {"neg", -3}, {"frac", 1.5}, {"whole_float", 2.0}, {"str", "7"}, {"big", UINT64_MAX}};
  EXPECT_EQ(dot_profile::token_field(u, "a"), 5u);
  EXPECT_EQ(dot_profile::token_field(u, "big"), UINT64_MAX);
  for (const char* k : {"neg", "frac", "whole_float", "str", "absent"}) EXPECT_EQ(dot_profile::token_field(u, k), 0u) << k;
  // A usage value that is not an object reads as 0 instead of throwing.
  EXPECT_EQ(dot_profile::token_field(json::array({5}), "a"), 0u);
  // Saturation.
  Counted c;
  c.line(assistant({{"id", "A"}, {"usage", {{"input_tokens", UINT64_MAX}}}}));
  // The id must differ from A, otherwise the 9 would be skipped as a repeat and nothing would be
  // added. A plain addition would wrap around to 8.
  c.line(assistant({{"id", "B"}, {"usage", {{"input_tokens", 9}}}}));
  EXPECT_EQ(c.s.tokens.input, UINT64_MAX);
}

TEST(DotStats, PromptsAndToolResults) {
  json tr_err = {{"type", "tool_result"}, {"tool_use_id", "t"}, {"is_error", true}, {"content", "boom"}};
  json tr_str = {{"type", "tool_result"}, {"tool_use_id", "t"}, {"is_error", "true"}, {"content", "boom"}};
  struct Row {
    const char* name;
    json content;
    uint64_t prompts, errors;
    // Whether the line leaves an activity time. It is separate from the counts: a tool result
    // stamps the time even when it adds neither a prompt nor an error.
    bool stamped;
  } rows[] = {
      {"plain string", "fix the build", 1, 0, true},
      {"wrapper only", "<command-name>/clear</command-name>", 0, 0, false},
      {"wrapper after white space", "  \n[Request interrupted by user]", 0, 0, false},
      {"reminder only", "<system-reminder>be brief</system-reminder>  ", 0, 0, false},
      {"reminder first is a wrapper", "<system-reminder>x</system-reminder> go", 0, 0, false},
      {"text then reminder", "go <system-reminder>x</system-reminder>", 1, 0, true},
      {"two plain texts", json::array({{{"type", "text"}, {"text", "one"}}, {{"type", "text"}, {"text", "two"}}}), 1, 0,
       true},
      {"text that is not a string", json::array({{{"type", "text"}, {"text", 5}}}), 0, 0, false},
      {"tool result with error", json::array({tr_err}), 0, 1, true},
      {"is_error as a string", json::array({tr_str}), 0, 0, true},
      {"blank text", "   ", 0, 0, false},
  };
  for (const auto& r : rows) {
    Counted c;
    c.line(user_text(r.content));
    EXPECT_EQ(c.s.prompts, r.prompts) << r.name;
    EXPECT_EQ(c.s.errors, r.errors) << r.name;
    EXPECT_EQ(c.s.first_at.has_value(), r.stamped) << r.name;
  }
}

TEST(DotStats, EndOfTurnHoursAtUtcPlusNine) {
  auto end = [](const char* ts) { return assistant({{"stop_reason", "end_turn"}}, ts); };
  Counted c;
  // 15:30 UTC is 00:30 on the next day at UTC+9, hence hour 0, and 00:10 UTC is 09:10, hence hour
  // 9. The two stamps also cover times with and without a fraction.
  c.line(end("2026-12-13T15:30:00.000Z")).line(end("2026-12-13T00:10:00Z"));
  EXPECT_EQ(c.s.end_turn, 2u);
  EXPECT_EQ(c.s.hours[0], 1u);
  EXPECT_EQ(c.s.hours[9], 1u);
  Counted none;
  // A time that cannot be read does not discard the line: the turn still counts, but no hour and
  // no activity time are recorded.
  none.line(assistant({{"stop_reason", "end_turn"}}, "yesterday"));
  EXPECT_EQ(none.s.end_turn, 1u);
  EXPECT_EQ(none.s.hours, (std::array<uint64_t, 24>{}));
  EXPECT_FALSE(none.s.first_at.has_value());
  // Activity times: earliest and latest of counted lines.
  Counted t;
  // The times come out of order, so keeping the first and last seen would give 10:00 and 09:00.
  // The expected values are 08:00 and 10:00 in milliseconds since the epoch.
  t.line(end("2026-12-13T10:00:00Z")).line(end("2026-12-13T08:00:00Z")).line(end("2026-12-13T09:00:00Z"));
  EXPECT_EQ(*t.s.first_at, 1'797'148'800'000u);
  EXPECT_EQ(*t.s.last_at, 1'797'156'000'000u);
}

TEST(DotStats, LinesThatCountNothing) {
  // Comparing with the whole default record catches a change in any field. A tool use without a
  // name adds nothing, not even to the "other" category that an empty name falls into.
  for (const std::string& line : {std::string("not json \"user\""), std::string(R"(["user"])"),
                                  std::string(R"({"type":"system","message":{"stop_reason":"end_turn"}})"),
                                  std::string(R"({"type":5,"user":1})"),
                                  std::string(R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})"),
                                  std::string(R"({"type":"assistant","message":{"content":"plain"}})")}) {
    Counted c;
    c.line(line);
    EXPECT_EQ(c.s, DotStats::make_default()) << line;
  }
}

TEST(DotStats, ToolCategories) {
  // Several rows fix which rule wins. A worker segment does not take the tavily tool out of web,
  // but it does move a supabase tool from data to delegate. Without the mcp prefix a worker
  // segment means nothing, and names are case-sensitive.
  struct Row {
    const char* name;
    const char* category;
  } rows[] = {
      {"Bash", "shell"},
      {"bash", "other"},
      {"BashOutput", "shell"},
      {"KillShell", "shell"},
      {"Read", "read"},
      {"LS", "read"},
      {"MultiEdit", "edit"},
      {"NotebookEdit", "edit"},
      {"WebSearch", "web"},
      {"mcp__claude-in-chrome__click", "web"},
      {"mcp__aside__x", "web"},
      {"mcp__tavily__worker__search", "web"},
      {"Task", "delegate"},
      {"SendMessage", "delegate"},
      {"mcp__zeb-korvane__delegate_to_codex", "delegate"},
      {"mcp__zeb-korvane__codex_result", "delegate"},
      {"mcp__zeb-korvane__status", "other"},
      {"mcp__x__my_worker__run", "delegate"},
      {"mcp__supabase__worker__q", "delegate"},
      {"mcp__supabase__query", "data"},
      {"mcp__zeb-mcp__sql", "data"},
      {"worker__x", "other"},
      {"", "other"},
  };
  for (const auto& r : rows) EXPECT_STREQ(dot_profile::tool_category(r.name), r.category) << r.name;
}

TEST(DotStats, TotalAndWrittenForm) {
  // With no records to add up, the pending flag comes from the second argument alone.
  auto empty = dot_profile::total({}, true);
  DotStats want = DotStats::make_default();
  want.pending = true;
  EXPECT_EQ(empty, want);
  // The text is compared byte for byte, so key order is part of the format. Zero categories are
  // written out and missing times become null.
  EXPECT_EQ(dot_profile::to_json(empty).dump(),
            R"({"tools":{"data":0,"delegate":0,"edit":0,"other":0,"read":0,"shell":0,"web":0},"endTurn":0,"prompts":0,)"
            R"("errors":0,"hours":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"firstAt":null,"lastAt":null,)"
            R"("pending":true,"tokens":{"input":0,"output":0,"cacheWrite":0,"cacheRead":0}})");

  DotStats a = DotStats::make_default(), b = DotStats::make_default();
  a.tools["shell"] = 2;
  b.tools["legacy"] = 4;  // an unknown key read from disk is kept and summed
  a.hours[3] = 1;
  b.hours[3] = 2;
  // The earliest start comes from b and the latest end from a, so the total has to choose each
  // bound on its own.
  a.first_at = 50;
  a.last_at = 60;
  b.first_at = 10;
  b.last_at = 20;
  // Adding 1 to this would wrap to 0; the sum has to stay at the maximum.
  a.tokens.cache_read = UINT64_MAX;
  b.tokens.cache_read = 1;
  auto t = dot_profile::total({&a, &b}, false);
  EXPECT_EQ(t.tools["shell"], 2u);
  EXPECT_EQ(t.tools["legacy"], 4u);
  EXPECT_EQ(t.hours[3], 3u);
  EXPECT_EQ(*t.first_at, 10u);
  EXPECT_EQ(*t.last_at, 60u);
  EXPECT_EQ(t.tokens.cache_read, UINT64_MAX);
  EXPECT_EQ(dot_profile::total({&b, &a}, false), t) << "order does not matter";

  // The written form reads back; broken records are refused.
  auto back = dot_profile::stats_from_json(json::parse(dot_profile::to_json(t).dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, t);
  // The smallest record that is accepted. An empty tools object will do, but hours needs exactly
  // 24 entries, which the loop below fills in.
  json minimal = {{"tools", json::object()}, {"endTurn", 1}, {"prompts", 0}, {"errors", 0}, {"hours", json::array()}};
  for (int i = 0; i < 24; ++i) minimal["hours"].push_back(0);
  EXPECT_TRUE(dot_profile::stats_from_json(minimal).ok()) << "times, pending and tokens may be absent";
  for (const char* drop : {"tools", "endTurn", "prompts", "errors", "hours"}) {
    json m = minimal;
    m.erase(drop);
    EXPECT_FALSE(dot_profile::stats_from_json(m).ok()) << drop;
  }
  json short_hours = minimal;
  short_hours["hours"].erase(0);
  EXPECT_FALSE(dot_profile::stats_from_json(short_hours).ok());
  json partial_tokens = minimal;
  // Tokens may be missing as a whole, but once present they need all four counts; here cacheRead
  // is left out.
  partial_tokens["tokens"] = {{"input", 1}, {"output", 1}, {"cacheWrite", 1}};
  EXPECT_FALSE(dot_profile::stats_from_json(partial_tokens).ok());
}

}  // namespace

namespace {

// The piece-by-piece scan of a line too long to hold agrees with count_line
// on the whole line, wherever the pieces are cut: markers, keys and the
// white space around the colon may all straddle a cut.
TEST(DotLongLineScan, AgreesWithCountLineWhereverThePiecesAreCut) {
  // Long enough to put each line over the length at which count_line scans user lines instead of
  // parsing them.
  const std::string pad(70'000, 'x');
  const std::string lines[] = {
      R"({"type":"user","a":")" + pad + R"(","c":[{"is_error":true},{"is_error" :  true},{"is_error":false}]})",
      R"({"c":[{"is_error":)" + std::string(40, ' ') + R"(true}],"type": "user","p":")" + pad + R"("})",
      R"({"type":"user","p":")" + pad + R"(","x":{"is_error"  x:true},"y":{"is_error":tru}, "z":"\"is_error\"")",
      R"({"type":"user","p":")" + pad + R"(","c":[{"is_error":true}],"isSidechain": true})",
      R"({"type":"assistant","p":")" + pad + R"(","c":[{"is_error":true}]})",
      R"({"type":"user","p":")" + pad + R"(","c":[{"is_error":"is_error":true}]})",
      R"({"type":"user","p":")" + pad + R"(","c":[{"is_error":true)",
      R"({"type":"user","p":")" + pad + R"(","c":[{"is_error":tr)",
  };
  for (size_t li = 0; li < std::size(lines); ++li) {
    const std::string& line = lines[li];
    DotStats whole = DotStats::make_default();
    std::optional<std::string> id;
    count_line(whole, id, line);
    // Pieces of one byte cut at every possible place, and the largest size passes the whole line
    // in a single feed.
    for (size_t piece : {1, 2, 9, 10, 11, 17, 18, 19, 20, 4096, 65'536, 1'000'000}) {
      dot_profile::LongLineScan scan;
      for (size_t at = 0; at < line.size(); at += piece) scan.feed(std::string_view(line).substr(at, piece));
      DotStats got = DotStats::make_default();
      // The result is taken after the last piece, because what decides it can come late: one line
      // names its type after the flags, another has its sidechain marker at the very end.
      scan.finish(got);
      EXPECT_EQ(got.errors, whole.errors) << "line " << li << ", pieces of " << piece;
    }
  }
  DotStats first = DotStats::make_default();
  std::optional<std::string> id;
  count_line(first, id, lines[0]);
  // The loop above proves agreement alone, and two scans that both found nothing would agree as
  // well. Two true flags and one false must give 2.
  EXPECT_EQ(first.errors, 2u) << "the table's first line means what it says";
}

}  // namespace
