#include "framework/url/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "framework/url/fuzz/url_fuzz.h"
#include "testing/source_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path source_dir() { return zk_test::source_dir(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const nlohmann::json& table() {
  static const nlohmann::json t =
      nlohmann::json::parse(read_file(source_dir() / "backend/framework/url/tests/url_cases.json"));
  return t;
}

// Where we knowingly differ from the reference parser. `ours` is our href,
// or nullopt where we refuse what it accepts.
struct Deviation {
  const char* input;
  const char* base;  // "" for none
  std::optional<std::string> ours;
};
const Deviation kDeviations[] = {
    // A punycode label that decodes to plain ASCII is no valid ASCII form
    // of anything; ICU refuses it, node keeps it as written.
    {"http://xn--abc-/", "", std::nullopt},
    // A label mixing left-to-right letters or a leading digit with
    // right-to-left letters breaks the bidi rule; node does not check it.
    {"http://a\xD8\xB9.example/", "", std::nullopt},
    {"http://1\xD8\xB9.example/", "", std::nullopt},
    // node drops the empty segment a final ".." leaves in a non-special
    // path once nothing is left to remove; the URL standard keeps it.
    {"..", "foo://h", "foo://h/"},
    {"zk://localhost/..", "", "zk://localhost/"},
    // node treats any segment starting with a letter and ':' as a drive
    // letter that ".." may not remove; only "x:" itself is one.
    {"file:///x:a/..", "", "file:///"},
    // Against a base with an opaque path only "#..." may be resolved; node
    // also accepts text that merely contains a '#'.
    {"x#y", "mailto:a@b.example", std::nullopt},
};

const Deviation* deviation_for(const std::string& input, const std::string& base) {
  for (const auto& d : kDeviations)
    if (input == d.input && base == d.base) return &d;
  return nullptr;
}

std::string describe(const nlohmann::json& c) {
  std::string s = "input " + c["input"].dump();
  if (c.contains("base")) s += " base " + c["base"].dump();
  return s;
}

TEST(UrlOracle, EveryCaseMatchesTheReferenceParser) {
  const auto& cases = table().at("cases");
  ASSERT_GT(cases.size(), 100u);
  std::set<const Deviation*> deviations_seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c));
    const std::string input = c["input"];
    std::optional<url::Url> base;
    if (c.contains("base")) {
      base = url::parse(c["base"].get<std::string>());
      ASSERT_TRUE(base) << "base does not parse";
    }
    const auto u = url::parse(input, base ? &*base : nullptr);
    if (const Deviation* d = deviation_for(input, c.value("base", ""))) {
      deviations_seen.insert(d);
      EXPECT_FALSE(c.value("failure", false)) << "the reference refuses this too";
      if (!d->ours) {
        EXPECT_FALSE(u) << "listed as refused but accepted as " << u->href();
      } else {
        ASSERT_TRUE(u);
        EXPECT_EQ(u->href(), *d->ours);
        EXPECT_NE(u->href(), c["href"]) << "no longer a deviation";
      }
      continue;
    }
    if (c.value("failure", false)) {
      EXPECT_FALSE(u) << "accepted as " << u->href();
      continue;
    }
    ASSERT_TRUE(u) << "refused; reference gives " << c["href"];
    EXPECT_EQ(u->href(), c["href"]);
    EXPECT_EQ(u->protocol(), c["protocol"]);
    EXPECT_EQ(u->username, c["username"]);
    EXPECT_EQ(u->password, c["password"]);
    EXPECT_EQ(u->hostname(), c["hostname"]);
    EXPECT_EQ(u->port_text(), c["port"]);
    EXPECT_EQ(u->path, c["pathname"]);
    EXPECT_EQ(u->search(), c["search"]);
    EXPECT_EQ(u->hash(), c["hash"]);
    EXPECT_EQ(u->origin(), c["origin"]);
    std::string host_port = u->hostname();
    if (!u->port_text().empty()) host_port += ":" + u->port_text();
    EXPECT_EQ(u->host_port(), host_port);
  }
  // Every listed deviation is in the table, so none can go stale unseen.
  EXPECT_EQ(deviations_seen.size(), std::size(kDeviations));
}

