// The key inventory (keyring dumps and both Linux stores), reading one
// secret, and the hand-written service map.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "apikeys/key_inventory.h"
#include "platform/keychain.h"

namespace {

namespace fs = std::filesystem;
using api_keys::KeyName;
namespace dump = api_keys::names_from_dump;

// One item of a dump as the keychain tool prints it.
std::string item(const std::string& cls, const std::string& svce, const std::string& acct) {
  // The three arguments go in untouched, so the caller supplies the quotes, a hexadecimal blob or
  // <NULL>. The service stands twice, under 0x00000007 and under "svce", and the cdat line carries
  // a hexadecimal value followed by quoted text; the parser has to get past both without taking
  // them for a name.
  return "keychain: \"/Users/u/Library/Keychains/login.keychain-db\"\n"
         "version: 512\n"
         "class: " + cls + "\n"
         "attributes:\n"
         "    0x00000007 <blob>=" + svce + "\n"
         "    \"acct\"<blob>=" + acct + "\n"
         "    \"cdat\"<timedate>=0x32303234303130313030303030305A00  \"20240101000000Z\\000\"\n"
         "    \"svce\"<blob>=" + svce + "\n";
}
// Puts plain quotes round both names and escapes nothing. Cases that need another blob form call
// item() with the raw text instead.
std::string genp(const std::string& svce, const std::string& acct) {
  return item("\"genp\"", "\"" + svce + "\"", "\"" + acct + "\"");
}

// Flattens each key to provider:service/account and keeps the order, so one comparison covers the
// names, the provider chosen and the sorting.
std::vector<std::string> ids(const std::vector<KeyName>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.provider + ":" + k.service + "/" + k.account);
  return out;
}

using Ids = std::vector<std::string>;

