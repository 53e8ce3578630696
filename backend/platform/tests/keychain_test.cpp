#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/keychain.h"
#include "platform/tests/keychain_home.h"

namespace fs = std::filesystem;
namespace kc = platform::keychain;
using Status = kc::Lookup::Status;

namespace {

void write(const fs::path& p, const std::string& s, mode_t mode = 0600) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
  ::chmod(p.c_str(), mode);
}

// A temporary HOME and no session bus, so only the file stores answer.
class Keychain : public KeychainHome {
 protected:
  fs::path store() const { return home_ / ".zeb-korvane" / "credentials"; }
};

}  // namespace

TEST_F(Keychain, FileNamesEncodeEverythingOutsideTheSafeSet) {
  EXPECT_EQ(kc::credential_file_name("svc", "acct"), "svc@acct");
  EXPECT_EQ(kc::credential_file_name("Claude Code-credentials", "u/1@x"), "Claude%20Code-credentials@u%2F1%40x");
  EXPECT_EQ(kc::credential_file_name("../..", ""), "..%2F..@") << "no path separator survives";
  EXPECT_EQ(kc::credential_file_name("ü", "a"), "%C3%BC@a");
}

TEST_F(Keychain, FileStoreOnlyTrustsPrivateRegularFiles) {
  const kc::Query q{"api-keys", std::string("openai")};
  const fs::path item = store() / kc::credential_file_name(q.service, *q.account);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Status status;
    std::string secret_or_message;  // the secret when found, else a part of the message
  };
  const std::string binary("sk-\x00\xff\n", 6);
  std::vector<Case> cases = {
      {"missing", [] {}, Status::NotFound, ""},
      {"0600 file, bytes unchanged", [&] { write(item, binary, 0600); }, Status::Found, binary},
      {"0400 file", [&] { write(item, "ro", 0400); }, Status::Found, "ro"},
      {"group-readable", [&] { write(item, "x", 0640); }, Status::Failed, "0600"},
      {"world-readable", [&] { write(item, "x", 0604); }, Status::Failed, "0600"},
      {"symbolic link to a private file",
       [&] {
         write(home_ / "elsewhere", "x", 0600);
         fs::create_directories(store());
         fs::create_symlink(home_ / "elsewhere", item);
       },
       Status::Failed, "not a regular file"},
      {"directory", [&] { fs::create_directories(item); }, Status::Failed, "not a regular file"},
      {"FIFO (would block an open)",
       [&] {
         fs::create_directories(store());
         ::mkfifo(item.c_str(), 0600);
       },
       Status::Failed, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    c.prepare();
    kc::Lookup r = kc::find_generic_password(q);
    EXPECT_EQ(r.status, c.status) << r.message;
    if (c.status == Status::Found) {
      EXPECT_EQ(r.secret, c.secret_or_message);
      EXPECT_EQ(r.message, "file");
    } else {
      EXPECT_TRUE(r.secret.empty());
      EXPECT_NE(r.message.find(c.secret_or_message), std::string::npos) << r.message;
    }
  }
}

TEST_F(Keychain, AnyAccountTakesTheFirstItemOfTheServiceByName) {
  write(store() / kc::credential_file_name("svc", "b"), "second");
  write(store() / kc::credential_file_name("svc", "a"), "first");
  write(store() / kc::credential_file_name("svc2", "0"), "other service");
  kc::Lookup r = kc::find_generic_password({"svc", std::nullopt});
  ASSERT_TRUE(r.found()) << r.message;
  EXPECT_EQ(r.secret, "first");
  EXPECT_EQ(kc::find_generic_password({"svc", std::string("c")}).status, Status::NotFound);
  EXPECT_EQ(kc::find_generic_password({"sv", std::nullopt}).status, Status::NotFound) << "a prefix is not the service";
}

