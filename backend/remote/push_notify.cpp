// Sending notifications to the paired phones through the push service: the
// tab notifications of the command phone_push and the ready-made alerts of
// notify_kind.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/pool.h"
#include "platform/http_client.h"
#include "remote/pairing.h"
#include "remote/phone_push.h"
#include "remote/push_ticket.h"
#include "remote/sanitize.h"

namespace phone_push {
namespace {

constexpr const char* kBadKind = "알림 종류 오류";
constexpr const char* kBadTab = "탭 id 오류";
constexpr const char* kLockFailed = "알림 잠금 실패";
constexpr const char* kPathFailed = "알림 경로 실패";
constexpr const char* kConnectFailed = "알림 연결 실패";
constexpr const char* kFallbackTitle = "Zeb Korvane";

constexpr const char* kHeadingDone = "응답 끝";
constexpr const char* kHeadingBlocked = "막힘 · 확인해 주세요";
constexpr const char* kHeadingWaiting = "답을 기다려요";
constexpr const char* kHeadingQuestion = "질문에 답을 기다려요";
constexpr const char* kHeadingPermission = "승인을 기다려요";

// The push service; test builds may point elsewhere (ZK_TEST_PUSH_ORIGIN).
constexpr const char* kPushOrigin = "https://exp.host";
constexpr const char* kSendPath = "/--/api/v2/push/send";

constexpr std::chrono::seconds kRepeatWindow{60};
constexpr std::chrono::milliseconds kRetryPause{500};
constexpr uint64_t kMaxReplyBytes = 16384;
constexpr size_t kMaxPanelIdBytes = 200;

std::mutex g_sources_mu;
TranscriptSources g_sources;

#ifdef ZK_TEST_BUILD
std::mutex g_test_mu;
std::chrono::milliseconds g_clock_offset{0};
std::vector<int64_t> g_pauses;
std::optional<std::string> g_revoke_during_lookup;
#endif

std::chrono::steady_clock::time_point monotonic_now() {
  auto now = std::chrono::steady_clock::now();
#ifdef ZK_TEST_BUILD
  std::lock_guard lk(g_test_mu);
  now += g_clock_offset;
#endif
  return now;
}

void pause_before_retry() {
#ifdef ZK_TEST_BUILD
  {
    std::lock_guard lk(g_test_mu);
    g_pauses.push_back(kRetryPause.count());
  }
#endif
  std::this_thread::sleep_for(kRetryPause);
}

// Plain ASCII ranges keep the result free of the locale. An id such as "pane_1-a" passes; an empty
// one, one of 201 bytes or one with a space does not.
bool valid_panel_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxPanelIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool is_paired(const std::vector<remote::Device>& devices, const std::string& device_id) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const remote::Device& d) { return d.device_id == device_id; });
}

// Holds file_lock for the read alone, so the list is a snapshot. It must not be written back
// later: a writer has to read again under the lock it writes under, as handle_ticket does.
fw::Result<std::vector<Token>> read_locked(PushState& push, const std::filesystem::path& path) {
  auto held = push.file_lock.lock();
  if (!held) return fw::err(kLockFailed);
  return read(path);
}

// After one send: no ticket, or a ticket whose status is not "ok", is a
// failure of that phone (true); a ticket saying the token is gone removes its
// registrations and is no failure. Errors of the file end the whole run.
fw::Result<bool> handle_ticket(PushState& push, const std::filesystem::path& path, const std::string& token,
                               const std::optional<fw::Json>& ticket) {
  // Without a ticket nothing is known about the token, so the registration stays and the file is
  // not touched.
  if (!ticket) return true;
  auto held = push.file_lock.lock();
  if (!held) return fw::err(kLockFailed);
  // Read afresh, since a send may take seconds: writing back the list from before it would undo a
  // registration made meanwhile.
  auto tokens = read(path);
  if (!tokens) return fw::err(tokens.error());
  if (remove_expired(*tokens, token, *ticket)) {
    ZK_TRY(write(path, *tokens));
    return false;
  }
  return !ticket_ok(*ticket);
}

fw::Json message(const Token& to, const std::string& title, const std::string& body, fw::Json data) {
  fw::Json m = fw::Json::object();
  m["to"] = to.token;
  m["title"] = title;
  m["body"] = body;
  m["sound"] = "default";
  m["channelId"] = "tabs";
  m["data"] = std::move(data);
  m["ttl"] = 3600;
  return m;
}