// Each dump is plain text handed to the parser, so no keychain tool is needed. An empty expected
// list means that the item was passed over; the parser reports no failure for it.
TEST(KeyInventory, DumpsListOnlyProviderKeysInProviderOrder) {
  // These sit on either side of a 64-character limit. "gemini-api-key" is 14 characters and
  // s65.substr(14) adds 51, which makes a 65-character service that still has the listed prefix,
  // so only its length can drop it. a64 is exactly at the limit, and a64 + "a" is one over.
  const std::string s65(65, 's'), a64(64, 'a');
  struct Case {
    const char* name;
    std::string dump;
    Ids want;
  } cases[] = {
      {"empty dump", "", {}},
      {"no generic-password item", item("\"inet\"", "\"openai-api\"", "\"w\"") + item("0x00000010", "\"openai-api\"", "\"w\""), {}},
      {"a backslash in the account", item("\"genp\"", "\"openai-api\"", "\"a\\\\b\""), {}},
      {"a quote inside the account", item("\"genp\"", "\"openai-api\"", "\"a\"b\""), {}},
      {"the NULL marker is an empty account", item("\"genp\"", "\"openai-api\"", "<NULL>"), {"openai:openai-api/"}},
      {"no acct line at all", "keychain: \"k\"\nclass: \"genp\"\n    \"svce\"<blob>=\"meshy-api\"\n", {"meshy:meshy-api/"}},
      {"a hexadecimal service is unknown", item("\"genp\"", "0x6F70656E61692D617069", "\"w\""), {}},
      {"cloudflare account id never, token listed",
       genp("cloudflare-api", "account-id") + genp("cloudflare-api", "token"), {"cloudflare:cloudflare-api/token"}},
      {"gemini prefix",
       genp("gemini-api-key-work", "x") + genp("gemini-api-ke", "x") + genp("gemini-api-key", ""),
       {"gemini:gemini-api-key/", "gemini:gemini-api-key-work/x"}},
      {"the app's own item holds only the Gemini key",
       genp("zeb-korvane", "GEMINI_API_KEY") + genp("zeb-korvane", "OTHER"), {"gemini:zeb-korvane/GEMINI_API_KEY"}},
      {"a duplicate once", genp("openai-api", "w") + genp("openai-api", "w"), {"openai:openai-api/w"}},
      {"provider order, not names",
       genp("openai-api", "a") + genp("cloudflare-api", "token") + genp("zeb-media-s3", "m") +
           genp("elevenlabs-api", "e"),
       {"elevenlabs:elevenlabs-api/e", "aws:zeb-media-s3/m", "cloudflare:cloudflare-api/token",
        "openai:openai-api/a"}},
      {"within a provider by service then account",
       genp("openai-api", "b") + genp("openai-admin", "z") + genp("openai-api", "a"),
       {"openai:openai-admin/z", "openai:openai-api/a", "openai:openai-api/b"}},
      {"65-character service skipped, 64-character account kept",
       genp("gemini-api-key" + s65.substr(14), "x") + genp("meshy-api", a64), {"meshy:meshy-api/" + a64}},
      {"a 65-character account skipped", genp("meshy-api", a64 + "a"), {}},
      {"characters outside the name set", genp("meshy-api", "a b") + genp("meshy-api", "é"), {}},
      {"all five punctuation characters", genp("meta-app", "a.b_c:d@e-f"), {"meta:meta-app/a.b_c:d@e-f"}},
      {"carriage returns before line feeds",
       "keychain: \"k\"\r\nclass: \"genp\"\r\n    \"svce\"<blob>=\"meshy-api\"\r\n    \"acct\"<blob>=\"m\"\r\n",
       {"meshy:meshy-api/m"}},
      {"an item ends at the next keychain line",
       "keychain: \"k\"\nclass: \"genp\"\n    \"svce\"<blob>=\"meshy-api\"\nkeychain: \"k\"\nclass: \"inet\"\n"
       "    \"acct\"<blob>=\"late\"\n",
       {"meshy:meshy-api/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole ordered lists are compared, so a missing key, an extra one, a repeat and a wrong order
    // each fail the case.
    EXPECT_EQ(ids(dump::parse(c.dump)), c.want);
  }
}

// NoValue and Absent are kept apart: <NULL> says the attribute is there without a value, while a
// line with another tag, another type or a hexadecimal blob does not answer for the tag at all.
TEST(KeyInventory, BlobLinesAnswerThreeWays) {
  using K = dump::Attr::Kind;
  // A quoted text with a backslash still counts as a Value, but its content becomes a single NUL
  // byte instead of a half-decoded name. No listed name can contain that byte, which is how the
  // backslash account in the dump test above drops out.
  struct Case {
    const char* line;
    K kind;
    std::string value;
  } cases[] = {
      {"    \"svce\"<blob>=\"openai-api\"", K::Value, "openai-api"},
      {"\"svce\"<blob>=<NULL>", K::NoValue, ""},
      {"    \"svce\"<blob>=0x6F70", K::Absent, ""},
      {"    \"acct\"<blob>=\"x\"", K::Absent, ""},  // another tag
      {"    \"svce\"<uint32>=\"x\"", K::Absent, ""},
      {"    \"svce\"<blob>=\"a\\\"b\"", K::Value, std::string(1, '\0')},
      {"    \"svce\"<blob>=\"\"", K::Value, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The tag asked for is svce in every case, so the well-formed acct line has to come back
    // Absent.
    auto a = dump::blob(c.line, "svce");
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.value, c.value);
  }
}

// A temporary HOME without a session bus: only the file store answers.
class KeyStores : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/zk.XXXXXX";
    home_ = ::mkdtemp(t);
    for (const char* v : {"HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* old = ::getenv(v);
      // The value is copied into a string because the pointer from getenv may no longer hold once
      // the variable is changed below. An unset variable is kept as nothing, apart from one that
      // is set but empty.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) {
      // A variable that was unset before the test is removed again; setting it to an empty text
      // would leave later tests in a different environment.
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    fs::remove_all(home_);
  }
  // Writes one item as the file store keeps it. The folder is made on the first call, so a test
  // that never calls this has no store at all, and a second call for the same names replaces the
  // secret.
  void put(const std::string& service, const std::string& account, const std::string& secret) {
    fs::path dir = home_ / ".zeb-korvane" / "credentials";
    fs::create_directories(dir);
    // The name comes from the store's own encoder, so accounts with characters such as ":" or "@"
    // land where the store expects them.
    fs::path f = dir / platform::keychain::credential_file_name(service, account);
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // file before the mode is changed.
    std::ofstream(f, std::ios::binary | std::ios::trunc) << secret;
    ::chmod(f.c_str(), 0600);
  }
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The items every store test keeps, and what a listing of them must give.
struct StoredItem {
  std::string service, account;
};
// Seven items, of which four are listed. The Cloudflare account id is left out by rule, and
// "Claude Code-credentials" and "unrelated" belong to no provider. The empty account and the one
// containing "@", which also parts service from account in a file name, test the decoding.
const std::vector<StoredItem> kItems = {
    {"openai-api", "work"},     {"meta-app", "team:x@y-app-id"}, {"cloudflare-api", "token"},
    {"cloudflare-api", "account-id"}, {"elevenlabs-api", ""},   {"Claude Code-credentials", "root"},
    {"unrelated", "x"},
};
// In provider order, which is not the order in which kItems stores them.
const Ids kListed = {"elevenlabs:elevenlabs-api/", "cloudflare:cloudflare-api/token",
                     "meta:meta-app/team:x@y-app-id", "openai:openai-api/work"};

// Looks at the same store through two layers: the filtered key names, and the raw items beneath
// them.
TEST_F(KeyStores, FileStoreListsDecodedNamesAndNoSignInFiles) {
  for (const auto& i : kItems) put(i.service, i.account, "secret of " + i.service);
  // The Claude CLI's own sign-in file is read for look-ups, never listed.
  fs::create_directories(home_ / ".claude");
  std::ofstream(home_ / ".claude" / ".credentials.json") << "{}";
  // Names the store does not write are not items.
  fs::path dir = home_ / ".zeb-korvane" / "credentials";
  // An item counts only in the exact spelling the encoder gives it. Some of these could slip past
  // the name comparison, since a%2fb would decode to a/b and a slash is not an allowed character,
  // but the raw count further down would still show them.
  std::ofstream(dir / "openai-api@a%2fb") << "x";  // lower-case escape
  std::ofstream(dir / "openai-api") << "x";        // no "@"
  std::ofstream(dir / "openai-api@a%4") << "x";    // cut escape
  std::ofstream(dir / "openai%2Dapi@w") << "x";    // a plain byte escaped
  fs::create_directories(dir / "openai-api@folder");

  auto listed = api_keys::list_names_blocking();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(ids(*listed), kListed);

  // The lower layer knows nothing of providers, so it returns all seven items, including the three
  // that the key list leaves out.
  auto raw = platform::keychain::list_items();
  EXPECT_FALSE(raw.error);
  EXPECT_EQ(raw.items.size(), kItems.size());
}

// An absent store and an unreadable one must not look alike: the first is an empty success, the
// second an error, so that a caller does not take a failed listing for "no keys".
TEST_F(KeyStores, NoStoreIsAnEmptyListAndABrokenStoreAFailure) {
  // put() has not run, so the credentials folder does not exist yet.
  auto listed = api_keys::list_names_blocking();
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  // The store's folder is a file: the listing cannot be trusted to be whole.
  fs::create_directories(home_ / ".zeb-korvane");
  std::ofstream(home_ / ".zeb-korvane" / "credentials") << "x";
  auto broken = api_keys::list_names_blocking();
  ASSERT_FALSE(broken.ok());
  // The caller gets a general code; the cause inside the store is not part of what is checked
  // here.
  EXPECT_EQ(broken.error().code(), "internal");
}

// A secret that is missing, blank or not valid UTF-8 gives the same no_key code, so a caller
// cannot tell these cases apart by the code.
TEST_F(KeyStores, ReadKeyTrimsAndRefusesWhatIsNotAKey) {
  struct Case {
    const char* name;
    // Nothing means that no file is written, while an empty string means a file of zero bytes.
    // Both end in no_key, but by different paths.
    std::optional<std::string> stored;
    // Trimming works on characters, not bytes: E3 80 80 is U+3000 and C2 A0 is U+00A0, and both
    // go. White space between other characters is kept, as the inner line feed shows.
    std::optional<std::string> want;  // nothing: "no_key"
  } cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"trimmed", std::string(" \tsk-abc\n"), std::string("sk-abc")},
      {"Unicode white space trimmed too", std::string("\xE3\x80\x80k\xC2\xA0"), std::string("k")},
      {"whitespace only", std::string(" \n\t "), std::nullopt},
      {"empty", std::string(""), std::nullopt},
      {"not UTF-8", std::string("sk-\xff"), std::nullopt},
      {"a line feed inside stays", std::string("a\nb"), std::string("a\nb")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the secret of the case before; without this a left-over file would answer for a case
    // that stores nothing.
    fs::remove_all(home_ / ".zeb-korvane");
    if (c.stored) put("openai-api", "w", *c.stored);
    auto r = api_keys::read_key("openai-api", "w");
    if (c.want) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->text, *c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code(), "no_key");
    }
  }
  // The account is exact: an empty account is its own item.
  fs::remove_all(home_ / ".zeb-korvane");
  put("openai-api", "w", "k");
  // Only the account "w" is stored, and a look-up without an account must not fall back to it.
  EXPECT_FALSE(api_keys::read_key("openai-api", "").ok());
}