TEST(UrlOracle, SerialisedUrlsReadBackUnchanged) {
  for (const auto& c : table().at("cases")) {
    if (c.value("failure", false)) continue;
    SCOPED_TRACE(describe(c));
    const std::string href = c["href"];
    if (deviation_for(c["input"], c.value("base", ""))) continue;
    const auto u = url::parse(href);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->href(), href);
    const auto again = url::parse(u->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *u);
  }
}

TEST(UrlOracle, FormDecodingAndEncodingMatchTheReference) {
  for (const auto& c : table().at("forms")) {
    SCOPED_TRACE(c["input"].dump());
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& pair : c["pairs"]) expected.emplace_back(pair[0], pair[1]);
    const auto pairs = url::form_decode(c["input"].get<std::string>());
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(url::form_encode(pairs), c["encoded"]);
  }
}

// The host decides whether a page may call local-only commands; these are
// the readings that matter most, spelled out independently of the table.
TEST(UrlHost, SecurityRelevantReadings) {
  struct Case {
    const char* input;
    const char* scheme;
    const char* host;  // nullptr: no host
  };
  const Case cases[] = {
      {"http://LOCALHOST:3002/", "http", "localhost"},
      {"https://evil.example\\@localhost/", "https", "evil.example"},
      {"http://localhost\\@evil.example/", "http", "localhost"},
      {"http://localhost@evil.example/", "http", "evil.example"},
      {"http://127.1/", "http", "127.0.0.1"},
      {"http://0x7f.1/", "http", "127.0.0.1"},
      {"http://017700000001/", "http", "127.0.0.1"},
      {"http://%6c%6fcalhost/", "http", "localhost"},
      {"http://[::1]/", "http", "[::1]"},
      {"http://localhost.evil.com/", "http", "localhost.evil.com"},
      {"http://local\thost/", "http", "localhost"},
      {"zk://localhost/index.html", "zk", "localhost"},
      {"about:blank", "about", nullptr},
      {"javascript://localhost/%0aalert(1)", "javascript", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = url::parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, c.scheme);
    if (c.host) EXPECT_EQ(u->host, std::optional<std::string>(c.host));
    else EXPECT_FALSE(u->host);
  }
}

// Links a terminal shows: each of these hosts once came back refused, and
// opening the link then failed with a wrong reason.
TEST(UrlHost, InternationalHostsOfEverydayLinks) {
  struct Case {
    const char* input;
    const char* host;
  };
  const Case cases[] = {
      {"https://example.xn--o3cw4h/", "example.xn--o3cw4h"},
      {"https://xn--ls8h.la/", "xn--ls8h.la"},
      {"https://\xEF\xAC\x80.com/", "ff.com"},          // ligature ff
      {"https://\xE2\x84\x8C.com/", "h.com"},           // black-letter H
      {"https://\xEF\xBD\xB6.jp/", "xn--lck.jp"},       // half-width katakana ka
      {"https://cafe\xCC\x81.fr/", "xn--caf-dma.fr"},    // e + combining acute
      {"https://caf\xC3\xA9.fr/", "xn--caf-dma.fr"},     // precomposed
      {"http://\xE2\x84\xAA.example/", "k.example"},     // Kelvin sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = url::parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, std::optional<std::string>(c.host));
  }
}

TEST(UrlHost, RefusesWhatTheIdnaRulesRefuse) {
  for (const char* input : {"http://a\xE2\x80\x8D" "b/",      // joiner outside a virama context
                            "http://\xEF\xBC\x8F/",           // full-width solidus maps to '/'
                            "http://\xCC\x80" "a.example/",    // label opens with a combining mark
                            "http://xn--a.example/",            // punycode that decodes to nothing valid
                            "http://\xC3\xA9%00b/",            // NUL after decoding
                            "http://\xEF\xBF\xBD/"}) {        // replacement character
    SCOPED_TRACE(input);
    EXPECT_FALSE(url::parse(input));
  }
}