TEST_F(Keychain, ClaudeSignInComesFromTheAccountFolder) {
  const fs::path plain = home_ / ".claude", work = home_ / ".claude-work", other = home_ / ".claude-other";
  write(plain / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"plain"}})");
  write(work / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"work"}})");
  fs::create_directories(other);  // signed out: no file

  const std::string plain_service = kc::claude_credentials_service(plain, true);
  const std::string work_service = kc::claude_credentials_service(work, false);
  const std::string other_service = kc::claude_credentials_service(other, false);
  EXPECT_EQ(plain_service, "Claude Code-credentials");
  ASSERT_EQ(work_service.size(), plain_service.size() + 9);
  EXPECT_EQ(work_service.substr(0, plain_service.size() + 1), plain_service + "-");
  // The suffix is the start of the folder's SHA-256, as the CLI names it.
  EXPECT_EQ(kc::claude_credentials_service("/home/a/.claude-work", false), "Claude Code-credentials-0ca39e8f");

  kc::Lookup r = kc::find_generic_password({plain_service, std::nullopt});
  ASSERT_TRUE(r.found()) << r.message;
  EXPECT_NE(r.secret.find("plain"), std::string::npos);
  EXPECT_EQ(r.message, "claude-credentials");

  r = kc::find_generic_password({work_service, std::string("root")});
  ASSERT_TRUE(r.found()) << r.message;
  EXPECT_NE(r.secret.find("work"), std::string::npos);

  EXPECT_EQ(kc::find_generic_password({other_service, std::nullopt}).status, Status::NotFound);
  EXPECT_EQ(kc::find_generic_password({"Claude Code-credentials-zzzzzzzz", std::nullopt}).status, Status::NotFound);

  // The CLI's file is held to the same rule as the file store's.
  ::chmod((work / ".credentials.json").c_str(), 0644);
  r = kc::find_generic_password({work_service, std::nullopt});
  EXPECT_EQ(r.status, Status::Failed);

  // An item in the file store comes before the CLI's file.
  write(store() / kc::credential_file_name(plain_service, "root"), "from the store");
  r = kc::find_generic_password({plain_service, std::string("root")});
  ASSERT_TRUE(r.found());
  EXPECT_EQ(r.secret, "from the store");
}

TEST_F(Keychain, KeyringThatNeverAnswersEndsAtTheDeadline) {
  // A "session bus" that accepts connections and never says a word.
  int srv = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(srv, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (home_ / "bus").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 8), 0);
  save("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
  write(store() / kc::credential_file_name("svc", "a"), "behind the keyring");

  kc::Lookup r = kc::find_generic_password({"svc", std::string("a")}, std::chrono::milliseconds(300));
  if (r.status == Status::Found && r.secret == "behind the keyring")
    GTEST_SKIP() << "built without the Secret Service store";
  EXPECT_EQ(r.status, Status::TimedOut) << r.message;
  EXPECT_TRUE(r.secret.empty());
  EXPECT_NE(r.message.find("300 ms"), std::string::npos) << r.message;
  // The socket stays open until the process ends: the abandoned look-up
  // thread may still be waiting on it.
}

#ifdef ZK_HAVE_LIBSECRET
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <thread>

extern char** environ;

namespace {

// A session bus of our own: dbus-daemon on a socket under the test's HOME,
// with no service files, so nothing on it answers unless a test says so.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) {
    socket_ = dir / "bus";
    fs::path conf = dir / "bus.conf";
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:path=" << socket_.string()
                        << "</listen><auth>EXTERNAL</auth><policy context='default'><allow send_destination='*'/>"
                           "<allow own='*'/><allow eavesdrop='true'/></policy></busconfig>";
    std::string arg = "--config-file=" + conf.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), arg.data(), const_cast<char*>("--nofork"), nullptr};
    if (::posix_spawn(&pid_, "/usr/bin/dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    for (int i = 0; i < 2000 && pid_ > 0 && !fs::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return pid_ > 0 && fs::exists(socket_); }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  pid_t pid_ = -1;
  fs::path socket_;
};

// The part of the Secret Service that a look-up uses: plain sessions only,
// items found by attributes, secrets handed out as stored. Served from a
// thread of its own on a connection of its own.
class FakeKeyring {
 public:
  struct Item {
    std::map<std::string, std::string> attributes;
    std::string secret;
  };

  FakeKeyring(const std::string& address, std::vector<Item> items) : items_(std::move(items)) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return state_ != Starting; });
  }
  ~FakeKeyring() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool serving() const { return state_ == Serving; }
  std::string error() const { return error_; }

 private:
  enum State { Starting, Serving, Failed };

  void serve(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* node = nullptr;
    if (conn) {
      node = g_dbus_node_info_new_for_xml(kIntrospection, &err);
      static const GDBusInterfaceVTable vtable = {&FakeKeyring::on_call, &FakeKeyring::on_property, nullptr, {}};
      if (node)
        g_dbus_connection_register_object(conn, "/org/freedesktop/secrets", node->interfaces[0], &vtable, this,
                                          nullptr, &err);
      if (!err) {
        GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (r) g_variant_unref(r);
      }
    }
    if (!err) loop_ = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard lk(mu_);
      if (err) error_ = err->message;
      state_ = err ? Failed : Serving;
      cv_.notify_all();
    }
    if (err) g_error_free(err);
    if (loop_) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  static std::string item_path(size_t i) { return "/org/freedesktop/secrets/collection/login/" + std::to_string(i + 1); }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeKeyring*>(self_ptr);
    std::string m = method;
    if (m == "OpenSession") {
      const gchar* algorithm = nullptr;
      g_variant_get(params, "(&sv)", &algorithm, nullptr);
      if (std::string(algorithm) != "plain") {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported", "plain only");
        return;
      }
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/1"));
    } else if (m == "SearchItems") {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a{ss})", &it);
      std::map<std::string, std::string> want;
      const gchar *k, *v;
      while (g_variant_iter_loop(it, "{&s&s}", &k, &v))
        if (std::string(k) != "xdg:schema") want[k] = v;
      g_variant_iter_free(it);
      GVariantBuilder found;
      g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
      for (size_t i = 0; i < self->items_.size(); ++i) {
        bool match = true;
        for (auto& [wk, wv] : want) {
          auto a = self->items_[i].attributes.find(wk);
          match = match && a != self->items_[i].attributes.end() && a->second == wv;
        }
        if (match) g_variant_builder_add(&found, "o", item_path(i).c_str());
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(aoao)", &found, nullptr));
    } else if (m == "Unlock") {
      GVariant* paths = g_variant_get_child_value(params, 0);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@ao o)", paths, "/"));
    } else if (m == "GetSecrets") {
      GVariantIter* it = nullptr;
      const gchar* session = nullptr;
      g_variant_get(params, "(ao&o)", &it, &session);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a{o(oayays)}"));
      const gchar* path;
      while (g_variant_iter_loop(it, "&o", &path))
        for (size_t i = 0; i < self->items_.size(); ++i)
          if (item_path(i) == path) {
            const std::string& s = self->items_[i].secret;
            g_variant_builder_add(
                &out, "{o(o@ay@ays)}", path, session,
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1), "text/plain");
          }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a{o(oayays)})", &out));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer) {
    const gchar* collections[] = {"/org/freedesktop/secrets/collection/login"};
    return g_variant_new_objv(collections, 1);
  }

  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.Secret.Service'>"
      "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
      "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
      "<method name='SearchItems'><arg type='a{ss}' direction='in'/>"
      "<arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
      "<method name='Unlock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/>"
      "<arg type='o' direction='out'/></method>"
      "<method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>"
      "<arg type='a{o(oayays)}' direction='out'/></method>"
      "<property name='Collections' type='ao' access='read'/>"
      "</interface></node>";

  std::vector<Item> items_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<State> state_{Starting};
  std::string error_;
};

