// Pairing with a code and by same-account automatic pairing, and the device
// commands, through the command edge.
#include "remote/pairing.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "remote/tests/remote_fixture.h"

namespace {

using remote_test::Json;
using remote_test::Phone;
using zk_test::slurp;

// Copies are counted, not bytes: repeat of one 3-byte character 41 times is 41 characters but 123
// bytes, which is how the length tests tell the two measures apart.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Fixture for every test here. The app, the test clock now_, the Mac's public key and the calls
// that start a pairing and send a sealed payload are inherited; the helpers below only wrap
// commands.
class Pairing : public remote_test::RemoteApp {
 protected:
  // Sets the random draws that the next pairing codes are made from, so it has to run before
  // remote_pair_begin. An ASSERT in a helper leaves only the helper, so the calling test goes on
  // after a failure here.
  void draws(std::vector<uint64_t> d) { ASSERT_TRUE(call("test_remote_draws", {{"draws", d}}).ok); }
  Json devices() {
    auto r = call("remote_devices");
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  }
  // Gives an empty string for a refused pairing, so the caller's comparison fails with a message
  // instead of reading a payload that is not there.
  std::string paired_name(const zk_test::Answer& a) {
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.ok ? a.value["payload"]["name"].get<std::string>() : std::string();
  }
};

// A code is the draw modulo 1,000,000, padded with zeros to six digits. 4,294,000,000 is the
// largest multiple of 1,000,000 that fits in 32 bits, so draws from there up are skipped; keeping
// them would make the codes 000000 to 967295 slightly more likely than the rest.
TEST_F(Pairing, TheCodeIsSixDigitsFromAFairDraw) {
  struct Case {
    std::vector<uint64_t> draws;
    std::string code;
  };
  // In the second row two draws are thrown away and the third, 4,293,999,999, leaves the remainder
  // 999999. The third row shows the wrap: 1,000,000 leaves 0, which must still print as six
  // digits.
  const Case cases[] = {
      {{42}, "000042"},
      // Draws above 4,293,999,999 are drawn again.
      {{4'294'967'295u, 4'294'000'000u, 4'293'999'999u}, "999999"},
      {{1'000'000}, "000000"},
  };
  // Each round begins a new pairing while the one before is still open, so beginning must succeed
  // then too.
  for (const auto& c : cases) {
    draws(c.draws);
    auto r = call("remote_pair_begin");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["code"], c.code);
    EXPECT_EQ(r.value["expiresAt"], now_ + 300'000);
  }
  auto id = call("remote_identity").value;
  auto r = call("remote_pair_begin").value;
  // Json here keeps insertion order, so collecting the keys checks their order in the reply as
  // well as that there are no others.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"qr", "code", "expiresAt"}));
  // The link repeats the code of the same reply and carries the 32-byte public key in the URL form
  // of base64, since "+" and "/" of the plain form are unsuitable in a query.
  EXPECT_EQ(r["qr"], "zebkorv://pair?v=1&mac=" + id["macId"].get<std::string>() + "&pub=" +
                         remote::encode_base64_url(mac_pub_.data(), 32) + "&code=" + r["code"].get<std::string>());
}

// Follows codes through replacement, the limit of five wrong attempts, and expiry. The steps build
// on each other, so their order matters.
TEST_F(Pairing, WrongCodesNewCodesAndExpiry) {
  Phone phone;
  const std::string first = begin_pairing();
  // These three attempts are charged to the first code. If they carried over to the second one,
  // its second wrong attempt would already be the fifth and the table below would fail there.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(send_pair(phone, "bad")), "wrong pairing code");
  // Picks the next code so that it cannot equal the first: 000001, or 000002 when the first
  // happened to be 000001. Without this the "replaced code" row could send a code that is right.
  draws({first == "000001" ? 2u : 1u});
  const std::string second = begin_pairing();
  ASSERT_NE(first, second);

  struct Row {
    std::string what;
    Json code;  // null: no "code" at all
    std::string want;
  };
  // The rows run in order against one code. The first four use up attempts one to four, the fifth
  // revokes the code, and the last finds nothing to match even with the right digits. A missing
  // code and one sent as a number count as attempts too; the number has the right value but is not
  // text.
  const Row rows[] = {
      {"the replaced code (attempts start again)", first, "wrong pairing code"},
      {"a code of another length", second + "0", "wrong pairing code"},
      {"no code", nullptr, "wrong pairing code"},
      {"a code that is a number", std::stoi(second), "wrong pairing code"},
      {"the fifth wrong code", "999999" == second ? "000000" : "999999", "wrong pairing code; code revoked"},
      {"the right code afterwards", second, "no pairing in progress"},
  };
  for (const auto& row : rows) EXPECT_EQ(outcome(send_pair(phone, row.code)), row.want) << row.what;
  // No refusal above may leave a device behind.
  EXPECT_EQ(devices(), Json::array());

  // A code works until and including its expiry time.
  const std::string code = begin_pairing();
  advance(300'000);
  EXPECT_EQ(outcome(send_pair(phone, code)), "ok") << "at expiresAt";
  Phone late;
  const std::string code2 = begin_pairing();
  // One step past expiresAt. The first attempt reports the expiry and also ends the pairing, which
  // is why the same code then gets a different answer.
  advance(300'001);
  EXPECT_EQ(outcome(send_pair(late, code2)), "pairing code expired");
  EXPECT_EQ(outcome(send_pair(late, code2)), "no pairing in progress");
}

// Pairing with a code repairs a name instead of refusing it: control and format characters go, the
// ends are trimmed, the rest is cut to 40 characters and trimmed again, and "Phone" stands in when
// nothing is left or the name is not text.
TEST_F(Pairing, NamesAreCleaned) {
  const std::string fifty(50, 'a');
  struct Row {
    std::string what;
    std::optional<Json> name;
    std::string stored;
  };
  // The cut row needs the second trim: 39 letters, a space and "c" make 41 characters, the cut to
  // 40 drops the "c", and the space now at the end has to go as well. The limit counts characters,
  // so 40 characters of 3 bytes keep all 120 bytes.
  const Row rows[] = {
      {"blanks, a bell and blanks", Json("  \aMy Phone  "), "My Phone"},
      {"50 letters", Json(fifty), fifty.substr(0, 40)},
      {"cut, then trimmed again", Json(std::string(39, 'b') + " c"), std::string(39, 'b')},
      {"41 characters of 3 bytes", Json(repeat("\xEA\xB0\x80", 41)), repeat("\xEA\xB0\x80", 40)},
      {"C1 controls and a no-break space", Json("\xC2\xA0Pixel\xC2\x85\xC2\x9F 8\xC2\xA0"), "Pixel 8"},
      // Format characters: a right-to-left override that would show "Phone
      // evil" reversed, zero-width marks, a byte-order mark, bidi isolates.
      {"an override", Json("My \u202Eenohp"), "My enohp"},
      {"zero-width and BOM", Json("\uFEFFPi\u200Bxel\u200D\u200E"), "Pixel"},
      {"isolates and embeddings", Json("\u2066\u202AA\u202C\u2069"), "A"},
      {"only format characters", Json("\u200B\u2067\u00AD"), "Phone"},
      {"blank", Json("   "), "Phone"},
      {"absent", std::nullopt, "Phone"},
      {"not text", Json(12), "Phone"},
  };
  // There are twelve rows and room for ten devices, so each row's device is revoked before the
  // next one pairs.
  for (const auto& row : rows) {
    Phone phone;
    auto r = send_pair(phone, begin_pairing(), row.name);
    EXPECT_EQ(paired_name(r), row.stored) << row.what;
    ASSERT_TRUE(r.ok);
    // The whole payload is compared, so an added or missing field fails too. The device id comes
    // from the phone's public key, and "auto" is false because a code was used.
    EXPECT_EQ(r.value["payload"],
              (Json{{"kind", "paired"}, {"deviceId", remote::peer_id("ph-", phone.pub)}, {"name", row.stored}, {"auto", false}}));
    if (HasFailure()) break;
    // Keep below the device limit.
    ASSERT_TRUE(call("remote_revoke", {{"deviceId", r.value["deviceId"]}}).ok);
  }
}

// A full list refuses the phone without spending the code, so the user can revoke a device and try
// again with the same one.
TEST_F(Pairing, TheDeviceLimitKeepsTheCodeForAfterARevoke) {
  std::vector<std::string> ids;
  // The phones are temporaries: only their ids are needed later, and ids[i] belongs to the device
  // named "p" plus i.
  for (int i = 0; i < 10; ++i) ids.push_back(pair(Phone(), "p" + std::to_string(i)));
  ASSERT_EQ(devices().size(), 10u);

  Phone eleventh;
  const std::string code = begin_pairing();
  EXPECT_EQ(outcome(send_pair(eleventh, code)), "device limit reached");
  EXPECT_EQ(outcome(send_pair(eleventh, code)), "device limit reached") << "the code stays usable";
  ASSERT_TRUE(call("remote_revoke", {{"deviceId", ids[3]}}).ok);
  EXPECT_EQ(outcome(send_pair(eleventh, code)), "ok");

  // Ten again, after one revoke and one pairing. Removing p3 moves p4 to index 3, and the new
  // phone goes to the end instead of filling the gap.
  Json list = devices();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[2]["name"], "p2");
  EXPECT_EQ(list[3]["name"], "p4") << "pairing order, the revoked one gone";
  EXPECT_EQ(list[9]["deviceId"], remote::peer_id("ph-", eleventh.pub));
  EXPECT_EQ(list[9]["pub"], eleventh.pub_text);
  EXPECT_EQ(list[9]["pairedAt"], now_);
  // The file and the command must agree on every field, and on the order of devices and keys,
  // because ordered objects compare in order.
  EXPECT_EQ(Json::parse(slurp(remote_dir() / "devices.json")), list);
}

TEST_F(Pairing, RevokingAnUnknownDeviceTouchesNothing) {
  pair(Phone(), "kept");
  const auto path = remote_dir() / "devices.json";
  const std::string before = slurp(path);
  struct stat st_before {};
  ASSERT_EQ(::stat(path.c_str(), &st_before), 0);
  EXPECT_EQ(call("remote_revoke", {{"deviceId", "ph-AAAAAAAAAAAAAAAA"}}).error(), "unknown device");
  struct stat st_after {};
  ASSERT_EQ(::stat(path.c_str(), &st_after), 0);
  EXPECT_EQ(slurp(path), before);
  // Replacing the file through a rename would leave the same bytes under a new inode, which the
  // comparison of contents alone would miss.
  EXPECT_EQ(st_after.st_ino, st_before.st_ino) << "not rewritten";
  EXPECT_EQ(devices().size(), 1u);
}

// Automatic pairing needs no code but obeys a setting, and it is stricter about names than pairing
// with a code: an unsuitable name is refused, not cleaned.
TEST_F(Pairing, SameAccountAutomaticPairing) {
  // Sends an autopair payload from the given phone, stamped with the test clock, and returns the
  // outcome as text. Without a name the key is left out altogether, which differs from sending an
  // empty one.
  auto autopair = [&](const Phone& p, std::optional<Json> name) {
    Json payload{{"kind", "autopair"}, {"ts", now_}};
    if (name) payload["name"] = *name;
    return outcome(unseal(p.seal(payload, mac_pub_)));
  };
  ASSERT_EQ(call("remote_settings").value, (Json{{"autoPairSameAccount", true}}));
  EXPECT_EQ(call("remote_set_autopair", {{"enabled", false}}).value, (Json{{"autoPairSameAccount", false}}));
  EXPECT_EQ(slurp(remote_dir() / "settings.json"), R"({"autoPairSameAccount":false})");
  // "x" is an acceptable name, so this refusal can only come from the setting.
  EXPECT_EQ(autopair(Phone(), Json("x")), "same-account autopair disabled");
  EXPECT_EQ(call("remote_set_autopair", {{"enabled", true}}).value, (Json{{"autoPairSameAccount", true}}));
  EXPECT_EQ(call("remote_settings").value, (Json{{"autoPairSameAccount", true}}));

  struct Row {
    std::string what;
    std::optional<Json> name;
    std::string want;
  };
  // Several of these names would be cleaned and accepted with a code. Here each is refused before
  // a device is stored, which the empty list after the loop confirms.
  const Row rows[] = {
      {"no name", std::nullopt, "missing name"},
      {"a name that is a number", Json(5), "missing name"},
      {"41 characters", Json(std::string(41, 'n')), "bad device name"},
      {"a tab", Json("my\tphone"), "bad device name"},
      {"a C1 control", Json("my\xC2\x85phone"), "bad device name"},
      {"a right-to-left override", Json("my\u202Ephone"), "bad device name"},
      {"a zero-width space", Json("my\u200Bphone"), "bad device name"},
      {"41 characters of 3 bytes", Json(repeat("\xEA\xB0\x80", 41)), "bad device name"},
  };
  for (const auto& row : rows) EXPECT_EQ(autopair(Phone(), row.name), row.want) << row.what;
  EXPECT_EQ(devices(), Json::array());

  // This phone is kept in a variable because its key and id are compared with the stored record
  // below.
  Phone spaced;
  ASSERT_EQ(autopair(spaced, Json(" x ")), "ok") << "kept without the spaces at its ends";
  ASSERT_EQ(autopair(Phone(), Json("")), "ok") << "an empty name pairs, under the default name";
  ASSERT_EQ(autopair(Phone(), Json(repeat("\xEA\xB0\x80", 40))), "ok") << "40 characters of 3 bytes";
  Json list = devices();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (Json{{"deviceId", remote::peer_id("ph-", spaced.pub)},
                           {"name", "x"},
                           {"pub", spaced.pub_text},
                           {"pairedAt", now_},
                           {"auto", true}}));
  EXPECT_EQ(list[1]["name"], "Phone");
}

// A name that would show nothing in the device list, whichever way the phone
// pairs, is stored as "Phone"; a name shows on one line; names with something
// to see are kept as written, joined emoji and Persian spelling included.
TEST_F(Pairing, NamesShowSomethingOnOneLine) {
  // Three characters per copy. The cut at 40 takes 13 whole copies, 39 characters, and the first
  // syllable of the next, so it does not end on a space.
  const std::string long_name = repeat("\uBBFC\uC9C0 ", 100);  // 300 characters
  struct Row {
    std::string what;
    std::string name;
    std::string by_code;  // what pairing with a code stores
    std::string by_auto;  // what automatic pairing stores
  };
  // The two columns differ where characters have to be removed or the name is too long: the code
  // path repairs, automatic pairing refuses. In the row with the override, removing it leaves the
  // joiner between two letters, so the joiner stays.
  const Row rows[] = {
      {"empty", "", "Phone", "Phone"},
      {"spaces", "   ", "Phone", "Phone"},
      {"ideographic and no-break spaces", "\u3000\u00A0\u2003", "Phone", "Phone"},
      {"two Hangul fillers", "\u3164\u3164", "Phone", "Phone"},
      {"a blank Braille pattern", "\u2800", "Phone", "Phone"},
      {"Hangul choseong and jungseong fillers", "\u115F\u1160", "Phone", "Phone"},
      {"a halfwidth Hangul filler between spaces", " \uFFA0 ", "Phone", "Phone"},
      {"fillers and blanks mixed", "\u3164 \u2800\u3000\uFFA0", "Phone", "Phone"},
      // Refused outright by automatic pairing, emptied by the code path.
      {"zero-width characters and a filler", "\u200B\u3164\u200D", "Phone", "bad device name"},
      // Names with something to see.
      {"Korean", "\uB0B4 \uD734\uB300\uD3F0", "\uB0B4 \uD734\uB300\uD3F0",
       "\uB0B4 \uD734\uB300\uD3F0"},
      {"an inner space", "Pixel 8", "Pixel 8", "Pixel 8"},
      {"a Hangul syllable among fillers", "\u3164\uAC00\u3164", "\u3164\uAC00\u3164",
       "\u3164\uAC00\u3164"},
      {"a Braille letter", "\u2801", "\u2801", "\u2801"},
      // Default-ignorable characters and marks with nothing to sit on.
      {"a combining grapheme joiner", "\u034F", "Phone", "Phone"},
      {"an emoji variation selector", "\uFE0F", "Phone", "Phone"},
      {"a Khmer inherent vowel", "\u17B5", "Phone", "Phone"},
      {"a supplementary variation selector", "\U000E0100", "Phone", "Phone"},
      {"a lone combining acute", "\u0301", "Phone", "Phone"},
      {"marks after a space", " \u0301\u0308 ", "Phone", "Phone"},
      {"an accent on its letter", "Rene\u0301", "Rene\u0301", "Rene\u0301"},
      // One line, no blanks at the ends.
      {"a line separator inside", "Ph\u2028one", "Ph one", "Ph one"},
      {"a paragraph separator inside", "Ph\u2029one", "Ph one", "Ph one"},
      {"separators at the ends", "\u2028Pixel\u2029", "Pixel", "Pixel"},
      {"spaces at both ends", "  Pixel 8 ", "Pixel 8", "Pixel 8"},
      // Joiners that join stay; the others go (or are refused).
      {"a woman technologist", "\U0001F469\u200D\U0001F4BB \uD3F0", "\U0001F469\u200D\U0001F4BB \uD3F0",
       "\U0001F469\u200D\U0001F4BB \uD3F0"},
      {"a family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
      {"a flag with its variation selector", "\U0001F3F3\uFE0F\u200D\U0001F308",
       "\U0001F3F3\uFE0F\u200D\U0001F308", "\U0001F3F3\uFE0F\u200D\U0001F308"},
      {"a Persian name with a non-joiner", "\u06AF\u0648\u0634\u06CC\u200C\u0627\u0645",
       "\u06AF\u0648\u0634\u06CC\u200C\u0627\u0645", "\u06AF\u0648\u0634\u06CC\u200C\u0627\u0645"},
      {"Korean", "\uBBFC\uC9C0\uC758 \uD3F0", "\uBBFC\uC9C0\uC758 \uD3F0", "\uBBFC\uC9C0\uC758 \uD3F0"},
      {"a joiner at the end", "Pixel\u200D", "Pixel", "bad device name"},
      {"a joiner before a space", "\U0001F469\u200D \U0001F4BB", "\U0001F469 \U0001F4BB", "bad device name"},
      {"a joiner beside a removed override", "a\u200D\u202Eb", "a\u200Db", "bad device name"},
      {"300 characters", long_name, repeat("\uBBFC\uC9C0 ", 13) + "\uBBFC", "bad device name"},
  };
  // Returns the whole answer, not just its outcome, because the loop needs the stored name on
  // success and the error text on refusal.
  auto autopair = [&](const Phone& p, const std::string& name) {
    return unseal(p.seal(Json{{"kind", "autopair"}, {"ts", now_}, {"name", name}}, mac_pub_));
  };
  // Each row pairs one phone by code and then another automatically, so the list holds the code's
  // name first. Both are revoked at the end, or the rows would soon reach the device limit.
  for (const auto& row : rows) {
    Phone by_code;
    EXPECT_EQ(paired_name(send_pair(by_code, begin_pairing(), Json(row.name))), row.by_code) << row.what;
    Phone by_auto;
    auto a = autopair(by_auto, row.name);
    EXPECT_EQ(a.ok ? a.value["payload"]["name"].get<std::string>() : a.error(), row.by_auto) << row.what;
    Json listed = Json::array();
    for (const auto& d : devices()) listed.push_back(d["name"]);
    Json want = Json::array({row.by_code});
    // A refused automatic pairing must add nothing, so the list then has the one name only.
    if (a.ok) want.push_back(row.by_auto);
    EXPECT_EQ(listed, want) << row.what << ": the device list shows the stored names";
    if (HasFailure()) break;
    // Keep below the device limit.
    for (const auto& d : devices()) ASSERT_TRUE(call("remote_revoke", {{"deviceId", d["deviceId"]}}).ok);
  }
}

}  // namespace
