// The fast JSON reader and writer against nlohmann's own: the same values
// read from the same texts (refusals included), the same text written for
// the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "framework/json_text.h"

using fw::Json;

namespace {

// Same type, same value, same member order, down to the sign of a zero.
::testing::AssertionResult same(const Json& a, const Json& b, const std::string& at = "$") {
  if (a.type() != b.type())
    return ::testing::AssertionFailure() << at << ": type " << a.type_name() << " vs " << b.type_name();
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return ::testing::AssertionFailure() << at << ": member count";
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key()) return ::testing::AssertionFailure() << at << ": key " << ia.key() << " vs " << ib.key();
        if (auto r = same(ia.value(), ib.value(), at + "." + ia.key()); !r) return r;
      }
      return ::testing::AssertionSuccess();
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return ::testing::AssertionFailure() << at << ": length";
      for (size_t i = 0; i < a.size(); ++i)
        if (auto r = same(a[i], b[i], at + "[" + std::to_string(i) + "]"); !r) return r;
      return ::testing::AssertionSuccess();
    }
    case Json::value_t::number_float: {
      double x = a.get<double>(), y = b.get<double>();
      if (std::memcmp(&x, &y, sizeof x) != 0) return ::testing::AssertionFailure() << at << ": " << x << " vs " << y;
      return ::testing::AssertionSuccess();
    }
    default:
      if (a != b) return ::testing::AssertionFailure() << at << ": " << a.dump() << " vs " << b.dump();
      return ::testing::AssertionSuccess();
  }
}

::testing::AssertionResult reads_as_library(const std::string& text) {
  Json ours = fw::parse_json(text);
  Json theirs = Json::parse(text, nullptr, false);
  if (ours.is_discarded() != theirs.is_discarded())
    return ::testing::AssertionFailure() << "accepted by " << (ours.is_discarded() ? "the library only" : "us only")
                                         << ": " << text.substr(0, 200);
  if (ours.is_discarded()) return ::testing::AssertionSuccess();
  if (auto r = same(ours, theirs); !r) return r << " in " << text.substr(0, 200);
  return ::testing::AssertionSuccess();
}

std::string random_string(std::mt19937& rng) {
  // Mostly printable ASCII, with every kind of character a writer escapes,
  // multi-byte UTF-8 and now and then a malformed byte.
  static const char* pieces[] = {"a", "Z", "0", " ", "/", "\"", "\\", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f",
                                 "\x7f", "\xc3\xa9", "\xed\x95\x9c", "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\xff",
                                 "\xc0\xaf", "\xed\xa0\x80", "\xe0\x80", "+", "=", ""};
  std::string s;
  int len = std::uniform_int_distribution<int>(0, 40)(rng);
  for (int i = 0; i < len; ++i) {
    size_t k = std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng);
    if (k == std::size(pieces) - 1) s += '\0';  // the last piece stands for a NUL
    else s += pieces[k];
  }
  return s;
}

bool well_formed(const std::string& s) {
  try {
    (void)Json(s).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

Json random_value(std::mt19937& rng, int depth, bool valid_text) {
  int kind = std::uniform_int_distribution<int>(0, depth > 3 ? 6 : 8)(rng);
  auto text = [&] {
    for (;;) {
      std::string s = random_string(rng);
      if (!valid_text || well_formed(s)) return s;
    }
  };
  switch (kind) {
    case 0: return nullptr;
    case 1: return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    case 2: return std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng);
    case 3: return std::uniform_int_distribution<uint64_t>(0, UINT64_MAX)(rng);
    case 4: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), std::uniform_int_distribution<int>(-1070, 1020)(rng));
    case 5:
    case 6: return text();
    case 7: {
      Json a = Json::array();
      int n = std::uniform_int_distribution<int>(0, 4)(rng);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1, valid_text));
      return a;
    }
    default: {
      Json o = Json::object();
      int n = std::uniform_int_distribution<int>(0, 4)(rng);
      for (int i = 0; i < n; ++i) o[text()] = random_value(rng, depth + 1, valid_text);
      return o;
    }
  }
}

}  // namespace