// Runs in a process of its own (the death test's), so that the process-wide
// bus connection and Secret Service proxy of libsecret start fresh there.
// Returns the failures found, one a line.
std::string secret_service_checks(const fs::path& home) {
  std::string failures;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  };
  PrivateBus bus(home);
  if (!bus.up()) return "dbus-daemon did not start\n";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  const fs::path store = home / ".zeb-korvane" / "credentials";
  write(store / kc::credential_file_name("svc", "a"), "from the file");

  // A bus on which no keyring answers: the file store answers, well before
  // the deadline (no waiting for a keyring that is not there).
  kc::Lookup r = kc::find_generic_password({"svc", std::string("a")}, std::chrono::seconds(60));
  check(r.found() && r.secret == "from the file" && r.message == "file", "no keyring: " + r.message);

  const std::string binary("tok\0\xff\n", 6);
  FakeKeyring keyring(bus.address(), {{{{"service", "svc"}, {"account", "a"}}, "from the keyring"},
                                      {{{"service", "bin"}, {"account", "x"}}, binary}});
  if (!keyring.serving()) return "fake keyring: " + keyring.error() + "\n";

  r = kc::find_generic_password({"svc", std::string("a")}, std::chrono::seconds(60));
  check(r.found() && r.secret == "from the keyring" && r.message == "secret-service",
        "keyring before files: " + std::to_string(int(r.status)) + " " + r.message);
  r = kc::find_generic_password({"bin", std::nullopt}, std::chrono::seconds(60));
  check(r.found() && r.secret == binary, "any account, bytes unchanged: " + r.message);
  r = kc::find_generic_password({"bin", std::string("y")}, std::chrono::seconds(60));
  check(r.status == Status::NotFound, "another account is not the item: " + r.message);
  write(store / kc::credential_file_name("only-file", "a"), "file only");
  r = kc::find_generic_password({"only-file", std::string("a")}, std::chrono::seconds(60));
  check(r.found() && r.secret == "file only" && r.message == "file", "not in the keyring: " + r.message);
  return failures;
}

}  // namespace

TEST_F(Keychain, SecretServiceAnswersFirstWhenAKeyringIsThere) {
  if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string failures = secret_service_checks(home_);
        std::fprintf(stderr, "%s", failures.c_str());
        fs::remove_all(home_);
        std::_Exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif
