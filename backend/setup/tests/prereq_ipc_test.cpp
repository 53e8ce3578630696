// setup_probe, setup_install_prereq, setup_ensure_projects_dir and the saved
// wizard progress through the harness; the Node archive comes from a
// loopback HTTPS server with its digest injected.
#include <gtest/gtest.h>

#include "setup/prereq.h"
#include "setup/tests/fixture_paths.h"
#include "setup/tests/https_fixture.h"
#include "setup/tests/setup_harness.h"

namespace fs = std::filesystem;

namespace {

using zk_test::IpcClient;
using Json = zk_test::Json;

// Exercises the setup commands through a harness process whose home and program folder belong to
// the test. Small scripts placed in those folders play the tools, and their log shows which were
// called and how. Each IpcClient is a harness of its own, so a test that needs other variables
// starts another one. The Node test adds a loopback server and passes its URL, certificate and
// expected digest through the environment.
class Prereq : public zk_test::SetupHarness {
 protected:
  fs::path node_dir() const { return home_.dir() / ".aikorvane/node"; }
  // No folder of an unfinished installation is left beside the Node folder.
  bool no_temp_left() const {
    // Iterating a folder that does not exist would throw, and without it nothing can be left
    // behind.
    if (!fs::exists(home_.dir() / ".aikorvane")) return true;
    for (auto& e : fs::directory_iterator(home_.dir() / ".aikorvane"))
      if (e.path().filename().string().starts_with("node-setup-")) return false;
    return true;
  }
};

TEST_F(Prereq, TheProbeReportsWhatIsOnTheLoginPath) {
  fs::path local_bin = home_.dir() / ".local/bin";
  script(local_bin / "claude", "exit 0");
  script(local_bin / "codex", "exit 0");
  IpcClient ipc(options());
  Json a = ipc.call("setup_probe");
  std::string projects = (home_.dir() / "Projects").string();
  // The whole object is compared, so an added, missing or renamed key fails the test as well.
  EXPECT_EQ(a["ok"], (Json{{"platform", "linux"},
                           {"arch", setup::built_arch()},
                           {"node", false},
                           {"npm", false},
                           {"git", false},
                           {"claude", true},
                           {"codex", true},
                           {"agy", false},
                           {"projectsDir", projects},
                           {"projectsDirExists", false}}))
      << a.dump();
  EXPECT_EQ(ipc.call("setup_ensure_projects_dir")["ok"], projects);
  // The second call finds the folder already there and must answer with the same path, not an
  // error.
  EXPECT_EQ(ipc.call("setup_ensure_projects_dir")["ok"], projects);
  EXPECT_TRUE(fs::is_directory(projects));
  // Added while the harness is running: the next probe has to look again and not repeat an earlier
  // answer.
  script(bin_ / "git", "exit 0");
  Json again = ipc.call("setup_probe")["ok"];
  EXPECT_EQ(again["projectsDirExists"], true);
  EXPECT_EQ(again["git"], true);
}

TEST_F(Prereq, UnknownToolsAndAMissingHomeAreRefusedBeforeAnythingRuns) {
  // Records its calls, so the empty log below shows that an unknown tool is refused before the
  // installer is asked.
  script(bin_ / "gdbus", "echo \"gdbus $*\" >> " + log());
  IpcClient ipc(options());
  EXPECT_EQ(error_of(ipc.call("setup_install_prereq", {{"tool", "curl"}})), "E_FAILED|알 수 없는 도구");
  EXPECT_EQ(read_log(), "");

  IpcClient::Options o = options();
  o.unset_env = {"HOME"};
  IpcClient homeless(o);
  for (auto [cmd, args] : {std::pair{"setup_probe", Json::object()}, {"setup_ensure_projects_dir", Json::object()},
                           {"setup_install_prereq", Json{{"tool", "node"}}}})
    EXPECT_EQ(error_of(homeless.call(cmd, args)), "E_FAILED|HOME 을 찾지 못했어요") << cmd;
}

TEST_F(Prereq, GitIsAskedOfTheSessionInstallerWhenItAnswers) {
  // No gdbus script exists yet, so there is nobody to ask and the answer is E_UNSUPPORTED.
  IpcClient none(options());
  std::string unsupported = error_of(none.call("setup_install_prereq", {{"tool", "git"}}));
  EXPECT_TRUE(unsupported.starts_with("E_UNSUPPORTED|git 을 자동으로 설치할 수 없어요.")) << unsupported;

  // Here gdbus runs but the session has no PackageKit service. That counts as unsupported too, not
  // as a failed installation.
  script(bin_ / "gdbus", "echo \"gdbus $*\" >> " + log() +
                             "\necho 'Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "
                             "The name org.freedesktop.PackageKit was not provided' >&2\nexit 1");
  IpcClient absent(options());
  EXPECT_TRUE(error_of(absent.call("setup_install_prereq", {{"tool", "git"}})).starts_with("E_UNSUPPORTED|"));

  script(bin_ / "gdbus", "echo \"gdbus $*\" >> " + log() + "\necho '()'");
  IpcClient accepted(options());
  EXPECT_TRUE(accepted.call("setup_install_prereq", {{"tool", "git"}})["ok"].is_null());
  // The log also holds the call of the step before, so the expected line is searched for, not
  // compared with the whole text.
  EXPECT_NE(read_log().find("gdbus call --session --dest org.freedesktop.PackageKit --object-path "
                            "/org/freedesktop/PackageKit --method "
                            "org.freedesktop.PackageKit.Modify2.InstallPackageNames 0 ['git'] hide-finished {}\n"),
            std::string::npos)
      << read_log();

  // The service answered and the request was cancelled. Any such error is E_FAILED and carries the
  // text gdbus wrote to stderr.
  script(bin_ / "gdbus", "echo 'Error: GDBus.Error:org.freedesktop.PackageKit.Modify.Cancelled: cancelled' >&2\nexit 1");
  IpcClient cancelled(options());
  EXPECT_EQ(error_of(cancelled.call("setup_install_prereq", {{"tool", "git"}})),
            "E_FAILED|Error: GDBus.Error:org.freedesktop.PackageKit.Modify.Cancelled: cancelled");
}

TEST_F(Prereq, NodeIsDownloadedCheckedAndSwappedInWhole) {
  zk_test::HttpsFolder server(home_.dir() / "https");
  // JSON has no octal numbers: mode 493 is 0755. npm is a link into lib, so it works only if links
  // inside the archive survive unpacking.
  ASSERT_TRUE(zk_test::make_tar(server.www() / "node.tar.gz", R"([
    {"name": "node-v22.11.0-linux-x64/bin/node", "data": "#!/bin/sh\necho v22.11.0\n", "mode": 493},
    {"name": "node-v22.11.0-linux-x64/lib/npm-cli.js", "data": "#!/bin/sh\necho 10.9.0\n", "mode": 493},
    {"name": "node-v22.11.0-linux-x64/bin/npm", "type": "link", "link": "../lib/npm-cli.js"}
  ])"));
  ASSERT_TRUE(zk_test::make_tar(server.www() / "empty.tar.gz", R"([
    {"name": "node-v22.11.0-linux-x64/README.md", "data": "no programs"}
  ])"));
  // Taken from the archive just built, so no fixed digest has to match the bytes that make_tar
  // writes.
  std::string good = *setup::sha256_hex(server.www() / "node.tar.gz");
  std::string off = good;
  // Changes a single hex digit, so the value keeps its length and form and only the comparison can
  // fail.
  off[10] = off[10] == '0' ? '1' : '0';
  auto with = [&](const std::string& file, const std::string& digest) {
    return options({{"SSL_CERT_FILE", server.cert()},
                    {"ZK_TEST_NODE_URL", server.origin() + file},
                    {"ZK_TEST_NODE_SHA256", digest}});
  };

  // A broken earlier installation stays as it was when the check fails.
  fs::create_directories(node_dir());
  // Tells the old folder from a new one: it must survive each failed attempt and be gone after the
  // successful one.
  std::ofstream(node_dir() / "marker") << "old";
  {
    IpcClient ipc(with("node.tar.gz", off));
    EXPECT_EQ(error_of(ipc.call("setup_install_prereq", {{"tool", "node"}})),
              "E_CHECKSUM|내려받은 파일이 공식 파일과 달라요(전송 오류일 수 있어요)");
    EXPECT_EQ(read(node_dir() / "marker"), "old");
    EXPECT_TRUE(no_temp_left());

    std::string digest = *setup::sha256_hex(server.www() / "empty.tar.gz");
    // The digest fits this archive, so the check passes and the refusal comes from the missing
    // bin/node after unpacking.
    IpcClient empty(with("empty.tar.gz", digest));
    EXPECT_EQ(error_of(empty.call("setup_install_prereq", {{"tool", "node"}})),
              "E_VERIFY|압축을 풀었는데 node 실행 파일이 없어요");
    EXPECT_EQ(read(node_dir() / "marker"), "old");

    // The file does not exist on the server. The error must carry the HTTP status and the hint
    // about a company proxy.
    std::string missing = error_of(IpcClient(with("gone.tar.gz", good)).call("setup_install_prereq", {{"tool", "node"}}));
    EXPECT_TRUE(missing.starts_with("E_FAILED|")) << missing;
    EXPECT_NE(missing.find("404"), std::string::npos) << missing;
    EXPECT_NE(missing.find("\n※ 회사 프록시"), std::string::npos) << missing;
    EXPECT_TRUE(no_temp_left());
  }

  IpcClient ipc(with("node.tar.gz", good));
  EXPECT_TRUE(ipc.call("setup_install_prereq", {{"tool", "node"}})["ok"].is_null());
  // The new folder takes the old one's place; unpacking over it would have left the marker behind.
  EXPECT_FALSE(fs::exists(node_dir() / "marker"));
  EXPECT_TRUE(no_temp_left());
  Json probe = ipc.call("setup_probe")["ok"];
  EXPECT_EQ(probe["node"], true) << probe.dump();
  EXPECT_EQ(probe["npm"], true) << probe.dump();

  // Installed already: no download (the server no longer has the archive).
  fs::remove(server.www() / "node.tar.gz");
  // A download would now end in a 404 error, so the null answer shows that none was tried.
  EXPECT_TRUE(ipc.call("setup_install_prereq", {{"tool", "node"}})["ok"].is_null());
}

TEST_F(Prereq, ProgressIsKeptUpToItsSizeLimit) {
  IpcClient ipc(options());
  EXPECT_TRUE(ipc.call("setup_progress_load")["ok"].is_null());
  // 32,766 letters and two quotes make exactly 32,768 bytes, the largest body accepted.
  std::string exact = "\"" + std::string(32'766, 'x') + "\"";
  ASSERT_EQ(exact.size(), 32'768u);
  EXPECT_TRUE(ipc.call("setup_progress_save", {{"body", exact}})["ok"].is_null());
  EXPECT_EQ(ipc.call("setup_progress_load")["ok"], exact);
  // A trailing space leaves the JSON valid, so only the size of 32,769 bytes can be the reason for
  // the refusal.
  EXPECT_EQ(error_of(ipc.call("setup_progress_save", {{"body", exact + " "}})), "progress too large");
  std::string bad = error_of(ipc.call("setup_progress_save", {{"body", "{\"v\""}}));
  EXPECT_TRUE(bad.starts_with("not json: ")) << bad;
  // Neither refused body may have touched the saved one.
  EXPECT_EQ(ipc.call("setup_progress_load")["ok"], exact);

  std::string body = R"({"v":1,"steps":{"check":{"s":"done"}},"folder":null,"experienced":false,"at":1})";
  EXPECT_TRUE(ipc.call("setup_progress_save", {{"body", body}})["ok"].is_null());
  EXPECT_EQ(ipc.call("setup_progress_load")["ok"], body);
  // Written straight to the file, past the checks of the save command. The load has to turn such
  // content down itself, and answers null instead of an error.
  std::ofstream(home_.data_dir() / "onboarding-progress.json") << std::string(32'769, ' ');
  EXPECT_TRUE(ipc.call("setup_progress_load")["ok"].is_null());
}

}  // namespace