// The heading and the text after it, by what the look-up found.
std::pair<std::string, std::string> heading_and_detail(const std::string& kind_heading, const Lookup& found) {
  const std::string preview = sanitize(found.preview, 120);
  if (std::holds_alternative<Permission>(found.waiting)) return {kHeadingPermission, preview};
  if (const auto* q = std::get_if<Question>(&found.waiting)) {
    // A question whose text is empty after sanitising still gets its own heading, followed by the
    // preview instead.
    if (q->question.empty()) return {kHeadingQuestion, preview};
    // Question "Deploy?" with choices and option "Yes" reads "Deploy? · 권장: Yes"; with several
    // questions or a multi-select one, choices is false and only the question text follows.
    if (q->choices && !q->option.empty()) return {kHeadingQuestion, q->question + " · 권장: " + q->option};
    return {kHeadingQuestion, q->question};
  }
  return {kind_heading, preview};
}

}  // namespace

bool enabled(const Token& token, std::string_view kind) {
  if (kind == "waiting") return token.preferences.waiting;
  if (kind == "done") return token.preferences.done;
  if (kind == "blocked") return token.preferences.blocked;
  return false;
}

void set_transcript_sources(TranscriptSources sources) {
  std::lock_guard lk(g_sources_mu);
  g_sources = std::move(sources);
}

TranscriptSources transcript_sources() {
  std::lock_guard lk(g_sources_mu);
  return g_sources;
}

Lookup transcript_lookup(const TranscriptSources& sources, const std::string& tab_id, uint32_t shell_pid,
                         const std::optional<std::filesystem::path>& config_dir, bool waiting, bool wants_preview) {
  // The answer when no transcript can be found. A waiting tab is then taken to wait for a
  // permission, so it gets that heading rather than the plain one of its kind.
  auto unresolved = [waiting]() -> Lookup {
    if (waiting) return {"", Permission{}};
    return {"", NotWaiting{}};
  };
  // notify_tab sets config_dir and pid together, only for a tab with a shell, so its initial pid 0
  // is not passed on to resolve_target.
  if (!config_dir || !sources.resolve_target) return unresolved();
  auto target = sources.resolve_target(tab_id, shell_pid, *config_dir);
  if (!target) return unresolved();

  Lookup out{"", NotWaiting{}};
  if (wants_preview && sources.initial_page) {
    if (auto page = sources.initial_page(target->path)) {
      // The page runs oldest first, so searching from the back finds the newest assistant entry; a
      // page without one leaves the preview empty.
      auto last = std::find_if(page->rbegin(), page->rend(),
                               [](const TranscriptSources::Entry& e) { return e.role == "assistant"; });
      if (last != page->rend()) {
        out.preview = sanitize(last->text, 120);
        // Previews are shown to Korean readers: a line mostly in English is
        // left out rather than shown half-understood.
        if (english_line(out.preview)) out.preview.clear();
      }
    }
  }
  if (!waiting) return out;

  std::optional<std::vector<TranscriptSources::Prompt>> pending;
  if (sources.pending_questions) pending = sources.pending_questions(target->path);
  // Waiting without an open question, or with an unreadable list, counts as waiting for a
  // permission.
  if (!pending || pending->empty()) {
    out.waiting = Permission{};
    return out;
  }
  // The last record is the newest. Only its first question is quoted, but tool_use_id names the
  // whole record.
  const auto& record = pending->back();
  Question q;
  q.tool_use_id = record.tool_use_id;
  if (!record.questions.empty()) {
    const auto& first = record.questions.front();
    q.question = sanitize(first.question, 80);
    if (!first.options.empty()) q.option = sanitize(first.options.front(), 40);
    // Counts the raw options: one single-select question with options "Yes" and "No" gives true,
    // two questions give false even if each has options. A label that sanitises to nothing leaves
    // choices true with an empty option, which heading_and_detail tests for.
    q.choices = record.questions.size() == 1 && !first.multi_select && !first.options.empty();
  }
  out.waiting = std::move(q);
  return out;
}

fw::Result<Client> client() {
  Client c;
  std::string origin = kPushOrigin;
#ifdef ZK_TEST_BUILD
  if (const char* o = std::getenv("ZK_TEST_PUSH_ORIGIN"); o && *o) origin = o;
  if (const char* ca = std::getenv("ZK_TEST_PUSH_CA"); ca && *ca) c.ca_file = ca;
#endif
  // Starting the search at position 0 lets rfind match only at the front, which makes this a
  // prefix test.
  if (origin.rfind("https://", 0) != 0) return fw::err(kConnectFailed);
  if (!c.ca_file.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(c.ca_file, ec)) return fw::err(kConnectFailed);
  }
  c.endpoint = origin + kSendPath;
  return c;
}