// A result comes back as an optional: it is empty both when the time runs out and when the work
// throws, so the two look the same to the caller.
TEST(KeyInventory, BlockingGivesUpAtItsLimitAndOnAThrow) {
  // The 30-second limit is far more than this work needs, which leaves the 50-millisecond call
  // below as the one that runs into its limit.
  auto quick = api_keys::blocking<int>(std::chrono::seconds(30), [] { return 7; });
  EXPECT_EQ(quick, 7);
  auto thrown = api_keys::blocking<int>(std::chrono::seconds(30), []() -> int { throw std::runtime_error("x"); });
  EXPECT_EQ(thrown, std::nullopt);
  // The gate keeps the slow work waiting until the test opens it, so the time-out does not depend
  // on how fast the machine is.
  auto gate = std::make_shared<std::promise<void>>();
  // The work goes on after the call has returned, so it holds its own copy of the shared future
  // and refers to nothing on the test's stack. A shared future is used because a plain one cannot
  // be copied, nor can a lambda that holds it.
  auto slow = api_keys::blocking<int>(std::chrono::milliseconds(50), [f = gate->get_future().share()] {
    f.wait();
    return 1;
  });
  EXPECT_EQ(slow, std::nullopt);
  gate->set_value();  // lets the abandoned work end
}

