/*
 * Keeps the push tokens of paired phones as a JSON array in one file in the app's data folder.
 * Registering and unregistering take the same path: copy the paired devices, take the file lock,
 * read the list, change it in memory and write it back whole. The lock has to span the read and
 * the write, or two calls at once could undo each other's change. A file that exists but cannot be
 * read in full is an error, so it is not replaced by an empty or partial list.
 */
#include "remote/phone_push.h"

#include <algorithm>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/command.h"
#include "remote/push_ticket.h"
#include "remote/sanitize.h"

namespace phone_push {
namespace {

// Fixed answers that stand in for the details of a failed read, lock or path lookup.
constexpr const char* kReadFailed = "알림 저장 파일을 읽지 못했습니다";
constexpr const char* kWriteFailed = "알림 저장 실패";
constexpr const char* kNotPaired = "짝지은 기기가 아닙니다";
constexpr const char* kLockFailed = "알림 저장 잠금 실패";
constexpr const char* kPathFailed = "알림 경로 실패";
constexpr const char* kBadToken = "알림 토큰이 올바르지 않습니다";
constexpr const char* kTooMany = "알림 기기는 최대 5개입니다";

// The text of kTooMany names this number, so the two have to change together.
constexpr size_t kMaxRegistrations = 5;
// Counts only the characters between the brackets, without the prefix.
constexpr size_t kMaxTokenInner = 200;

// The push service's two token forms: the long and the short prefix word,
// then the inner part in square brackets.
bool valid_token(std::string_view t) {
  std::string_view inner;
  for (std::string_view prefix : {"ExponentPushToken[", "ExpoPushToken["}) {
    if (t.substr(0, prefix.size()) == prefix) {
      inner = t.substr(prefix.size());
      break;
    }
  }
  // Without a known prefix inner is still empty and fails here. "ExpoPushToken[]" gets past this
  // test with "]" and fails the next one, once the bracket is removed.
  if (inner.empty() || inner.back() != ']') return false;
  inner.remove_suffix(1);
  if (inner.empty() || inner.size() > kMaxTokenInner) return false;
  // Spelt-out ranges accept ASCII only, whatever the locale, and also refuse a second bracket
  // inside the token.
  return std::all_of(inner.begin(), inner.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool is_paired(const std::vector<remote::Device>& devices, const std::string& device_id) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const remote::Device& d) { return d.device_id == device_id; });
}

// Leaves out untouched when the member is missing or is not a string.
bool string_field(const fw::Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Members of the entry beyond these five are ignored, whereas an unknown member inside preferences
// fails the whole entry.
fw::Result<Token> token_from_json(const fw::Json& j) {
  if (!j.is_object()) return fw::err("not an object");
  Token t;
  if (!string_field(j, "deviceId", t.device_id) || !string_field(j, "token", t.token) ||
      !string_field(j, "platform", t.platform) || !string_field(j, "deviceName", t.device_name))
    return fw::err("missing or mistyped field");
  auto p = j.find("preferences");
  if (p == j.end()) return fw::err("missing field `preferences`");
  auto prefs = preferences_from_json(*p);
  if (!prefs) return fw::err(prefs.error());
  t.preferences = *prefs;
  return t;
}

// The keys must match those token_from_json asks for, or the next read would fail on the file
// written here.
fw::Json token_to_json(const Token& t) {
  fw::Json j = fw::Json::object();
  j["deviceId"] = t.device_id;
  j["token"] = t.token;
  j["platform"] = t.platform;
  j["deviceName"] = t.device_name;
  j["preferences"] = preferences_to_json(t.preferences);
  return j;
}

}  // namespace

fw::Result<Preferences> preferences_from_json(const fw::Json& j) {
  if (!j.is_object()) return fw::err("invalid type: " + run::describe_value(j) + ", expected struct Preferences");
  Preferences p;
  // Ties each key to its member of p, so that one table serves the lookup, the storing and the
  // search for missing keys.
  const std::pair<const char*, bool*> fields[] = {
      {"waiting", &p.waiting}, {"done", &p.done}, {"blocked", &p.blocked}, {"hidePreview", &p.hide_preview}};
  // Members in their order, then what is missing, as the JSON reader reports them.
  for (auto it = j.begin(); it != j.end(); ++it) {
    // The first bad member decides the error: {"waiting": 1} is reported as a wrong type, although
    // three other keys are missing as well.
    auto f = std::find_if(std::begin(fields), std::end(fields), [&](auto& f) { return it.key() == f.first; });
    if (f == std::end(fields))
      return fw::err("unknown field `" + it.key() + "`, expected one of `waiting`, `done`, `blocked`, `hidePreview`");
    if (!it->is_boolean()) return fw::err("invalid type: " + run::describe_value(*it) + ", expected a boolean");
    *f->second = it->get<bool>();
  }
  // A default in Preferences does not stand in for an absent key; all four must be given.
  for (auto [key, dst] : fields)
    if (!j.contains(key)) return fw::err(std::string("missing field `") + key + "`");
  return p;
}

fw::Json preferences_to_json(const Preferences& p) {
  fw::Json j = fw::Json::object();
  j["waiting"] = p.waiting;
  j["done"] = p.done;
  j["blocked"] = p.blocked;
  j["hidePreview"] = p.hide_preview;
  return j;
}

fw::Result<std::vector<Token>> read(const std::filesystem::path& path) {
  auto text = fw::read_file(path, kMaxFileBytes);
  if (!text) {
    // No file yet means that no phone has registered, which is an empty list and not a failure.
    if (text.kind() == fw::ErrorKind::NotFound) return std::vector<Token>{};
    return fw::err(kReadFailed);
  }
  // With exceptions switched off, malformed text comes back as a discarded value, tested on the
  // next line.
  fw::Json j = fw::Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return fw::err(kReadFailed);
  std::vector<Token> out;
  for (const auto& item : j) {
    auto t = token_from_json(item);
    // One bad entry fails the whole read. Callers write back what they read, so skipping the entry
    // would delete it from the file.
    if (!t) return fw::err(kReadFailed);
    out.push_back(std::move(*t));
  }
  return out;
}

fw::Status write(const std::filesystem::path& path, const std::vector<Token>& tokens) {
  fw::Json arr = fw::Json::array();
  for (const auto& t : tokens) arr.push_back(token_to_json(t));
  std::string text;
  try {
    // The text is complete before the file is touched, so a failure here leaves the stored list as
    // it was.
    text = arr.dump();
  } catch (const fw::Json::exception&) {
    // Text that is not valid UTF-8 cannot be written as JSON.
    return fw::err(kWriteFailed);
  }
  return remote::write_private_atomic(path, text);
}

fw::Status register_token(std::vector<Token>& tokens, Token token) {
  // Checked before anything is erased, so a malformed token does not cost the phone its present
  // registration.
  if (!valid_token(token.token) || (token.platform != "ios" && token.platform != "android")) return fw::err(kBadToken);
  // Keeps one entry per device and one per token. A phone that sends a new token replaces its old
  // entry, and a token that turns up under another device id moves to that device.
  std::erase_if(tokens, [&](const Token& t) { return t.device_id == token.device_id || t.token == token.token; });
  // Counted after the removal, so one of five registered phones can register again: five entries
  // drop to four and return to five.
  if (tokens.size() >= kMaxRegistrations) return fw::err(kTooMany);
  tokens.push_back(std::move(token));
  return {};
}

// Matches by token and not by device, so a phone that has since registered a newer token keeps it.
// True means that the ticket reported the token as unregistered, even if no entry held it.
bool remove_expired(std::vector<Token>& tokens, const std::string& token, const fw::Json& ticket) {
  if (!ticket_says_unregistered(ticket)) return false;
  std::erase_if(tokens, [&](const Token& t) { return t.token == token; });
  return true;
}

fw::Result<fw::Json> phone_push_register(remote::RemoteState& remote, PushState& push, const std::string& device_id,
                                         const std::string& token, const std::string& platform,
                                         const std::string& device_name, const Preferences& preferences) {
  // The remote state's lock is taken and released before the file lock.
  auto devices = remote::paired_devices(remote);
  if (!devices) return fw::err(devices.error());
  if (!is_paired(*devices, device_id)) return fw::err(kNotPaired);

  // held stays in scope until the function returns, so the lock covers the read, the change and
  // the write below.
  auto held = push.file_lock.lock();
  if (!held) return fw::err(kLockFailed);
  auto dir = fw::app_data_dir();
  if (!dir) return fw::err(kPathFailed);
  const auto path = *dir / kTokenFile;
  auto tokens = read(path);
  if (!tokens) return fw::err(tokens.error());
  // Registrations of phones revoked since they registered go now.
  std::erase_if(*tokens, [&](const Token& t) { return !is_paired(*devices, t.device_id); });
  // A refusal returns before the write, so the file then also keeps the entries of revoked phones
  // that were dropped from the copy above.
  ZK_TRY(register_token(*tokens, Token{device_id, token, platform, sanitize(device_name, 40), preferences}));
  ZK_TRY(write(path, *tokens));
  return fw::Json();
}

fw::Result<fw::Json> phone_push_unregister(remote::RemoteState& remote, PushState& push, const std::string& device_id) {
  // The remote state's lock is taken and released before the file lock.
  auto devices = remote::paired_devices(remote);
  if (!devices) return fw::err(devices.error());
  if (!is_paired(*devices, device_id)) return fw::err(kNotPaired);

  auto held = push.file_lock.lock();
  if (!held) return fw::err(kLockFailed);
  auto dir = fw::app_data_dir();
  if (!dir) return fw::err(kPathFailed);
  const auto path = *dir / kTokenFile;
  auto tokens = read(path);
  if (!tokens) return fw::err(tokens.error());
  // A phone without a registration is no error: the list is written back unchanged and the answer
  // is null as usual.
  std::erase_if(*tokens, [&](const Token& t) { return t.device_id == device_id; });
  ZK_TRY(write(path, *tokens));
  return fw::Json();
}

}  // namespace phone_push
