// Installing signed bundles: the address checks, downloads from a loopback
// HTTPS server, the signature, the archive rules and the version rules.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "shell/hot_install.h"
#include "shell/tests/hot_fixtures.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using hot_fixture::HttpsServer;
using hot_fixture::Tar;
using hot_fixture::gzip;
using hot_fixture::manifest;
using hot_fixture::web_bundle;
using zk_test::TempHome;

// These lists supply the allowed hosts. The port of an endpoint doesn't carry over: a media
// address without a port passes below, although its endpoint names 8443.
const std::vector<std::string> kEndpoints = {
    "https://app.zebkorvane.com/updates/desktop/stable/manifest/latest.json",
    "https://media.zebkorvane.com:8443/desktop/latest.json",
};

// The rows pin the edges of the rule: an explicit 443 equals no port, host case doesn't matter, a
// query is kept, and a bare "#" is refused like a full fragment. The last row shows that the whole
// host must match, not just its beginning.
TEST(HotInstallUrl, OnlyPlainHttpsAddressesOfTheUpdaterHostsPass) {
  const std::string refused = "hot download URL is not an allowed HTTPS updater host";
  struct Case {
    // An empty error means the address must pass, so one comparison covers both outcomes and also
    // fixes the exact message.
    std::string url, error;
  } cases[] = {
      {"https://app.zebkorvane.com/hot/1.0.1.tar.gz", ""},
      {"https://app.zebkorvane.com:443/hot/1.0.1.tar.gz", ""},
      {"https://APP.zebkorvane.com/hot/1.0.1.tar.gz", ""},
      {"https://media.zebkorvane.com/hot/1.0.1.tar.gz", ""},
      {"https://app.zebkorvane.com/hot/1.0.1.tar.gz?token=abc", ""},
      {"http://app.zebkorvane.com/hot/1.0.1.tar.gz", refused},
      {"https://user@app.zebkorvane.com/hot/1.0.1.tar.gz", refused},
      {"https://user:pw@app.zebkorvane.com/hot/1.0.1.tar.gz", refused},
      {"https://app.zebkorvane.com:8443/hot/1.0.1.tar.gz", refused},
      {"https://app.zebkorvane.com/hot/1.0.1.tar.gz#", refused},
      {"https://app.zebkorvane.com/hot/1.0.1.tar.gz#x", refused},
      {"https://evil.example/hot/1.0.1.tar.gz", refused},
      {"https://app.zebkorvane.com.evil.example/hot/1.0.1.tar.gz", refused},
  };
  for (const auto& c : cases) {
    auto u = hot_update::allowed_url(c.url, kEndpoints);
    EXPECT_EQ(u.ok() ? "" : u.error(), c.error) << c.url;
  }
  EXPECT_FALSE(hot_update::allowed_url("https://app.zebkorvane.com/x.tar.gz", {}).ok()) << "no endpoints, no host";
}

// The suffix is looked for in the path, so a query ending in .tar.gz doesn't help, and the
// comparison is case-sensitive.
TEST(HotInstallUrl, TheBundlePathMustEndInTarGzAndTheSignatureFollowsIt) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://app.zebkorvane.com/b.tar.gz", true},
      {"https://app.zebkorvane.com/b.tgz", false},
      {"https://app.zebkorvane.com/b.gz", false},
      {"https://app.zebkorvane.com/b?name=x.tar.gz", false},
      {"https://app.zebkorvane.com/b.TAR.GZ", false},
  };
  for (const auto& c : cases) {
    auto u = hot_update::allowed_url(c.url, kEndpoints);
    // Each row must first pass the host rule, so that a refusal can only come from the suffix
    // check.
    ASSERT_TRUE(u.ok()) << c.url;
    auto s = hot_update::check_bundle_suffix(*u);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.ok ? "" : "hot bundle must be .tar.gz") << c.url;
  }
  // The .sig goes at the end of the path and the query stays behind it; appending to the whole URL
  // would give ?v=2.sig.
  auto u = hot_update::allowed_url("https://app.zebkorvane.com/hot/b.tar.gz?v=2", kEndpoints);
  EXPECT_EQ(hot_update::signature_url(*u), "https://app.zebkorvane.com/hot/b.tar.gz.sig?v=2");
}