TEST(KeyInventory, SafeTextCleansCutsAndHides) {
  // The order is clean, cut, trim. "   abc" cut to 4 is "   a" and trims to "a"; trimming first
  // would have kept "abc". The bell case is written as two literals because \x07b would be read as
  // one longer escape.
  struct Case {
    std::string in;
    // Counted in characters, not bytes: with 3 the Korean text keeps three syllables, which are
    // nine bytes in UTF-8.
    size_t max;
    // Nothing when no visible text is left, not an empty string. Text that looks like a key is
    // replaced as a whole by the fixed Korean word for "hidden", so no part of it shows.
    std::optional<std::string> want;
  } cases[] = {
      {"\x01\x1f \x7f\xC2\x80\xC2\x9f  \t", 40, std::nullopt},
      {"  billing bot  ", 40, std::string("billing bot")},
      {"a\x07" "b", 40, std::string("ab")},
      {"한국어 메모입니다", 3, std::string("한국어")},
      {"abcdef   ", 4, std::string("abcd")},
      {"   abc", 4, std::string("a")},  // cut first, then trimmed
      {"note " + std::string(40, 'x') + "1", 120, std::string("(숨김)")},
      {"sk-live key", 60, std::string("(숨김)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(api_keys::safe_text(c.in, c.max), c.want);
  }
}

// Builds a map file with n different keys, from openai-api/a0 up to a(n-1). They must differ,
// because repeated keys collapse into one and would not reach the entry limit.
std::string entries_of(size_t n) {
  std::string s = "{\"entries\":{";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string("\"openai-api/a") + std::to_string(i) + "\":{}";
  return s + "}}";
}

// Repeats are treated in two ways: a field with a fixed name, such as entries or owner, may stand
// once, while a repeated key inside the map is accepted and the later one wins.
TEST(KeyInventory, MapFilesParseStrictlyButKeepTheLastOfARepeatedKey) {
  struct Case {
    const char* name;
    std::string text;
    // A single bad value refuses the whole text. The thirteenth service shows that types are
    // checked even for list members beyond the 12 that are kept.
    bool valid;
  } cases[] = {
      {"empty object", "{}", true},
      {"unknown members ignored", R"({"v":1,"entries":{"a/*":{"x":[1],"services":["s"]}}})", true},
      {"entries twice", R"({"entries":{},"entries":{}})", false},
      {"a field twice", R"({"entries":{"a/*":{"owner":"x","owner":"y"}}})", false},
      {"a map key twice", R"({"entries":{"a/*":{"owner":"x"},"a/*":{"owner":"y"}}})", true},
      {"text after the object", R"({} x)", false},
      {"services not a list", R"({"entries":{"a/*":{"services":"s"}}})", false},
      {"a service not a text (past the 12th too)",
       R"({"entries":{"a/*":{"services":["1","2","3","4","5","6","7","8","9","10","11","12",13]}}})", false},
      {"usedByAccount not a boolean", R"({"entries":{"a/*":{"usedByAccount":1}}})", false},
      {"owner a number", R"({"entries":{"a/*":{"owner":5}}})", false},
      {"entries a list", R"({"entries":[]})", false},
      {"top level a list", "[]", false},
      {"200 entries", entries_of(200), true},
      {"201 entries", entries_of(201), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api_keys::parse_map(c.text).has_value(), c.valid);
  }
  // The table only shows that the repeated key is accepted; this shows which of the two owners
  // stays.
  auto m = api_keys::parse_map(R"({"entries":{"a/*":{"owner":"x"},"a/*":{"owner":"y"}}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("a/*").owner, "y");
}

TEST(KeyInventory, MapEntriesAreCleaned) {
  // 11 characters of prefix and 200 of filling make 211, well over the 140 that a map key keeps.
  const std::string long_key = "openai-api/" + std::string(200, 'k');
  std::string services = "[";
  // Makes s0 to s13, two more than the 12 that are kept.
  for (int i = 0; i < 14; ++i) services += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  services += "]";
  std::string words;
  // Ten times "word " is 50 characters. Cut to 40 it is eight words with a space at the end, and
  // trimming that space leaves the 39 characters expected below.
  for (int i = 0; i < 10; ++i) words += "word ";
  auto m = api_keys::parse_map(R"({"entries":{")" + long_key + R"(":{"services":)" + services +
                               R"(},"b/*":{"services":["  ", "x\u0001y", ")" + words +
                               R"("],"owner":"  ","note":"    ","usedByAccount":true},"c/*":{"owner":null}}})");
  ASSERT_TRUE(m);
  const std::string cut = long_key.substr(0, 140);
  // Stops the test here if the key was not cut as expected, since at() would throw below.
  ASSERT_TRUE(m->count(cut));
  EXPECT_EQ(m->at(cut).services.size(), 12u) << "only the first 12 are looked at";
  const auto& b = m->at("b/*");
  // The blank first service is dropped and not kept as an empty text, so two of the three remain.
  EXPECT_EQ(b.services, (std::vector<std::string>{"xy", words.substr(0, 39)})) << "cut to 40, then trimmed";
  EXPECT_EQ(b.owner, std::nullopt);
  EXPECT_EQ(b.note, std::nullopt);
  EXPECT_TRUE(b.usedByAccount);
  // null counts as no owner, whereas a number in the same place refuses the whole file in the test
  // above.
  EXPECT_EQ(m->at("c/*").owner, std::nullopt);
}

// load_mapping is given its folder, so these tests need a temporary folder but leave HOME alone.
class MapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    dir_ = ::mkdtemp(t);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opening the stream empties an existing file, so a second call replaces the text.
  void write(const std::string& text) { std::ofstream(dir_ / api_keys::kMapFile, std::ios::binary) << text; }
  fs::path dir_;
};

// The file is merged by key: an entry with the same key replaces the default as a whole, a new key
// is added, and the other defaults stay.
TEST_F(MapFile, LoadingLaysTheFileOverTheDefaults) {
  auto defaults = api_keys::load_mapping(dir_);
  EXPECT_FALSE(defaults.error) << "a missing file is no error";
  EXPECT_EQ(defaults.path, (dir_ / "api-key-services.json").string());
  EXPECT_EQ(defaults.map.size(), 5u);
  for (const char* k : {"anthropic-api/*", "openai-api/*", "zeb-media-s3/*", "meta-capi/*", "meshy-api/*"})
    EXPECT_TRUE(defaults.map.at(k).usedByAccount) << k;

  write(R"({"entries":{"openai-api/*":{"services":["batch"],"owner":"ops"},
                       "openai-api/work":{"services":["web"],"note":"main"}}})");
  auto m = api_keys::load_mapping(dir_);
  EXPECT_FALSE(m.error);
  const auto* star = api_keys::entry_for(m.map, "openai-api", "other");
  ASSERT_TRUE(star);
  EXPECT_FALSE(star->usedByAccount) << "the file's asterisk entry replaces the default one";
  // With services named and usedByAccount off, the account name itself is not among the users.
  EXPECT_EQ(api_keys::used_by(*star, "other"), std::vector<std::string>{"batch"});
  const auto* work = api_keys::entry_for(m.map, "openai-api", "work");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->note, "main") << "the account's own entry before the asterisk";
  EXPECT_EQ(api_keys::used_by(*work, "work"), std::vector<std::string>{"web"});
  // A default the file leaves alone still answers: the account is the user.
  const auto* meshy = api_keys::entry_for(m.map, "meshy-api", "render-farm");
  ASSERT_TRUE(meshy);
  EXPECT_EQ(api_keys::used_by(*meshy, "render-farm"), std::vector<std::string>{"render-farm"});
  // An account that cleans down to nothing gives no user, not a blank one.
  EXPECT_EQ(api_keys::used_by(*meshy, "\x01 "), std::vector<std::string>{});
  // Neither the defaults nor the file name this service, so there is no asterisk entry to fall
  // back on.
  EXPECT_EQ(api_keys::entry_for(m.map, "elevenlabs-api", "x"), nullptr);
}

TEST_F(MapFile, UnusableFilesKeepTheDefaultsAndSayso) {
  // Two bytes of braces and 65,534 spaces make exactly 65,536. Spaces after the object are valid
  // JSON, so size alone decides between this case and the next.
  const std::string padded = "{}" + std::string(65'536 - 2, ' ');
  struct Case {
    const char* name;
    // Kept as a function so that the file is made inside the loop, after the one before it has
    // been removed.
    std::function<void()> make;
    bool error;
  } cases[] = {
      {"65,536 bytes", [&] { write(padded); }, false},
      {"65,537 bytes", [&] { write(padded + " "); }, true},
      {"not JSON", [&] { write("{"); }, true},
      {"not UTF-8", [&] { write("{\"entries\":{\"a/*\":{\"owner\":\"\xff\"}}}"); }, true},
      {"201 entries", [&] { write(entries_of(201)); }, true},
      {"a folder", [&] { fs::create_directories(dir_ / api_keys::kMapFile); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all takes away a file as well as the folder that the last case puts under the same
    // name.
    fs::remove_all(dir_ / api_keys::kMapFile);
    c.make();
    auto m = api_keys::load_mapping(dir_);
    EXPECT_EQ(m.error, c.error);
    // A refused file adds nothing, so the five defaults are left. The accepted one holds an empty
    // object and adds nothing either.
    EXPECT_EQ(m.map.size(), 5u);
  }
}

}  // namespace

// ---- the Secret Service of a real keyring --------------------------------

namespace {

// Makes one shell word of any text. A single quote closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns the wait status from std::system, not the plain exit code; the callers compare it only
// with 0.
int sh(const std::string& cmd) { return std::system(("/bin/sh -c " + quote(cmd)).c_str()); }

// Set only for the child run, where it tells the two keyring tests which side they are on.
const char* inside_dir() { return ::getenv("ZK_KEYRING_INSIDE"); }

// " NAME='value'" when the variable is set.
std::string pass(const char* name) {
  const char* v = ::getenv(name);
  // An unset variable adds nothing to the command, so it stays unset in the child and does not
  // turn up empty.
  return v ? std::string(" ") + name + "=" + quote(v) : std::string();
}

}  // namespace

// The same items stored in gnome-keyring's Secret Service list exactly as
// they do from the file store. Runs this binary again under a session bus of
// its own with a keyring on it.
TEST(KeyRing, SecretServiceListsLikeTheFileStore) {
  if (inside_dir()) GTEST_SKIP() << "inside";
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  char t[] = "/tmp/zk.XXXXXX";
  const fs::path dir = ::mkdtemp(t);
  fs::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  // Resolved here because /proc/self would name another program once the shell runs, and as a full
  // path it still works after the command's cd /.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string out = (dir / "out.txt").string();
  // env -i starts the child with an empty environment, so the user's own HOME, bus and keyring
  // stay out of reach. The inner command is quoted once more for the second shell, and timeout
  // turns a hang into a failing status.
  int code = sh("cd / && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=" + quote(dir.string()) +
                " XDG_RUNTIME_DIR=" + quote((dir / "run").string()) + " XDG_DATA_HOME=" + quote((dir / "data").string()) +
                " ZK_KEYRING_INSIDE=" + quote(dir.string()) + pass("ZK_SOURCE_DIR") + pass("ZK_BINARY_DIR") +
                // A sanitizer build's child keeps its options and suppressions.
                pass("ASAN_OPTIONS") + pass("LSAN_OPTIONS") + pass("UBSAN_OPTIONS") + " timeout 120 dbus-run-session -- /bin/sh -c " +
                // The spend tests' set-up drops the bus address; it comes back under another name.
                quote("ZK_KEYRING_BUS=\"$DBUS_SESSION_BUS_ADDRESS\" exec " + quote(self) + " --gtest_filter='KeyRingInside.*'") +
                " >" + quote(out) + " 2>&1");
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(code, 0) << text;
  // A run in which the inner test was skipped or matched nothing also exits with 0, so the line
  // for one passed test is required as well.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
  fs::remove_all(dir);
}

TEST(KeyRingInside, ListsStoredItems) {
  if (!inside_dir()) GTEST_SKIP() << "run by KeyRing.SecretServiceListsLikeTheFileStore";
  ASSERT_TRUE(::getenv("ZK_KEYRING_BUS"));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ::getenv("ZK_KEYRING_BUS"), 1);
  // The password comes through standard input, and on this fresh HOME it sets up the keyring that
  // it unlocks.
  ASSERT_EQ(sh("printf pw | gnome-keyring-daemon --unlock --components=secrets >\"$HOME/keyring.out\" 2>&1"), 0);
  struct Stop {
    // Runs on every way out of the test, including an ASSERT that returns early, so the daemon
    // does not outlive it.
    ~Stop() {
      // Several keyring daemons may match the command line. Only one whose environment has this
      // run's XDG_RUNTIME_DIR as a whole line is ended, which spares the one of the user's own
      // session.
      sh("for p in $(pgrep -f '^gnome-keyring-daemon --unlock'); do "
         "tr '\\0' '\\n' </proc/$p/environ 2>/dev/null | grep -qxF \"XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\" && kill $p; "
         "done; true");
    }
  } stop;
  // printf %s adds no line feed, so the stored secret is exact, and quote() keeps the empty
  // account as an argument of its own.
  for (const auto& i : kItems)
    ASSERT_EQ(sh("printf %s " + quote("secret of " + i.service) + " | secret-tool store --label=k service " +
                 quote(i.service) + " account " + quote(i.account)),
              0)
        << i.service;
  // Go programs' keyring form: the account under "username".
  ASSERT_EQ(sh("printf s | secret-tool store --label=k service meshy-api username render"), 0);

  // Asks the Secret Service directly, so neither the error nor the count can come from the file
  // store.
  auto raw = platform::keychain::detail::list_secret_service();
  EXPECT_FALSE(raw.error) << *raw.error;
  EXPECT_EQ(raw.items.size(), kItems.size() + 1);
  auto listed = api_keys::list_names_blocking();
  ASSERT_TRUE(listed.ok());
  Ids want = kListed;
  // Index 2 is the place after elevenlabs and cloudflare and before meta, where the provider order
  // puts meshy.
  want.insert(want.begin() + 2, "meshy:meshy-api/render");
  EXPECT_EQ(ids(*listed), want);
  // Secrets were never asked for: the look-up still reads them as stored.
  auto secret = api_keys::read_key("openai-api", "work");
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret->text, "secret of openai-api");
}
