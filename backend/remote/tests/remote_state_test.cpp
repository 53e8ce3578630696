/*
 * Checks how the remote state is created, loaded and saved, from the whole state down to the key
 * and base64 helpers under it. The state tests put files in a temporary HOME and then make the
 * first call, because that call does the loading; what it returns is compared with the bytes,
 * modes and names left on disk. The writer tests cover the replace step that saving depends on,
 * including writes cut short by a file size limit. Those limits apply to the whole process, so
 * each is lifted again before the results are read.
 */
#include "remote/remote_state.h"

#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "remote/pairing.h"
#include "testing/source_dir.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using zk_test::slurp;
using zk_test::TempHome;

// Gives 0 when the path can't be read, so a missing file fails a comparison with 0600 or 0700. The
// mask keeps the setuid, setgid and sticky bits, so a stray one shows up too.
unsigned mode_of(const fsys::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string b64(const std::vector<uint8_t>& bytes) { return remote::encode_base64(bytes.data(), bytes.size()); }

// A valid identity file for a fixed secret.
std::string identity_for(uint8_t fill) {
  remote::Key secret;
  secret.fill(fill);
  remote::Key pub;
  // The public half has to be derived from the secret, because loading refuses a pair that does
  // not match.
  crypto_scalarmult_base(pub.data(), secret.data());
  return fw::Json{{"secret", remote::encode_base64(secret.data(), 32)}, {"public", remote::encode_base64(pub.data(), 32)}}
      .dump();
}

// The state reads nothing when it is constructed, so a test can still write files in its body
// before the first call. The home is declared before the state and therefore outlives it.
class RemoteState : public ::testing::Test {
 protected:
  // sodium_init gives 1 when the library is already initialised, which is the case from the second
  // test on in one process; only a negative value is a failure.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  fsys::path remote_dir() const { return home_.data_dir() / "remote"; }
  TempHome home_;
  remote::RemoteState state_;
};

TEST_F(RemoteState, FirstUseCreatesAPrivateIdentityAndDefaultSettings) {
  // Asking for the devices is what triggers the load, and with it the creation of the folder and
  // its files.
  auto devices = remote::paired_devices(state_);
  ASSERT_TRUE(devices.ok()) << devices.error();
  EXPECT_TRUE(devices->empty());

  EXPECT_EQ(mode_of(remote_dir()), 0700u);
  EXPECT_EQ(mode_of(remote_dir() / "identity.json"), 0600u);
  EXPECT_EQ(mode_of(remote_dir() / "settings.json"), 0600u);
  // No devices file is written until there is a device to save; its absence reads as an empty
  // list.
  EXPECT_FALSE(fsys::exists(remote_dir() / "devices.json"));
  EXPECT_EQ(slurp(remote_dir() / "settings.json"), R"({"autoPairSameAccount":true})");

  auto id = fw::Json::parse(slurp(remote_dir() / "identity.json"));
  ASSERT_EQ(id.size(), 2u);
  auto secret = remote::decode_key(id["secret"].get<std::string>());
  ASSERT_TRUE(secret.ok());
  remote::Key pub;
  crypto_scalarmult_base(pub.data(), secret->data());
  EXPECT_EQ(id["public"], remote::encode_base64(pub.data(), 32));

  // A second state (the next start) keeps the same identity.
  remote::RemoteState next;
  auto g = remote::lock_core(next);
  ASSERT_TRUE(g.ok());
  // The first star opens the result, the second the lock guard, and the arrow reaches the core
  // held inside.
  EXPECT_EQ((**g)->secret, *secret);
  EXPECT_EQ((**g)->public_key, pub);
}

TEST_F(RemoteState, LoadsDevicesInOrderAndToleratesMissingAuto) {
  home_.write_data("remote/identity.json", identity_for(7));
  home_.write_data("remote/settings.json", R"({"autoPairSameAccount":false,"later":1})");
  // The unknown keys "extra" and "later" are ignored. A "pub" of four characters holds only three
  // bytes, so loading keeps the text as it is and does not check it as a key.
  home_.write_data("remote/devices.json", R"([
    {"deviceId":"ph-AAAAAAAAAAAAAAAA","name":"Pixel","pub":"cHVi","pairedAt":1700000000000,"auto":true,"extra":"x"},
    {"deviceId":"ph-BBBBBBBBBBBBBBBB","name":"iPhone","pub":"cHViMg==","pairedAt":1700000000001}
  ])");
  auto devices = remote::paired_devices(state_);
  ASSERT_TRUE(devices.ok()) << devices.error();
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0], (remote::Device{"ph-AAAAAAAAAAAAAAAA", "Pixel", "cHVi", 1700000000000, true}));
  EXPECT_EQ((*devices)[1], (remote::Device{"ph-BBBBBBBBBBBBBBBB", "iPhone", "cHViMg==", 1700000000001, false}));
  auto g = remote::lock_core(state_);
  ASSERT_TRUE(g.ok());
  EXPECT_FALSE((**g)->settings.auto_pair_same_account);
}