std::optional<fw::Json> send(const Client& client, const fw::Json& message) {
  platform::http::Request req;
  req.method = "POST";
  req.url = client.endpoint;
  req.headers = {{"Content-Type", "application/json"}};
  // Texts handed to notify_kind are not sanitised and may hold broken UTF-8:
  // those bytes go out as replacement characters.
  req.body = message.dump(-1, ' ', false, fw::Json::error_handler_t::replace);
  req.connect_timeout = std::chrono::seconds(5);
  req.total_timeout = std::chrono::seconds(10);
  req.max_body = kMaxReplyBytes;
  req.skip_error_body = true;
  req.follow_redirects = false;
  req.protocols = "https";
  req.ca_file = client.ca_file;

  // Two attempts at 10 s each and the pause between them can hold the calling thread for about
  // 20.5 s per phone.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) pause_before_retry();
    auto res = platform::http::send(req);
    const bool again = !res.head_received || res.status == 429 || (res.status >= 500 && res.status <= 599);
    if (again) continue;
    // No second attempt once a reply has begun with another status: a 404 would only repeat, and
    // after a 200 whose body failed the service may already have the message, so sending again
    // could show it twice.
    if (!res.success_status() || !res.ok()) return std::nullopt;
    return ticket_of_reply(res.body);
  }
  return std::nullopt;
}

fw::Result<fw::Json> notify_tab(fw::App& app, const std::string& panel_id, const std::string& title,
                                const std::string& kind) {
  // Kind and panel id are checked before the repeat map is touched, so a refused call leaves no
  // entry behind.
  std::string kind_heading;
  if (kind == "done") kind_heading = kHeadingDone;
  else if (kind == "waiting") kind_heading = kHeadingWaiting;
  else if (kind == "blocked") kind_heading = kHeadingBlocked;
  else return fw::err(kBadKind);
  if (!valid_panel_id(panel_id)) return fw::err(kBadTab);

  auto& push = app.state<PushState>();
  auto& remote_state = app.state<remote::RemoteState>();
  // Held to the end of the function, sends included. notify_kind does not take it and may run
  // alongside, so the token file needs its own lock.
  std::lock_guard sending(push.send_lock);

  {
    // The pair is recorded before anything is known of the phones: the
    // front end may report the same state again and again.
    auto recent = push.recent.lock();
    if (!recent) return fw::err(kLockFailed);
    const auto now = monotonic_now();
    // Also keeps the map from growing, as entries past the window go on each valid call. The cast
    // cuts to whole seconds: 59.9 s counts as 59 and still blocks, 60.0 s is erased.
    std::erase_if(**recent, [&](const auto& entry) {
      return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kRepeatWindow;
    });
    auto key = std::make_pair(panel_id, kind);
    // A repeat is answered as success and does not renew the time: a state reported every 10 s is
    // let through at 0 s, dropped from 10 to 50 s and let through again at 60 s. A run that fails
    // later keeps its entry too.
    if ((*recent)->count(key)) return fw::Json();
    (**recent)[key] = now;
  }

  auto dir = fw::app_data_dir();
  if (!dir) return fw::err(kPathFailed);
  const auto path = *dir / kTokenFile;
  auto devices = remote::paired_devices(remote_state);
  if (!devices) return fw::err(devices.error());
  auto tokens = read_locked(push, path);
  if (!tokens) return fw::err(tokens.error());
  std::vector<Token> kept;
  for (auto& t : *tokens)
    if (is_paired(*devices, t.device_id) && enabled(t, kind)) kept.push_back(std::move(t));
  // No phone to tell is success, and it spares the transcript look-up.
  if (kept.empty()) return fw::Json();

  const std::string tab_id = "term:" + panel_id;
  const bool waiting = kind == "waiting";
  const bool wants_preview = std::any_of(kept.begin(), kept.end(), [](const Token& t) { return !t.preferences.hide_preview; });
  Lookup found{"", NotWaiting{}};
  // Needed for a waiting tab even if every phone hides previews, because the heading, the category
  // and the question's id come from it.
  if (wants_preview || waiting) {
    auto sources = transcript_sources();
    uint32_t pid = 0;
    std::optional<std::filesystem::path> config_dir;
    if (sources.shell_and_config) {
      auto tab = sources.shell_and_config(app, tab_id);
      if (tab && tab->first) {
        pid = *tab->first;
        config_dir = tab->second;
      }
    }
    auto job = fw::run_blocking([&app, sources, tab_id, pid, config_dir, waiting, wants_preview] {
      Lookup l = transcript_lookup(sources, tab_id, pid, config_dir, waiting, wants_preview);
#ifdef ZK_TEST_BUILD
      std::optional<std::string> revoke;
      {
        std::lock_guard lk(g_test_mu);
        // The swap empties the hook, so it fires for one look-up, and g_test_mu is released before
        // the core is locked.
        revoke.swap(g_revoke_during_lookup);
      }
      if (revoke)
        if (auto core = remote::lock_core(app.state<remote::RemoteState>())) (void)remote::revoke(***core, *revoke);
#else
      (void)app;
#endif
      return l;
    });
    try {
      found = job.get();
    } catch (...) {
      // A failed look-up changes only the wording.
      found = Lookup{"", NotWaiting{}};
    }
  }

  auto c = client();
  if (!c) return fw::err(c.error());
  bool failed = false;
  for (const auto& chosen : kept) {
    // The phone may have been revoked or changed its mind meanwhile.
    auto now_devices = remote::paired_devices(remote_state);
    if (!now_devices) return fw::err(now_devices.error());
    auto fresh_tokens = read_locked(push, path);
    if (!fresh_tokens) return fw::err(fresh_tokens.error());
    auto fresh = std::find_if(fresh_tokens->begin(), fresh_tokens->end(), [&](const Token& t) {
      // Device and token must both match: a phone that registered a new token since the choice is
      // skipped, and skipping is not a failure.
      return t.device_id == chosen.device_id && t.token == chosen.token && is_paired(*now_devices, t.device_id) &&
             enabled(t, kind);
    });
    if (fresh == fresh_tokens->end()) continue;

    auto [heading, detail] = heading_and_detail(kind_heading, found);
    // Uses the setting just read, so a phone that turned hide_preview on during the look-up gets
    // the heading alone. The condition groups as (hidden or empty) ? heading : heading with
    // detail.
    const std::string body = fresh->preferences.hide_preview || detail.empty() ? heading : heading + " · " + detail;
    std::string safe_title = sanitize(title, 80);
    if (safe_title.empty()) safe_title = kFallbackTitle;
    fw::Json data = fw::Json::object();
    data["panelId"] = panel_id;
    // Stays empty for NotWaiting: the message then has neither categoryId nor a kind in its data,
    // just panelId.
    std::optional<std::string> category;
    if (std::holds_alternative<Permission>(found.waiting)) {
      data["kind"] = "permission";
      category = "zeb_permission";
    } else if (const auto* q = std::get_if<Question>(&found.waiting)) {
      data["kind"] = "question";
      data["toolUseId"] = q->tool_use_id;
      category = q->choices ? "zeb_question" : "zeb_question_open";
    }
    fw::Json m = message(*fresh, safe_title, body, std::move(data));
    if (category) m["categoryId"] = *category;
    auto ticket = send(*c, m);
    auto outcome = handle_ticket(push, path, fresh->token, ticket);
    // A lock or file error stops the run, so later phones get nothing; a failed send is only
    // remembered, and the loop goes on.
    if (!outcome) return fw::err(outcome.error());
    failed = failed || *outcome;
  }
  if (failed) return fw::err(kPartlyFailed);
  return fw::Json();
}