class HotDownloadTest : public ::testing::Test {
 protected:
  TempHome home;
  // Declared after home because it builds its folder inside it. Members are destroyed in reverse
  // order, so the server stops before home goes away.
  HttpsServer server{home.dir() / "srv"};
  fw::Result<std::string> get(const std::string& path, uint64_t cap) {
    return hot_update::download(server.client(), "https://app.zebkorvane.com" + path, cap);
  }
};

// The limit is inclusive: 100000 bytes pass and 100001 fail. Both kinds must give the same error,
// so the cap can't rest on a declared length alone; a chunked body has to be counted as it
// arrives.
TEST_F(HotDownloadTest, ABodyOfExactlyTheCapPassesAndOneByteMoreFailsDeclaredOrNot) {
  constexpr uint64_t cap = 100'000;
  for (std::string kind : {"bytes", "chunked"}) {
    auto ok = get("/" + kind + "/" + std::to_string(cap), cap);
    ASSERT_TRUE(ok.ok()) << kind << ": " << ok.error();
    EXPECT_EQ(ok->size(), cap);
    auto over = get("/" + kind + "/" + std::to_string(cap + 1), cap);
    EXPECT_EQ(over.ok() ? "" : over.error(), "hot download too large") << kind;
  }
}

// A 404 becomes an error that carries the status and the full URL, while a 302 is a success whose
// body is handed back as it is. A caller of download therefore can't take success to mean that it
// got the requested bundle.
TEST_F(HotDownloadTest, FailedStatusesNameTheStatusAndRedirectsAreNotFollowed) {
  auto nf = get("/status/404", 1000);
  EXPECT_EQ(nf.ok() ? "" : nf.error(),
            "hot download failed: HTTP status client error (404 Not Found) for url "
            "(https://app.zebkorvane.com/status/404)");
  auto moved = get("/status/302", 1000);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, "status body") << "the redirect's own body";
}

TEST_F(HotDownloadTest, AnUntrustedCertificateFailsBeforeAnyBody) {
  auto client = server.client();
  // This file holds a minisign public key and no certificate, so the server's own certificate
  // can't be verified against it.
  client.ca_file = (hot_fixture::data_dir() / "test.pub").string();
  auto r = hot_update::download(client, "https://app.zebkorvane.com/bytes/10", 1000);
  ASSERT_FALSE(r.ok());
  // Compares only the prefix, since rfind from position 0 returns 0 just when the text begins with
  // it. The rest of the message is left open.
  EXPECT_EQ(r.error().rfind("hot download failed: ", 0), 0u) << r.error();
}

