// Push notifications to paired phones: the registrations of their push
// tokens, kept in <app data>/push-tokens.json.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/ipc.h"
#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"
#include "remote/remote_state.h"

namespace phone_push {

inline constexpr const char* kTokenFile = "push-tokens.json";
// Files beyond this size are refused rather than parsed.
inline constexpr size_t kMaxFileBytes = 16384;

// Which notifications a phone wants.
struct Preferences {
  bool waiting = false;
  bool done = false;
  bool blocked = false;
  bool hide_preview = false;

  bool operator==(const Preferences&) const = default;
};

// One registration of a phone's push token.
struct Token {
  std::string device_id;
  std::string token;
  std::string platform;  // "ios" or "android"
  std::string device_name;
  Preferences preferences;

  bool operator==(const Token&) const = default;
};

// The last accepted notification of each (panel id, kind).
using RecentMap = std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point>;

// Managed state. Every reader and writer of the token file holds file_lock
// from its read to its write, so concurrent changes never lose each other.
// send_lock is held for the whole of one phone_push command, so those run
// one after another; recent and file_lock are held only for short steps,
// never together and never across a network send.
struct PushState {
  fw::Mutex<RecentMap> recent;
  fw::Mutex<std::monostate> file_lock;
  std::mutex send_lock;
};

// Exactly the four keys; a missing or an extra key is an error.
fw::Result<Preferences> preferences_from_json(const fw::Json& j);
fw::Json preferences_to_json(const Preferences& p);

// A missing file is the empty list; anything unreadable, oversized or
// malformed is an error and the file is left as it is.
fw::Result<std::vector<Token>> read(const std::filesystem::path& path);
// Writes the list as a compact JSON array with mode 0600.
fw::Status write(const std::filesystem::path& path, const std::vector<Token>& tokens);

// Validates a registration and adds it at the end of the list: the same
// device or the same token registered before is replaced; at most five
// registrations.
fw::Status register_token(std::vector<Token>& tokens, Token token);
// After a send: when the push service's ticket says the token is no longer
// registered, removes every registration of that token and answers true
// (the caller then writes the list back).
bool remove_expired(std::vector<Token>& tokens, const std::string& token, const fw::Json& ticket);

// Adds or replaces a paired phone's registration (the command of that name).
fw::Result<fw::Json> phone_push_register(remote::RemoteState& remote, PushState& push, const std::string& device_id,
                                         const std::string& token, const std::string& platform,
                                         const std::string& device_name, const Preferences& preferences);
// Removes a paired phone's registration (the command of that name).
fw::Result<fw::Json> phone_push_unregister(remote::RemoteState& remote, PushState& push, const std::string& device_id);

// ---- notifications ------------------------------------------------------------

inline constexpr const char* kPartlyFailed = "일부 기기에 알림을 보내지 못했습니다";

// Whether a registration wants notifications of a kind ("waiting", "done",
// "blocked"); false for any other kind.
bool enabled(const Token& token, std::string_view kind);

// What the transcript look-up found for a tab.
struct NotWaiting {
  bool operator==(const NotWaiting&) const = default;
};
struct Permission {
  bool operator==(const Permission&) const = default;
};
struct Question {
  std::string tool_use_id;
  std::string question;  // made safe, at most 80 characters
  std::string option;    // the first option's label made safe, at most 40; may be empty
  bool choices = false;  // one single-select question with at least one option
  bool operator==(const Question&) const = default;
};
using Waiting = std::variant<NotWaiting, Permission, Question>;

struct Lookup {
  std::string preview;  // empty when there is none
  Waiting waiting;
  bool operator==(const Lookup&) const = default;
};

// What the sender reads of a tab and its agent's transcript. The phone remote
// links neither the terminal nor the agents: the application fills these in
// once at start-up (set_transcript_sources); unset members count as failed
// look-ups.
struct TranscriptSources {
  struct Target {
    std::string session_id;
    std::filesystem::path path;
  };
  struct Entry {
    std::string role;
    std::string text;
  };
  struct Prompt {
    struct Item {
      std::string question;
      bool multi_select = false;
      std::vector<std::string> options;  // labels
    };
    std::string tool_use_id;
    std::vector<Item> questions;
  };
  // The tab's shell process id (none for an unknown tab) and the Claude
  // configuration folder it runs with.
  std::function<fw::Result<std::pair<std::optional<uint32_t>, std::filesystem::path>>(fw::App&, const std::string& tab_id)>
      shell_and_config;
  std::function<fw::Result<Target>(const std::string& tab_id, uint32_t shell_pid, const std::filesystem::path& config_dir)>
      resolve_target;
  // The newest entries of a transcript, oldest first; none when unreadable.
  std::function<std::optional<std::vector<Entry>>(const std::filesystem::path&)> initial_page;
  // The questions still waiting for an answer, oldest first; none when unreadable.
  std::function<std::optional<std::vector<Prompt>>(const std::filesystem::path&)> pending_questions;
};
void set_transcript_sources(TranscriptSources sources);
TranscriptSources transcript_sources();

// The preview and the waiting state of a tab; blocking (reads files).
Lookup transcript_lookup(const TranscriptSources& sources, const std::string& tab_id, uint32_t shell_pid,
                         const std::optional<std::filesystem::path>& config_dir, bool waiting, bool wants_preview);

// Where and how notifications are sent: the push service's send address and
// the certificate authority that replaces the system's (test builds only).
struct Client {
  std::string endpoint;
  std::string ca_file;
};
// The error is "알림 연결 실패".
fw::Result<Client> client();
// Sends one message (two attempts 500 ms apart for transport failures, 429
// and 5xx); the push service's ticket, or none. Blocks.
std::optional<fw::Json> send(const Client& client, const fw::Json& message);

// The command phone_push: tells the paired phones that want it that the tab
// of `panel_id` waits, is done or is blocked. Blocks (network sends, the
// transcript look-up on the blocking pool); run it as a task.
fw::Result<fw::Json> notify_tab(fw::App& app, const std::string& panel_id, const std::string& title,
                                const std::string& kind);

// Sends a ready title and body, unchanged, to every paired phone whose
// "blocked" notifications are on, with data {"kind": kind}. Blocks: call it
// from a task or a worker thread.
fw::Status notify_kind(fw::App& app, const std::string& title, const std::string& body, const std::string& kind);
// notify_kind with the kind "apiCost".
fw::Status notify_plain(fw::App& app, const std::string& title, const std::string& body);

#ifdef ZK_TEST_BUILD
namespace testing {
// Moves the repeat window's clock on.
void advance_clock(int64_t ms);
// The pauses between attempts since the last call, in milliseconds.
std::vector<int64_t> take_pauses();
// Revokes this paired device while the next transcript look-up runs.
void revoke_during_lookup(std::string device_id);
}  // namespace testing
#endif

}  // namespace phone_push