// A prefix ending in a space is matched only at the start of the error, as the parser's own words
// follow it; any other prefix is the whole message.
struct BadFile {
  const char* file;
  std::string content;
  std::string error_prefix;
};

TEST_F(RemoteState, BrokenFilesFailEveryLoadAndStayUntouched) {
  remote::Key other;
  other.fill(9);
  auto mismatched = fw::Json::parse(identity_for(7));
  // Well formed and of the right length, so only the comparison with the secret can refuse it.
  mismatched["public"] = remote::encode_base64(other.data(), 32);
  // Where the public key is just "x", the expected error is still the one for the secret, which
  // shows that the secret is decoded first.
  const BadFile cases[] = {
      {"identity.json", mismatched.dump(), "identity.json: public key does not match secret"},
      {"identity.json", fw::Json{{"secret", b64(std::vector<uint8_t>(31, 1))}, {"public", "x"}}.dump(),
       "bad key length"},
      {"identity.json", fw::Json{{"secret", b64(std::vector<uint8_t>(33, 1))}, {"public", "x"}}.dump(),
       "bad key length"},
      {"identity.json", R"({"secret":"AAAA*AAA","public":"x"})", "bad key encoding"},
      // Canonical decoding: padding is required.
      {"identity.json", R"({"secret":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE","public":"x"})", "bad key encoding"},
      {"identity.json", R"({"secret":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="})", "identity.json: "},
      {"identity.json", "{", "identity.json: "},
      {"devices.json", R"([{"deviceId":"ph-x","name":"n","pub":"p"}])", "devices.json: "},
      {"devices.json", R"({"deviceId":"ph-x"})", "devices.json: "},
      {"devices.json", R"([{"deviceId":"ph-x","name":"n","pub":"p","pairedAt":"soon"}])", "devices.json: "},
      {"settings.json", R"({})", "settings.json: "},
      {"settings.json", R"({"autoPairSameAccount":"yes"})", "settings.json: "},
  };
  for (const auto& c : cases) {
    TempHome home;
    // A sound identity lets the load get as far as the devices or settings file under test.
    if (std::string(c.file) != "identity.json") home.write_data("remote/identity.json", identity_for(3));
    home.write_data(std::string("remote/") + c.file, c.content);
    remote::RemoteState state;
    // The second attempt shows that a failed load leaves nothing behind that a later call would
    // take for a loaded state.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = remote::paired_devices(state);
      ASSERT_FALSE(r.ok()) << c.file << " " << c.content;
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
      if (c.error_prefix.back() != ' ') {
        EXPECT_EQ(r.error(), c.error_prefix);
      }
    }
    // A broken identity must not be replaced by a new one: the secret in it would be lost, and
    // with it the key that paired phones seal to.
    EXPECT_EQ(slurp(home.data_dir() / "remote" / c.file), c.content);
  }
}

TEST_F(RemoteState, PoisonedLock) {
  try {
    // The guard is released while the exception unwinds, and that is what poisons the lock. Later
    // callers get an error instead of a state its holder may have left half changed.
    auto g = state_.core.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::exception&) {
  }
  auto r = remote::paired_devices(state_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "remote state poisoned");
}

TEST(WritePrivateAtomic, ReplacesTheTargetWithAPrivateFile) {
  TempHome home;
  const auto target = home.dir() / "state.json";
  {
    std::ofstream(target) << "old";
  }
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(remote::write_private_atomic(target, "new").ok());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  // Counts the folder's entries; a default-constructed iterator marks the end.
  EXPECT_EQ(std::distance(fsys::directory_iterator(home.dir()), fsys::directory_iterator()), 1)
      << "no temporary file is left beside the target";

  const auto plain = home.dir() / "plain";
  ASSERT_TRUE(remote::write_private_atomic(plain, "x").ok());
  EXPECT_EQ(slurp(plain), "x");
}