// Punycode costs the square of a label's length: a huge label is refused
// instead of holding the caller.
TEST(UrlHost, OverlongNonAsciiLabelIsRefused) {
  std::string host;
  for (int i = 0; i < 5000; ++i) host += "\xC3\xA9";
  EXPECT_FALSE(url::parse("http://" + host + "/"));
  EXPECT_TRUE(url::parse("http://" + std::string(5000, 'a') + "/"));
}

TEST(UrlParse, InvalidUtf8IsReadAsReplacementCharacters) {
  const auto u = url::parse("http://h/\xFF\xC3?\xE2\x82#\xED\xA0\x80");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(u->query, "%EF%BF%BD");
  EXPECT_EQ(u->fragment, "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(url::parse("http://h\xFF/"));
}

TEST(UrlParse, BaseWithOpaquePathTakesOnlyFragments) {
  const auto base = url::parse("mailto:a@b.example?x");
  ASSERT_TRUE(base);
  const auto frag = url::parse("#top", &*base);
  ASSERT_TRUE(frag);
  EXPECT_EQ(frag->href(), "mailto:a@b.example?x#top");
  EXPECT_FALSE(url::parse("other", &*base));
}

TEST(UrlParse, NonSpecialPathThatLooksLikeAnAuthorityStaysAPath) {
  const auto u = url::parse("web+demo:/.//not-a-host/");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->host);
  EXPECT_EQ(u->path, "//not-a-host/");
  EXPECT_EQ(u->href(), "web+demo:/.//not-a-host/");
  const auto again = url::parse(u->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *u);
}

TEST(UrlPercent, DecodesEscapesAndKeepsStrayPercentSigns) {
  EXPECT_EQ(url::percent_decode("a%20b%2fc%2F"), "a b/c/");
  EXPECT_EQ(url::percent_decode("100%"), "100%");
  EXPECT_EQ(url::percent_decode("%4"), "%4");
  EXPECT_EQ(url::percent_decode("%zz%4g"), "%zz%4g");
  EXPECT_EQ(url::percent_decode("%00%FF"), std::string("\0\xFF", 2));
  EXPECT_EQ(url::percent_decode("+"), "+");
}

TEST(UrlPercent, DefaultPorts) {
  EXPECT_EQ(url::default_port("http"), 80);
  EXPECT_EQ(url::default_port("ws"), 80);
  EXPECT_EQ(url::default_port("https"), 443);
  EXPECT_EQ(url::default_port("wss"), 443);
  EXPECT_EQ(url::default_port("ftp"), 21);
  EXPECT_EQ(url::default_port("file"), std::nullopt);
  EXPECT_EQ(url::default_port("zk"), std::nullopt);
  EXPECT_EQ(url::default_port("HTTP"), std::nullopt);  // schemes arrive lower-cased
}

TEST(UrlForm, EncodesEveryByteThatIsNotSafeAndRoundTrips) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a b", "c&d=e"}, {"", ""}, {"k", "100% +~*-._!'()"}, {"\xC3\xBC", "\x01\x7F"}};
  const std::string encoded = url::form_encode(pairs);
  EXPECT_EQ(encoded, "a+b=c%26d%3De&=&k=100%25+%2B%7E*-._%21%27%28%29&%C3%BC=%01%7F");
  EXPECT_EQ(url::form_decode(encoded), pairs);
}

// Every file of the fuzz corpus, through the same checks the fuzzer makes.
TEST(UrlFuzzCorpus, EveryCorpusFileHoldsTheFuzzProperties) {
  const fs::path dir = source_dir() / "backend/framework/url/fuzz/corpus";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string data = read_file(entry.path());
    EXPECT_EQ(url::fuzz_one(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "")
        << entry.path().filename();
  }
  EXPECT_GT(files, 20u);
}

}  // namespace