TEST(JsonText, ReadsWhatTheLibraryReads) {
  const std::string deep_ok = std::string(300, '[') + std::string(300, ']');
  const std::string big = std::string(R"({"kind":"term_output","data":")") + std::string(400 * 1024, 'Q') + R"("})";
  const std::vector<std::string> table = {
      // Plain values and the whitespace around them.
      "null", "true", "false", " \t\r\n{} \n", "[]", R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      // Integers at the edges of 64 bits: past them the library reads a float.
      "0", "-0", "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
      // Floats: exact reading, the sign of zero, overflow refused, underflow.
      "1.5", "-0.0", "0.1", "1e5", "1E+5", "2.5e-3", "1.7976931348623157e308", "1e309", "-1e400", "1e-400",
      "4.9e-324", "2.2250738585072011e-308", "0.30000000000000004",
      // Numbers the grammar refuses.
      "01", "-", "+1", "1.", ".5", "1e", "1e+", "0x10", "NaN", "Infinity", "-01", "1.5.2",
      // Strings: escapes, surrogate pairs, refused lone surrogates and controls.
      R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u0000\uD83D\uDE00\u2028")", R"("\uDBFF\uDFFF")", R"("\ud83d")",
      R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83dx")", R"("\u12")", R"("\u12G4")", R"("\x")", "\"a\tb\"",
      "\"a\nb\"", std::string("\"a\0b\"", 5), "\"\x7f\"", "\"unterminated", "\"\\",
      // UTF-8 as written and malformed.
      "\"\xed\x95\x9c\xea\xb8\x80\"", "\"\xf0\x9f\x98\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"",
      "\"\xc0\xaf\"", "\"\xc1\xbf\"", "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"", "\"\xf8\x88\x80\x80\x80\"", "\"\xff\"",
      "\"\xc3\"", "\"\xe2\x82\"", "\xef\xbb\xbf{\"bom\":1}", "{\"\xc3\xa9\":1}",
      // Objects: a repeated key keeps its first place and the later value.
      R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1},"a":[2]})", R"({"":0})",
      // Structure errors.
      "", " ", "{", "}", "[1,]", "[,1]", R"({"a":1,})", R"({"a" 1})", R"({a:1})", R"({"a":1 "b":2})", "[1 2]",
      "tru", "nul", "truex", "[1]]", "{} {}", "/* c */ 1", "1 // c", "[1]\x00", std::string("[1]\0", 4),
      // Depth beyond what the fast reader takes on.
      deep_ok, std::string(300, '[') + std::string(299, ']'),
      // A large call, as the phone's file chunks arrive.
      big, big.substr(0, big.size() - 3),
  };
  for (const auto& text : table) EXPECT_TRUE(reads_as_library(text));
}

TEST(JsonText, RandomValuesAndTheirDamagedTextsReadAsTheLibraryReadsThem) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 3000; ++round) {
    Json v = random_value(rng, 0, true);
    const int indent = round % 3 == 0 ? 2 : -1;
    const bool ascii = round % 2 == 0;
    std::string text = v.dump(indent, ' ', ascii);
    ASSERT_TRUE(reads_as_library(text));
    // (Written and read back: a positive signed integer comes back unsigned.)
    ASSERT_EQ(fw::parse_json(text).dump(), v.dump()) << text;
    // One byte changed, dropped or doubled: both readers refuse it or both
    // read the same value.
    if (text.empty()) continue;
    size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
    std::string changed = text;
    switch (round % 3) {
      case 0: changed[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)); break;
      case 1: changed.erase(at, 1); break;
      default: changed.insert(at, 1, changed[at]);
    }
    ASSERT_TRUE(reads_as_library(changed));
  }
}

TEST(JsonText, WritesWhatTheLibraryWrites) {
  // Every single byte in a string, then random values: well-formed strings
  // come out as dump() writes them; malformed ones as dump() replaces them.
  for (int c = 0; c < 256; ++c) {
    Json v = Json::object();
    // At every place in a word of eight bytes, in a run long enough to be
    // scanned a word at a time.
    v[std::string(1, static_cast<char>(c))] = std::string("x") + static_cast<char>(c) + "y";
    v["long"] = std::string(9 + c % 8, 'a') + static_cast<char>(c) + std::string(20, 'b');
    std::string text = fw::json_text(v);
    EXPECT_EQ(text, v.dump(-1, ' ', false, Json::error_handler_t::replace)) << c;
    EXPECT_TRUE(reads_as_library(text)) << c;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    Json v = random_value(rng, 0, false);
    ASSERT_EQ(fw::json_text(v), v.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // A large Base64 envelope inside an answer, quotes and all.
  Json answer = Json::object();
  answer["id"] = 3;
  answer["ok"] = std::string(R"({"c":")") + std::string(540 * 1024, 'A') + R"(","n":"x","v":1})";
  EXPECT_EQ(fw::json_text(answer), answer.dump());
}

TEST(JsonText, NestingDepthIgnoresBracketsInsideStrings) {
  struct Row {
    std::string text;
    size_t deepest;
  };
  const std::string long_run(37, 'x');  // strings long enough to be scanned eight bytes at a time
  const std::vector<Row> table = {
      {"[]", 1},
      {R"([{"a":[1]}])", 3},
      {R"(["[[[[", "]]"])", 1},
      {"[\"" + long_run + "\\\"[[[[" + long_run + "\"]", 1},
      {"[\"" + long_run + "\\\\\",[[" + long_run + "]]]", 3},
      {"{\"k\xc3\xa9" + long_run + "\":[\"\\u005b" + long_run + "\"]}", 2},
      {"[\"" + long_run + "\"," + std::string(5, '[') + std::string(5, ']') + "]", 6},
      {"\"" + long_run + "[[[", 0},  // an unterminated string opens nothing
  };
  for (const auto& row : table) {
    EXPECT_FALSE(fw::json_nested_deeper_than(row.text, row.deepest)) << row.text;
    if (row.deepest > 0) EXPECT_TRUE(fw::json_nested_deeper_than(row.text, row.deepest - 1)) << row.text;
  }
}