// The identity's secret key goes through this writer: a symbolic link planted
// where an older writer put its fixed temporary file must neither receive the
// bytes nor have its target re-moded.
TEST(WritePrivateAtomic, APlantedSymlinkReceivesNothing) {
  TempHome home;
  const auto victim = home.dir() / "victim";
  {
    std::ofstream(victim) << "mine";
  }
  ::chmod(victim.c_str(), 0644);
  const auto target = home.dir() / "identity.json";
  for (const char* planted : {"identity.json.tmp", "identity.tmp", ".identity.json.tmp"})
    fsys::create_symlink(victim, home.dir() / planted);
  ASSERT_TRUE(remote::write_private_atomic(target, R"({"secret":"s"})").ok());
  EXPECT_EQ(slurp(target), R"({"secret":"s"})");
  // Reading the file and its mode both follow links, so this check is needed to show that the
  // target itself is a regular file.
  EXPECT_FALSE(fsys::is_symlink(target));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(slurp(victim), "mine");
  EXPECT_EQ(mode_of(victim), 0644u);
}

TEST(WritePrivateAtomic, TwoWritersNeverShareATemporaryFile) {
  TempHome home;
  const auto target = home.dir() / "devices.json";
  std::vector<std::thread> writers;
  // Each writer repeats one letter of its own, "a" to "d", so bytes from two writers can be told
  // apart.
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(remote::write_private_atomic(target, std::string(1000, char('a' + w))).ok());
    });
  for (auto& t : writers) t.join();
  auto text = slurp(target);
  // Also guards the use of the first character below, which names the writer whose content the
  // rest must match.
  ASSERT_EQ(text.size(), 1000u);
  EXPECT_EQ(text, std::string(1000, text[0])) << "one writer's whole content, never a mix";
}