// Repeats are not held back here: neither the recent map nor send_lock is used, so two equal calls
// send twice. Each phone's ticket is handled as in notify_tab, with expired tokens removed.
fw::Status notify_kind(fw::App& app, const std::string& title, const std::string& body, const std::string& kind) {
  auto& push = app.state<PushState>();
  auto devices = remote::paired_devices(app.state<remote::RemoteState>());
  if (!devices) return fw::err(devices.error());
  auto dir = fw::app_data_dir();
  if (!dir) return fw::err(kPathFailed);
  const auto path = *dir / kTokenFile;
  auto tokens = read_locked(push, path);
  if (!tokens) return fw::err(tokens.error());
  std::vector<Token> kept;
  for (auto& t : *tokens)
    if (is_paired(*devices, t.device_id) && t.preferences.blocked) kept.push_back(std::move(t));
  if (kept.empty()) return {};

  auto c = client();
  if (!c) return fw::err(c.error());
  bool failed = false;
  for (const auto& t : kept) {
    fw::Json data = fw::Json::object();
    data["kind"] = kind;
    auto ticket = send(*c, message(t, title, body, std::move(data)));
    auto outcome = handle_ticket(push, path, t.token, ticket);
    if (!outcome) return fw::err(outcome.error());
    failed = failed || *outcome;
  }
  if (failed) return fw::err(kPartlyFailed);
  return {};
}

fw::Status notify_plain(fw::App& app, const std::string& title, const std::string& body) {
  return notify_kind(app, title, body, "apiCost");
}

#ifdef ZK_TEST_BUILD
namespace testing {

void advance_clock(int64_t ms) {
  std::lock_guard lk(g_test_mu);
  // Adds up over calls: two steps of 30000 ms pass the 60 s window.
  g_clock_offset += std::chrono::milliseconds(ms);
}

std::vector<int64_t> take_pauses() {
  std::lock_guard lk(g_test_mu);
  return std::exchange(g_pauses, {});
}

void revoke_during_lookup(std::string device_id) {
  std::lock_guard lk(g_test_mu);
  g_revoke_during_lookup = std::move(device_id);
}

}  // namespace testing
#endif

}  // namespace phone_push
