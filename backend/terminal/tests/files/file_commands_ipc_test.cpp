// The commands end to end through the zebk-ipc harness: the origin guard, the
// folder chooser's stand-in, and the daemon's one-shot modes with a fake
// daemon in place of the bundled one.
#include <sys/stat.h>

#include "temp_home.h"
#include "terminal/session_base64.h"
#include "testing/ipc_client.h"

namespace files_test {
namespace {

using zk_test::IpcClient;
using zk_test::Json;

constexpr const char* kBlocked = "blocked: terminal is available to the local app bundle only";

// Starts each backend with its home, data, configuration and temporary folders inside the test's
// own root. The resource folder points there too, and that is where the fake daemon is placed.
class FileCommands : public TempHome {
 protected:
  IpcClient::Options options(std::map<std::string, std::string> extra = {}) {
    IpcClient::Options o;
    o.set_env = {{"HOME", home_.string()},
                 {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                 {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                 {"TMPDIR", root_.string()},
                 {"ZK_TEST_RESOURCE_DIR", (root_ / "res").string()}};
    // Unset unless the test gives it, so a value in the environment of whoever runs the tests
    // cannot answer for the chooser.
    if (!extra.count("ZK_TEST_PICK_DIRECTORY")) o.unset_env = {"ZK_TEST_PICK_DIRECTORY"};
    // Applied last, so a test can override the settings above.
    for (auto& [k, v] : extra) o.set_env[k] = v;
    return o;
  }
  void fake_daemon(const std::string& body) {
    // The path lies below the resource folder named in options(); the script has to be there
    // before a daemon command is called.
    auto p = write(root_ / "res/daemon-dist/korvane-daemon/korvane-daemon", "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
};

// A page served by the zebview scheme passes the command authority (its
// scheme is registered) but never the origin guard.
TEST_F(FileCommands, EveryCommandRefusesPagesOtherThanTheApplications) {
  IpcClient ipc(options());
  // The test never creates the files and folders named here. Getting kBlocked, and not an error
  // about a path, shows that the guard answers before the command does its work.
  const std::pair<const char*, Json> calls[] = {
      {"file_preview_stat", {{"path", "~/a"}}},
      {"file_preview_text", {{"path", "~/a"}}},
      {"file_preview_chunk", {{"path", "~/a"}, {"offset", 0}, {"length", 1}}},
      {"file_preview_open", {{"path", "~/a"}}},
      {"file_preview_media_url", {{"url", "zebview://localhost/0123456789abcdef0123456789abcdef"}}},
      {"file_remote_text", {{"path", "a"}, {"cwd", "/x"}, {"offset", 0}, {"length", 1}}},
      {"git_update", {{"path", "/x"}}},
      {"git_remote_branches", {{"path", "/x"}}},
      {"git_delete_remote_branches", {{"path", "/x"}, {"branches", Json::array()}}},
      {"list_mcp", Json::object()},
      {"list_local_skills", Json::object()},
      {"create_skill", {{"payload", "{}"}}},
      {"git_status", {{"path", "/x"}}},
      {"check_usage", Json::object()},
      {"pick_directory", Json::object()},
  };
  for (const auto& [cmd, args] : calls)
    EXPECT_EQ(ipc.call(cmd, args, std::string("zebview://localhost/0123456789abcdef0123456789abcdef"))["err"], kBlocked) << cmd;
}

TEST_F(FileCommands, PreviewThroughTheHarness) {
  write(home_ / "notes.md", "# notes\n");
  IpcClient ipc(options());
  // A relative path is resolved against cwd, while the "~" used below stands for the HOME set in
  // options(). All three calls therefore name the same file.
  auto stat = ipc.call("file_preview_stat", {{"path", "notes.md"}, {"cwd", home_.string()}});
  ASSERT_TRUE(stat.contains("ok")) << stat.dump();
  EXPECT_EQ(stat["ok"]["kind"], "markdown");
  auto text = ipc.call("file_preview_text", {{"path", "~/notes.md"}});
  EXPECT_EQ(text["ok"], (Json{{"text", "# notes\n"}, {"truncated", false}}));
  // Opening is for media only: a markdown file can be read as text but gets no streaming URL.
  EXPECT_EQ(ipc.call("file_preview_open", {{"path", "~/notes.md"}})["err"], "미디어 파일만 스트리밍할 수 있습니다");
}

TEST_F(FileCommands, GrantedFilesThroughTheSchemeLine) {
  std::string bytes;
  // Byte i is the letter at i modulo 26, so a slice taken from the wrong offset shows: bytes 90 to
  // 99 are "mnopqrstuv".
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('a' + i % 26);
  write(home_ / "clip.mp4", bytes);
  IpcClient ipc(options());
  auto url = ipc.call("file_preview_open", {{"path", "~/clip.mp4"}});
  ASSERT_TRUE(url["ok"].is_string()) << url.dump();
  // Sends a raw scheme request past the command call. The answer is matched by id, so each request
  // uses a different one.
  auto scheme = [&](int64_t id, const std::string& uri, Json headers, const std::string& method = "GET") {
    ipc.write_line(Json{{"id", id}, {"scheme", "zebview"}, {"uri", uri}, {"method", method}, {"headers", headers}}.dump());
    return ipc.wait_answer(id);
  };
  // A suffix range asks for the last ten bytes: 100 - 10 = 90, hence the body from offset 90 and
  // "bytes 90-99/100" below.
  auto r = scheme(1001, url["ok"], {{"Range", "bytes=-10"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["status"], 206);
  EXPECT_EQ(*terminal::base64_decode(r["ok"]["body"].get<std::string>()), bytes.substr(90));
  bool has_range = false;
  // Headers come as a list of name and value pairs; the list is searched so that their order does
  // not matter.
  for (const auto& h : r["ok"]["headers"]) has_range |= h == Json::array({"Content-Range", "bytes 90-99/100"});
  EXPECT_TRUE(has_range) << r.dump();
  // A granted URL answers 405 to a POST. An identifier of the right length that was never granted
  // gets 404, and so does the granted URL with a slash added, because it has to match exactly.
  EXPECT_EQ(scheme(1002, url["ok"], Json::object(), "POST")["ok"]["status"], 405);
  EXPECT_EQ(scheme(1003, "zebview://localhost/" + std::string(32, 'f'), Json::object())["ok"]["status"], 404);
  EXPECT_EQ(scheme(1004, url["ok"].get<std::string>() + "/", Json::object())["ok"]["status"], 404);
}

// Opening a file yields a grant, and a video's grant can be exchanged for an HTTP address on the
// loopback interface. An image can be opened but not exchanged, and a plain path is refused
// because it is no grant. The port is not fixed, so only the start of the address is compared.
TEST_F(FileCommands, MediaUrlThroughTheHarness) {
  write(home_ / "clip.mp4", "ftyp");
  write(home_ / "a.png", "PNG");
  IpcClient ipc(options());
  auto video = ipc.call("file_preview_open", {{"path", "~/clip.mp4"}});
  auto image = ipc.call("file_preview_open", {{"path", "~/a.png"}});
  auto url = ipc.call("file_preview_media_url", {{"url", video["ok"]}});
  ASSERT_TRUE(url["ok"].is_string()) << url.dump();
  EXPECT_TRUE(url["ok"].get<std::string>().starts_with("http://127.0.0.1:")) << url.dump();
  EXPECT_EQ(ipc.call("file_preview_media_url", {{"url", video["ok"]}})["ok"], url["ok"]) << "one URL per grant";
  EXPECT_EQ(ipc.call("file_preview_media_url", {{"url", image["ok"]}})["err"], "영상과 소리 파일만 재생 주소를 받을 수 있습니다");
  EXPECT_EQ(ipc.call("file_preview_media_url", {{"url", "~/clip.mp4"}})["err"], "미리보기 허가가 없거나 만료되었습니다");
}

TEST_F(FileCommands, FolderChooserStandIn) {
  {
    IpcClient ipc(options({{"ZK_TEST_PICK_DIRECTORY", "/srv/project"}}));
    EXPECT_EQ(ipc.call("pick_directory")["ok"], "/srv/project");
  }
  {
    // Set but empty gives a successful answer of null, the same as having no chooser, and not an
    // error.
    IpcClient ipc(options({{"ZK_TEST_PICK_DIRECTORY", ""}}));
    auto r = ipc.call("pick_directory");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_TRUE(r["ok"].is_null());
  }
  {
    // No window and no stand-in: no chooser, so nothing is chosen.
    IpcClient ipc(options());
    auto r = ipc.call("pick_directory");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_TRUE(r["ok"].is_null());
  }
}

TEST_F(FileCommands, DaemonOneShotModes) {
  // The script surrounds its reply with progress lines and a blank line, which must be skipped. It
  // builds the JSON by hand without escaping, so the arguments below must not contain quotes. A
  // mode called without an argument gives an empty "rest".
  fake_daemon(
      "echo 'reading configuration...'\n"
      "echo 'progress 50%'\n"
      "printf '{\"mode\":\"%s\",\"rest\":\"%s\"}\\n' \"$1\" \"$2\"\n"
      "echo\n");
  IpcClient ipc(options());
  struct Case {
    const char* cmd;
    Json args;
    Json want;
  };
  const Case cases[] = {
      {"list_mcp", Json::object(), {{"mode", "mcp-list"}, {"rest", ""}}},
      {"list_local_skills", Json::object(), {{"mode", "skill-list"}, {"rest", ""}}},
      {"check_usage", Json::object(), {{"mode", "usage"}, {"rest", ""}}},
      {"create_skill", {{"payload", "[1,2]"}}, {{"mode", "skill-create"}, {"rest", "[1,2]"}}},
      {"git_status", {{"path", "/not/under/home"}}, {{"mode", "git-status"}, {"rest", "/not/under/home"}}},
  };
  // The payload reaches the daemon as the text it was given, and git_status passes on a path
  // outside the home folder unchanged.
  for (const auto& c : cases) {
    auto r = ipc.call(c.cmd, c.args);
    EXPECT_EQ(r["ok"], c.want) << c.cmd << ": " << r.dump();
  }
}

TEST_F(FileCommands, DaemonMissingOrSilent) {
  {
    // No fake daemon has been written yet, so the failure is about finding one and not about its
    // output.
    IpcClient ipc(options());
    auto r = ipc.call("list_mcp");
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_TRUE(r["err"].get<std::string>().starts_with("daemon not available: ")) << r.dump();
  }
  // Now the daemon runs but prints no JSON; the message is about the missing reply and does not
  // mention the exit code of 1.
  fake_daemon("echo 'nothing useful'\nexit 1\n");
  IpcClient ipc(options());
  EXPECT_EQ(ipc.call("list_mcp")["err"], "daemon produced no parseable JSON output");
}

}  // namespace
}  // namespace files_test