// Follows the 302 case to its end: the download succeeds with the redirect's body, and the
// signature, made for the real bundle, doesn't match it. The signature check is thus what stops
// the wrong content, and it must come before the version folder is made.
TEST_F(HotDownloadTest, ARedirectedBundleFailsAtTheSignatureAndWritesNothing) {
  const std::string bundle = gzip(web_bundle("1.0.1").finish());
  server.serve("b.tar.gz", bundle);
  auto body = get("/status/302", hot_update::kBundleCap);
  ASSERT_TRUE(body.ok());
  auto sig = hot_fixture::sign(bundle, home.dir() / "sig");
  fsys::path root = home.dir() / "hot";
  auto r = hot_update::install_for_active(root, "1.0.0", *body, sig, hot_fixture::pubkey(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("hot signature verification failed: ", 0), 0u) << r.error();
  EXPECT_FALSE(fsys::exists(root / "1.0.1"));
}

// Runs the path from tar bytes to installed folder: install() compresses, signs and installs, and
// entries() shows what remains in the store. The shell version is 1.0.0 throughout, which the
// version rules are measured against.
class HotInstallTest : public ::testing::Test {
 protected:
  TempHome home;
  // Not created here, so the installer has to make it; home must stay declared first, as this
  // initialiser reads it.
  fsys::path root = home.dir() / "hot";
  // Gives each call of install() its own signing folder, sig0, sig1 and so on, so no bundle or
  // signature file is reused.
  int n = 0;

  // key chooses the signing key only. Verification uses the "test" public key in any case, so
  // another name produces a mismatch.
  fw::Result<hot_update::InstallResult> install(const std::string& tar_bytes, const std::string& key = "test",
                                                std::optional<fsys::path> active = std::nullopt) {
    const std::string bundle = gzip(tar_bytes);
    auto sig = hot_fixture::sign(bundle, home.dir() / ("sig" + std::to_string(n++)), key);
    return hot_update::install_for_active(root, "1.0.0", bundle, sig, hot_fixture::pubkey(), active);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    std::error_code ec;
    // A store that doesn't exist sets ec and gives an empty list, so a failure before the folder
    // is made and one cleaned up afterwards look the same to the tests.
    for (auto it = fsys::directory_iterator(root, ec); !ec && it != fsys::directory_iterator(); ++it)
      out.push_back(it->path().filename().string());
    // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(HotInstallTest, AGoodBundleBecomesAPrivateVersionFolder) {
  Tar t;
  // The archive has no folder entries, so the installer must create web and the daemon folders
  // itself. Only the daemon is stored with execute bits, 0755 against the default 0644.
  t.file("manifest.json", manifest("1.0.1", R"(["web","daemon"])"))
      .file("web/index.html", "hot page")
      .file("daemon/daemon-dist/korvane-daemon/korvane-daemon", "#!/bin/sh\n", 0755);
  auto r = install(t.finish());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->to_json().dump(), R"({"version":"1.0.1","components":["web","daemon"]})");
  EXPECT_EQ(entries(), std::vector<std::string>{"1.0.1"}) << "no staging folder left";
  EXPECT_EQ(hot_fixture::slurp(root / "1.0.1/web/index.html"), "hot page");
  struct stat st {};
  ASSERT_EQ(::stat((root / "1.0.1/web/index.html").c_str(), &st), 0);
  // The stored modes are not copied: 0644 becomes 0600 and 0755 becomes 0700, so just the execute
  // permission survives, and for the owner alone. Folders and the store itself get 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root / "1.0.1/daemon/daemon-dist/korvane-daemon/korvane-daemon").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root / "1.0.1/web").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HotInstallTest, BadArchivesFailAndLeaveNothingBehind) {
  const std::string m = manifest("1.0.1");
  // Starts from a complete web bundle and adds one fault, so the expected error can't come from
  // something else. It returns the Tar rather than bytes, which lets the truncated row use raw().
  auto with = [&](auto add) {
    Tar t;
    t.file("manifest.json", m).file("web/index.html", "x");
    add(t);
    return t;
  };
  // Zeros look like ordinary padding, yet this many after the finished archive must be refused,
  // just as the single junk byte is. The padding that finish() adds itself is accepted.
  std::string two_mib_zeros = with([](Tar&) {}).finish() + std::string(2 << 20, '\0');
  std::string junk = with([](Tar&) {}).finish() + "x";
  // Longer than the 100-byte name field, so this path can reach the reader only through the
  // long-name record.
  std::string long_name(150, 'a');
  // The truncated row is cut inside file data: manifest and page take 1024 bytes each, the header
  // of web/a.js ends at 2560, and 2600 leaves 40 of its 2000 bytes. The two dot-dot rows using
  // records have harmless header names, so the path check must see the name after the record is
  // applied.
  struct Case {
    const char* what;
    std::string tar;
    std::string error;
  } cases[] = {
      {"symbolic link", with([](Tar& t) { t.entry("web/l", "", '2', 0777, "/etc/passwd"); }).finish(),
       "hot archive links and special files are forbidden"},
      {"hard link", with([](Tar& t) { t.entry("web/h", "", '1', 0644, "manifest.json"); }).finish(),
       "hot archive links and special files are forbidden"},
      {"fifo", with([](Tar& t) { t.entry("web/p", "", '6'); }).finish(),
       "hot archive links and special files are forbidden"},
      {"contiguous file", with([](Tar& t) { t.entry("web/c", "data", '7'); }).finish(),
       "hot archive links and special files are forbidden"},
      {"global PAX header", with([](Tar& t) { t.pax("comment", "x", 'g'); }).finish(),
       "hot archive links and special files are forbidden"},
      {"dot-dot", with([](Tar& t) { t.file("web/../../evil", "x"); }).finish(), "unsafe hot archive path"},
      {"dot-dot by PAX path", with([](Tar& t) { t.pax("path", "../evil").file("web/ok", "x"); }).finish(),
       "unsafe hot archive path"},
      {"dot-dot by GNU long name",
       with([&](Tar& t) { t.entry("././@LongLink", "../" + long_name + '\0', 'L').file("x", "x"); }).finish(),
       "unsafe hot archive path"},
      {"absolute", with([](Tar& t) { t.file("/tmp/evil", "x"); }).finish(), "unsafe hot archive path"},
      {"same file twice", with([](Tar& t) { t.file("web/index.html", "y"); }).finish(), "File exists"},
      {"2 MiB of zeros after the end", two_mib_zeros, "unexpected trailing archive data"},
      {"one junk byte after the end", junk, "unexpected trailing archive data"},
      {"truncated", with([](Tar& t) { t.file("web/a.js", std::string(2000, 'a')); }).raw().substr(0, 2600),
       "unexpected end of tar archive"},
      {"repeated manifest key",
       Tar().file("manifest.json", R"({"version":"1.0.1","components":["web"],"components":["web"],"shellMin":"1.0.0"})")
           .file("web/index.html", "x")
           .finish(),
       "duplicate key `components`"},
      {"no manifest", Tar().file("web/index.html", "x").finish(), "No such file or directory"},
      {"web without index", Tar().file("manifest.json", m).finish(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = install(c.tar);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.what;
    // The rows share one store, so this also ensures that a failed row can't affect the next. A
    // leftover staging folder would show up here too.
    EXPECT_EQ(entries(), std::vector<std::string>{}) << c.what << ": nothing left in the store";
    EXPECT_FALSE(fsys::exists(home.dir() / "evil")) << c.what;
  }
}

TEST_F(HotInstallTest, PaxAndLongNamesAndRecordPaddingAreRead) {
  // With 120 characters the folder name alone exceeds the header's name field.
  std::string long_dir(120, 'd');
  Tar t;
  // Each record renames the entry right after it, so the order of these calls matters. If the PAX
  // path were ignored, web/index.html would be missing and the install would fail. The 'L' data
  // carries a closing NUL that must not become part of the name.
  t.file("manifest.json", manifest("1.0.1"))
      .pax("path", "web/index.html")
      .file("ignored-name", "from pax")
      .entry("././@LongLink", "web/" + long_dir + "/f.txt" + '\0', 'L')
      .file("short", "long name");
  auto r = install(t.finish());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(hot_fixture::slurp(root / "1.0.1/web/index.html"), "from pax");
  EXPECT_EQ(hot_fixture::slurp(root / "1.0.1/web" / long_dir / "f.txt"), "long name");
  EXPECT_FALSE(fsys::exists(root / "1.0.1/ignored-name"));
}

TEST_F(HotInstallTest, SignaturesMustComeFromTheConfiguredKey) {
  // The expected message names the key id, so a signature by a different key is told apart from
  // one that doesn't match the data.
  auto other = install(web_bundle("1.0.1").finish(), "other");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().rfind("hot signature verification failed: signature key id", 0), 0u) << other.error();
  EXPECT_EQ(entries(), std::vector<std::string>{});

  // The legacy form signs the whole bundle instead of its hash.
  const std::string bundle = gzip(web_bundle("1.0.1").finish());
  auto legacy = hot_fixture::sign(bundle, home.dir() / "legacy", "test", true);
  // This install succeeds and leaves 1.0.1 in the store, so the two cases below check their errors
  // and not an empty store.
  auto r = hot_update::install_for_active(root, "1.0.0", bundle, legacy, hot_fixture::pubkey(), std::nullopt);
  EXPECT_TRUE(r.ok()) << r.error();

  // A bundle changed after signing.
  std::string tampered = bundle;
  // Flips a single bit in the middle; the signature below is made for the unchanged bundle.
  tampered[tampered.size() / 2] ^= 1;
  auto sig = hot_fixture::sign(bundle, home.dir() / "t");
  auto bad = hot_update::install_for_active(root, "1.0.0", tampered, sig, hot_fixture::pubkey(), std::nullopt);
  EXPECT_EQ(bad.ok() ? "" : bad.error(), "hot signature verification failed: signature does not match the data");

  // A trusted comment changed after signing.
  auto decoded = hot_fixture::slurp(home.dir() / "t/bundle.sig");
  auto pos = decoded.find("test bundle");
  ASSERT_NE(pos, std::string::npos);
  // Both texts have 11 characters, so only the wording changes. The bundle still matches its
  // signature, and the failure has to come from the separate signature over the trusted comment.
  decoded.replace(pos, 11, "evil bundle");
  auto forged = hot_update::install_for_active(root, "1.0.0", bundle, hot_fixture::base64(decoded),
                                               hot_fixture::pubkey(), std::nullopt);
  EXPECT_EQ(forged.ok() ? "" : forged.error(),
            "hot signature verification failed: trusted comment signature does not match");
}

TEST_F(HotInstallTest, EntryCountLimitIsOneHundredThousand) {
  auto build = [](int entries) {
    Tar t;
    t.file("manifest.json", manifest("1.0.1")).file("web/index.html", "x");
    // Starts at 2 because the manifest and the page are already two entries; 100000 asks for 99998
    // folder entries. Repeating web/ is accepted, unlike a repeated file, and keeps the disk work
    // small while still counting towards the limit.
    for (int i = 2; i < entries; ++i) t.dir("web/");
    return t.finish();
  };
  auto ok = install(build(100'000));
  EXPECT_TRUE(ok.ok()) << ok.error();
  // Clears the version installed by the first half, so the second bundle meets an empty store.
  fsys::remove_all(root);
  auto over = install(build(100'001));
  EXPECT_EQ(over.ok() ? "" : over.error(), "too many hot archive entries");
}

// Every limit is checked over the whole archive before its first file is
// written: a bundle over the entry limit, or with a bad entry at its end,
// leaves the staging folder empty.
TEST(HotUnpack, AnArchiveBrokenAnywhereWritesNothing) {
  // Calls unpack directly on a folder the test owns, so no install step can clean up before the
  // folder is inspected.
  zk_test::TempHome home;
  const fsys::path staging = home.dir() / "staging";
  Tar many;
  many.file("manifest.json", "{}");
  // Together with the manifest this makes 100001 entries, one over the limit. They are separate
  // regular files, so writing while still counting would leave visible traces in staging.
  for (int i = 1; i <= 100'000; ++i) many.file("web/f" + std::to_string(i), "");
  Tar late;
  // The bad path comes last, after two good files that would already be on disk if paths were
  // checked while writing.
  late.file("manifest.json", "{}").file("web/index.html", "x").file("web/../../evil", "x");
  const std::pair<std::string, std::string> rows[] = {
      {gzip(many.finish()), "too many hot archive entries"},
      {gzip(late.finish()), "unsafe hot archive path"},
  };
  for (const auto& [bundle, want] : rows) {
    fsys::create_directories(staging);
    auto r = hot_update::unpack(bundle, staging);
    EXPECT_EQ(r.ok() ? "" : r.error(), want);
    EXPECT_TRUE(fsys::is_empty(staging)) << want;
    fsys::remove_all(staging);
  }
}

TEST_F(HotInstallTest, VersionRulesAgainstTheActiveContent) {
  // Installed with no active content, this version becomes the one the later calls pass as active.
  ASSERT_TRUE(install(web_bundle("1.0.2", "first").finish()).ok());
  // The same version again reports the existing folder and leaves it alone.
  auto again = install(web_bundle("1.0.2", "second").finish(), "test", root / "1.0.2");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->version, "1.0.2");
  EXPECT_EQ(hot_fixture::slurp(root / "1.0.2/web/index.html"), "first");
  // 1.0.1 is newer than the 1.0.0 shell, so the refusal can only come from the comparison with the
  // active 1.0.2.
  auto older = install(web_bundle("1.0.1").finish(), "test", root / "1.0.2");
  EXPECT_EQ(older.ok() ? "" : older.error(), "hot version is older than active content");
  // No active folder is passed here, which leaves the shell's 1.0.0 as the version that 0.9.0
  // falls short of.
  auto below_shell = install(web_bundle("0.9.0").finish());
  EXPECT_EQ(below_shell.ok() ? "" : below_shell.error(), "hot version is older than shell");
  EXPECT_EQ(entries(), std::vector<std::string>{"1.0.2"});
}

TEST_F(HotInstallTest, TheBlockingInstallRefusesABrokenOperationLock) {
  hot_update::HotUpdateState state;
  {
    // The inner scope releases the guard before the install is tried, so what remains is the
    // poisoned mark and not a held lock.
    auto g = state.lock_operation();
    ASSERT_TRUE(g.ok());
    g->poison();
  }
  // Bundle and signature are valid, so the error can come only from the lock.
  const std::string bundle = gzip(web_bundle("1.0.1").finish());
  auto sig = hot_fixture::sign(bundle, home.dir() / "s");
  auto r = hot_update::install_blocking(root, "1.0.0", bundle, sig, hot_fixture::pubkey(), state);
  EXPECT_EQ(r.ok() ? "" : r.error(), "hot operation poisoned");
}

}  // namespace