TEST(WritePrivateAtomic, AFailedWriteLeavesThePreviousFile) {
  TempHome home;
  const auto target = home.dir() / "devices.json";
  ASSERT_TRUE(remote::write_private_atomic(target, "[]").ok());
  // Root ignores permissions; a file size limit fails the write itself.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Four of the 100 bytes fit, so the write fails with part of the content already in the
  // temporary file. Only the soft limit is lowered, which lets it be raised again without
  // privileges.
  small.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = remote::write_private_atomic(target, std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(slurp(target), "[]");
  EXPECT_EQ(std::distance(fsys::directory_iterator(home.dir()), fsys::directory_iterator()), 1)
      << "the failed writer removed its temporary file";
}

TEST(SaveDevices, WritesTheFileByteForByte) {
  TempHome home;
  // The names hold Korean text, quotes and a slash, so the comparison also fixes how each of them
  // is escaped.
  const std::vector<remote::Device> two = {
      {"ph-Zt0lW3bqY_8-dQ1x", "지수의 폰", "3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhs=", 1765584000000, false},
      {"ph-Kk9-pQ2rS_3tU4vW", "Pixel \"8\" / work", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 1765584000001, true},
  };
  const auto fixtures = zk_test::source_path("backend/remote/tests/fixtures");
  ASSERT_TRUE(remote::Core::save_devices(home.dir(), two).ok());
  EXPECT_EQ(slurp(home.dir() / "devices.json"), slurp(fixtures / "devices_two.json"));
  EXPECT_EQ(mode_of(home.dir() / "devices.json"), 0600u);
  ASSERT_TRUE(remote::Core::save_devices(home.dir(), {}).ok());
  EXPECT_EQ(slurp(home.dir() / "devices.json"), slurp(fixtures / "devices_empty.json"));
}

// Runs `work` with every write of more than a byte failing (root ignores
// permissions, a file size limit does not).
template <class Work>
void with_writes_failing(Work work) {
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // A first write can store one byte and the next one fails. The limit is restored only after the
  // work returns, so the work must not leave by an exception.
  small.rlim_cur = 1;
  ::setrlimit(RLIMIT_FSIZE, &small);
  work();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
}

std::vector<std::string> listing(const fsys::path& dir) {
  std::vector<std::string> names;
  // Directory order is unspecified, so the names are sorted to make two listings comparable.
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(RemoteState, FailedSavesChangeNeitherTheFilesNorMemory) {
  // The core is loaded directly, without the lock around it, so the test can look at its members
  // between calls.
  auto loaded = remote::Core::load_or_create(remote_dir());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  remote::Core& core = *loaded;
  remote::Key phone{}, other{};
  phone.fill(1);
  other.fill(2);
  remote::Nonce n1{}, n2{};
  n2.fill(2);
  // A first device is saved while writing still works, which gives the failed saves below a file
  // and a list to leave alone.
  ASSERT_TRUE(core.register_device("cGhvbmU=", phone, "first", false, n1, 1000, 1000).ok());
  auto pairing = remote::pair_begin(core, 1000);
  const std::string code = pairing["code"];

  const std::string devices_before = slurp(remote_dir() / "devices.json");
  const std::string settings_before = slurp(remote_dir() / "settings.json");
  const auto files_before = listing(remote_dir());
  // A copy, so later changes to the core's list can't alter what it is compared with.
  const auto memory_before = core.devices;
  const fw::Json pair{{"kind", "pair"}, {"code", code}, {"name", "second"}, {"ts", 1000}};
  with_writes_failing([&] {
    EXPECT_FALSE(core.register_device("b3RoZXI=", other, "second", true, n2, 1000, 1000).ok());
    // The code is the right one, so this fails at saving and must not count as a wrong attempt.
    EXPECT_FALSE(core.finish_pair("b3RoZXI=", other, pair, n2, 1000, 1000).ok());
    EXPECT_FALSE(remote::revoke(core, memory_before[0].device_id).ok());
    EXPECT_FALSE(remote::set_autopair(core, false).ok());
  });
  EXPECT_EQ(slurp(remote_dir() / "devices.json"), devices_before);
  EXPECT_EQ(slurp(remote_dir() / "settings.json"), settings_before);
  EXPECT_EQ(listing(remote_dir()), files_before) << "no temporary file is left";
  EXPECT_EQ(core.devices, memory_before);
  EXPECT_TRUE(core.settings.auto_pair_same_account);
  // The one nonce is that of the first device. Had the failed pairing recorded its own, the retry
  // below would send a nonce already seen.
  EXPECT_EQ(core.seen.size(), 1u) << "the failed pairings recorded no nonce";
  ASSERT_TRUE(core.pending.has_value()) << "the code survives a failed registration";
  EXPECT_EQ(core.pending->attempts, 0u);

  // The same code works once the disk does.
  auto r = core.finish_pair("b3RoZXI=", other, pair, n2, 1000, 1000);
  ASSERT_TRUE(r.ok()) << r.error();
  // The code is used up only by a pairing that was saved.
  EXPECT_FALSE(core.pending.has_value());
  EXPECT_EQ(core.devices.size(), 2u);
}

TEST(PeerId, PrefixAndSixteenCharactersOfTheKeysHash) {
  remote::Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  // printf '\x00\x01...\x1f' | openssl dgst -sha256 -binary | basenc --base64url
  EXPECT_EQ(remote::peer_id("mac-", key), "mac-Yw3NKWbEM2aRElRI");
  // The same key gives the same 16 characters under both prefixes: the prefix is put in front and
  // is not part of what is hashed.
  EXPECT_EQ(remote::peer_id("ph-", key), "ph-Yw3NKWbEM2aRElRI");
}

TEST(DecodeKey, StandardAlphabetWithCanonicalPadding) {
  std::vector<uint8_t> bytes(32);
  // The bytes run 3, 11, 19 up to 251. The last two, 243 and 251, encode as "8/s=".
  for (size_t i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i * 8 + 3);
  auto text = b64(bytes);
  auto k = remote::decode_key(text);
  ASSERT_TRUE(k.ok());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), k->begin()));
  // Non-zero trailing bits in the last character are not canonical.
  // 32 bytes end in a group of three characters whose last two bits are unused.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string loose = text;
  char& last = loose[loose.size() - 2];
  // Flips the lowest bit of the character before the "=", here "s" (44) to "t" (45). That bit
  // carries no data, so a lenient decoder would return the same key for both texts.
  last = alphabet[alphabet.find(last) ^ 1];
  EXPECT_EQ(remote::decode_key(loose).error(), "bad key encoding");
  // The URL-safe alphabet is not accepted here.
  std::string urlsafe = b64(std::vector<uint8_t>(32, 0xFB));
  // Three bytes of 0xFB encode as "+/v7", so the text is full of both characters that differ, and
  // this turns each group into "-_v7".
  for (char& c : urlsafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(remote::decode_key(urlsafe).error(), "bad key encoding");
  EXPECT_EQ(remote::decode_key("").error(), "bad key length");
}

TEST(Base64, TheTableEncoderWritesWhatLibsodiumWrites) {
  // Every length up to a few blocks (each padding case), random bytes and
  // every byte value, appended after text already in the buffer.
  std::vector<uint8_t> bytes(700);
  randombytes_buf(bytes.data(), bytes.size());
  // The first 256 bytes are overwritten with every value in order; the random ones remain after
  // them.
  for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  for (size_t len = 0; len <= bytes.size(); ++len) {
    // Text already in the buffer shows that the encoder appends to it and does not replace it.
    std::string out = "{\"c\":\"";
    remote::append_base64_public(out, bytes.data(), len);
    ASSERT_EQ(out, "{\"c\":\"" + remote::encode_base64(bytes.data(), len)) << len;
  }
}

}  // namespace
