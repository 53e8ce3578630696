/*
 * Carries out one request on a stored shared conversation and answers with one line of JSON.
 * run_with reads and checks the request, and perform holds the store lock from loading the record
 * to saving it. For the actions that show the conversation or feed it, perform first binds the
 * session the active agent writes and notes a received hand-over; then one do_ function changes
 * the state in place or refuses. A refusal puts back the state from before the action, so the do_
 * functions need not undo anything. touch raises the revision that callers are checked against,
 * while plain inputs and delivery results leave it alone.
 */
#include "daemon/conversation_store.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <set>

#include "agents/agent_activity.h"
#include "agents/conversation.h"
#include "daemon/conversation_db.h"
#include "daemon/conversation_handover.h"
#include "daemon/conversation_workers.h"
#include "daemon/conversation_sources.h"
#include "framework/clock.h"
#include "framework/text.h"

namespace fs = std::filesystem;

namespace daemon_conv {

namespace {

constexpr size_t kMaxRequestBytes = 4 << 20;
constexpr size_t kMaxTextChars = 100'000;
// Beyond this the oldest inputs are dropped, and with them the record that their ids were used:
// find_message no longer knows them.
constexpr size_t kKeptMessages = 500;
constexpr size_t kKeptDelegations = 200;

const char* const kStale = "다른 곳에서 공용 대화가 바뀌었습니다. 최신 상태를 확인한 뒤 다시 시도하세요";
const char* const kNotReady = "공용 대화가 준비되면 다시 보내세요";
const char* const kNoConversation = "공용 대화가 아직 없습니다. 먼저 불러오세요";
const char* const kRoutingChanged = "다른 기기에서 받을 AI가 바뀌었습니다. 확인한 뒤 다시 보내세요";

fw::Err refuse(std::string text) { return fw::err(fw::ErrorKind::Refused, std::move(text)); }
fw::Err bad(std::string text) { return fw::err(fw::ErrorKind::InvalidArgument, std::move(text)); }

// The kinds a switch can go to. is_recipient is wider: it also takes auto and agy.
bool is_kind(std::string_view k) { return k == "claude" || k == "codex"; }

// A message id, session id or job id as the front end makes them.
bool is_token(const fw::Json& v, size_t max = 128) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > max) return false;
  // Taken as unsigned char because isalnum is undefined for negative values, which bytes of
  // non-ASCII text can be.
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':')) return false;
  return true;
}

// A missing member, one of another type and an empty string all give the same empty answer, so
// callers only test for empty. Calling it on null is fine, since contains is false for anything
// but an object.
std::string text_of(const fw::Json& o, const char* key) {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

bool is_recipient(std::string_view k) { return k == "auto" || k == "claude" || k == "codex" || k == "agy"; }

// A record without a usable routing member reads as revision 1 and auto, the same values a new
// conversation starts with.
fw::Json routing_of(const fw::Json& s) {
  if (s.contains("routing") && s["routing"].is_object() && s["routing"].contains("revision") &&
      s["routing"]["revision"].is_number_integer() && is_recipient(text_of(s["routing"], "preferred")))
    return s["routing"];
  return fw::Json{{"revision", 1}, {"preferred", "auto"}};
}

// activeSince 0 lets a transcript of any age be bound, so a router agent that started before the
// conversation existed is found too. Segments and sessions stay empty until refresh_sessions finds
// one.
fw::Json new_conversation(const std::string& id, int64_t now) {
  return fw::Json{{"id", id},
                  {"epoch", 1},
                  {"revision", 1},
                  {"activeProvider", "claude"},
                  {"phase", "ready"},
                  {"preferred", "auto"},
                  {"sessions", fw::Json::object()},
                  {"switch", nullptr},
                  {"delegations", fw::Json::array()},
                  {"segments", fw::Json::array()},
                  {"context", nullptr},
                  {"routing", {{"revision", 1}, {"preferred", "auto"}}},
                  {"createdAt", now},
                  {"updatedAt", now},
                  {"activeSince", 0},
                  {"messages", fw::Json::array()}};
}

// Raising the revision is what makes check_revision refuse a caller that still names the earlier
// one: after a change from 7 to 8, a request naming 7 is stale.
void touch(fw::Json& s, int64_t now) {
  s["revision"] = s.value("revision", int64_t{0}) + 1;
  s["updatedAt"] = now;
}

// The state as callers see it: the person's stored inputs stay in the store.
fw::Json public_state(const fw::Json& s) {
  fw::Json out = s;
  out.erase("messages");
  out.erase("activeSince");
  return out;
}

// A revision the caller names must be the current one; a caller that names
// none acts on whatever is current.
fw::Status check_revision(const fw::Json& s, const fw::Json& payload, const char* key = "revision") {
  if (!payload.contains(key) || payload[key].is_null()) return {};
  // A revision of another type is refused like an old one.
  if (!payload[key].is_number_integer() || payload[key].get<int64_t>() != s.value("revision", int64_t{0}))
    return refuse(kStale);
  return {};
}

// A missing transcript ends at 0. Taking the larger value leaves an empty segment then, not one
// whose end lies before its start.
uint64_t segment_end_now(const fw::Json& seg) {
  uint64_t end = transcript_end(fs::path(text_of(seg, "nativePath")));
  return std::max<uint64_t>(end, seg.value("start", uint64_t{0}));
}

void close_open_segment(fw::Json& s) {
  auto& segs = s["segments"];
  // A segment that already has an end keeps it, so calling this twice does no harm.
  if (!segs.empty() && segs.back()["end"].is_null()) segs.back()["end"] = segment_end_now(segs.back());
}

// Binds the native session that the router tab's agent of the active kind
// writes, opening a segment for it; answers whether the state changed.
bool refresh_sessions(fw::Json& s, int64_t now) {
  // During a prepared switch nothing is rebound, so the session do_prepare recorded as the source
  // stays the active one until commit or cancel.
  if (s.value("phase", "") != "ready") return false;
  std::string kind = s.value("activeProvider", "claude");
  fs::path preferred_dir;
  if (s["sessions"].contains("claude")) preferred_dir = text_of(s["sessions"]["claude"], "configDir");
  // activeSince is the time of the last switch. It keeps out an older transcript of the same kind
  // that has not changed since.
  auto found = find_router_session(kind, s.value("activeSince", int64_t{0}), claude_account_dirs(preferred_dir));
  auto& segs = s["segments"];
  bool open = !segs.empty() && segs.back()["end"].is_null();
  // With no transcript found, an open segment stays open as it is.
  if (!found) return false;
  // The usual case for a caller that polls: the same session is still being written, so the
  // revision does not move.
  if (open && text_of(segs.back(), "sessionId") == found->session_id && text_of(segs.back(), "provider") == kind)
    return false;
  close_open_segment(s);
  // A resumed session goes on after what earlier segments already showed.
  uint64_t start = 0;
  // Only closed segments of the same file count, and the furthest end wins. If a transcript was
  // shown up to 1200 and later up to 5000, the new segment starts at 5000 and no line appears
  // twice.
  for (const auto& seg : segs)
    if (text_of(seg, "nativePath") == found->path.string() && !seg["end"].is_null())
      start = std::max(start, seg["end"].get<uint64_t>());
  // The size is taken before the push, so the index equals the segment's place in the list.
  segs.push_back({{"index", segs.size()},
                  {"provider", kind},
                  {"sessionId", found->session_id},
                  {"nativePath", found->path.string()},
                  {"start", start},
                  {"end", nullptr},
                  {"openedAt", now}});
  fw::Json session = {{"sessionId", found->session_id}, {"cwd", found->cwd}, {"nativePath", found->path.string()}};
  if (kind == "claude") session["configDir"] = found->config_dir.string();
  // What a session received stays with that session only: a new one has
  // received nothing yet.
  auto& old = s["sessions"][kind];
  // Indexing sessions by a kind seen for the first time makes a null entry, hence the test for an
  // object. The mark is copied before the entry is overwritten below.
  if (old.is_object() && old.contains("deliveredContextRevision") && text_of(old, "sessionId") == found->session_id)
    session["deliveredContextRevision"] = old["deliveredContextRevision"];
  old = std::move(session);
  touch(s, now);
  return true;
}

// The active agent received the latest hand-over when its transcript, since
// its segment began, holds the hand-over's marker (the router starts it with
// a prompt that carries it); answers whether the state changed.
bool note_delivery(fw::Json& s, int64_t now) {
  if (s.value("phase", "") != "ready" || !s.contains("context") || !s["context"].is_object()) return false;
  const fw::Json& ctx = s["context"];
  if (!ctx.contains("revision") || !ctx["revision"].is_number_integer()) return false;
  int64_t revision = ctx["revision"].get<int64_t>();
  std::string kind = s.value("activeProvider", "claude");
  if (!s["sessions"].contains(kind) || !s["sessions"][kind].is_object()) return false;
  fw::Json& session = s["sessions"][kind];
  // Revisions of hand-overs start at 1, so the default 0 means none received. Once the mark is
  // set, the transcript is not searched again.
  if (session.value("deliveredContextRevision", int64_t{0}) >= revision) return false;
  const auto& segs = s["segments"];
  // Right after a commit the last segment is the closed one of the agent that left. Nothing is
  // searched until refresh_sessions has opened a segment for the new agent.
  if (segs.empty() || !segs.back()["end"].is_null() || text_of(segs.back(), "sessionId") != text_of(session, "sessionId"))
    return false;
  // The marker is made from the epoch and revision of the latest hand-over, and the search starts
  // at the segment's start, so what a resumed transcript held before does not count.
  const std::string marker = context_marker(ctx.value("epoch", int64_t{0}), revision);
  if (!transcript_holds(fs::path(text_of(segs.back(), "nativePath")), segs.back().value("start", uint64_t{0}), marker))
    return false;
  session["deliveredContextRevision"] = revision;
  touch(s, now);
  return true;
}

// Gathers the sessions of earlier segments and the targets of delegations as well as the current
// ones, so workers delegated before a switch still belong to the conversation.
std::set<std::string> session_ids(const fw::Json& s) {
  std::set<std::string> ids;
  if (s.contains("sessions") && s["sessions"].is_object())
    for (const auto& [k, v] : s["sessions"].items())
      if (auto id = text_of(v, "sessionId"); !id.empty()) ids.insert(id);
  if (s.contains("segments") && s["segments"].is_array())
    for (const auto& seg : s["segments"])
      if (auto id = text_of(seg, "sessionId"); !id.empty()) ids.insert(id);
  if (s.contains("delegations") && s["delegations"].is_array())
    for (const auto& d : s["delegations"])
      if (auto id = text_of(d, "targetSessionId"); !id.empty()) ids.insert(id);
  return ids;
}

// The worker jobs the agents delegated (the MCP server script's job store),
// those of this conversation's sessions or, with `all`, every one; the
// writing ones of this conversation are marked writable.
fw::Json worker_jobs(const fs::path& home, int64_t now, const std::set<std::string>* of_sessions,
                     const std::vector<WriterJob>& writers) {
  agent_activity::Activity activity;
  agent_activity::read_job_store(home, uint64_t(now), activity);
  fw::Json jobs = fw::Json::array();
  for (const auto& job : activity.jobs) {
    // Without a set no job is filtered out. With one, a job that names no source session is left
    // out, as it cannot be assigned to a conversation.
    if (of_sessions && (!job.source_session_id || !of_sessions->count(*job.source_session_id))) continue;
    fw::Json j = agent_activity::to_json(job);
    j["writable"] = std::any_of(writers.begin(), writers.end(), [&](const WriterJob& w) { return w.id == job.id; });
    jobs.push_back(std::move(j));
  }
  return jobs;
}

// Works without a state as well: the answer then holds no conversation members, just the jobs,
// entries, recipient and routing filled in below.
fw::Json overview(const fs::path& home, int64_t now, const fw::Json* state, bool all, bool messages,
                  const std::vector<fw::Json>& everyone) {
  fw::Json out = state ? public_state(*state) : fw::Json::object();
  std::set<std::string> ids;
  if (state) ids = session_ids(*state);
  // The next input goes to a writing worker of this conversation only.
  std::vector<WriterJob> writers;
  // With all, the list stays empty, so no job is marked writable.
  if (state && !all) writers = writer_jobs(home, ids);
  if (all)
    for (const auto& s : everyone) {
      auto more = session_ids(s);
      ids.insert(more.begin(), more.end());
    }
  out["jobs"] = worker_jobs(home, now, all ? nullptr : &ids, writers);
  // The workers' chat goes into the conversation view of the router tab that delegated them.
  out["entries"] = state && !all && messages ? worker_entries(home, session_ids(*state)) : fw::Json::array();
  out["recipient"] = recipient_of(writers);
  out["routing"] = state ? routing_of(*state) : fw::Json{{"revision", 1}, {"preferred", "auto"}};
  out["progress"] = fw::Json::array();
  return out;
}

// ---- actions on a loaded conversation; each answers the new state

fw::Result<fw::Json> do_prepare(fw::Json& s, const fw::Json& p, int64_t now) {
  std::string target = text_of(p, "target");
  if (!is_kind(target)) return bad("전환할 에이전트 종류가 올바르지 않습니다");
  ZK_TRY(check_revision(s, p));
  if (s["phase"] != "ready") return refuse("이미 전환이 준비되어 있습니다");
  std::string from = s["activeProvider"].get<std::string>();
  if (target == from) return refuse("이미 그 에이전트가 공용 대화를 맡고 있습니다");
  std::string source = s["sessions"].contains(from) ? text_of(s["sessions"][from], "sessionId") : "";
  if (source.empty()) return refuse("전환할 원본 세션을 아직 찾지 못했습니다. 코르반터가 시작된 뒤 다시 시도하세요");
  // From here until do_commit or do_cancel, plain inputs are refused and refresh_sessions binds
  // nothing.
  s["phase"] = "prepared";
  s["switch"] = {{"from", from}, {"to", target}, {"sourceSessionId", source}, {"preparedAt", now}};
  touch(s, now);
  return s;
}

fw::Result<fw::Json> do_commit(fw::Json& s, const fw::Json& p, int64_t now, const fs::path& home) {
  ZK_TRY(check_revision(s, p));
  if (s["phase"] != "prepared" || !s["switch"].is_object()) return refuse("준비된 전환이 없습니다");
  // Fixes the outgoing agent's range at its last complete line. Lines it writes later show up only
  // if the same session is bound again, which then starts at this end.
  close_open_segment(s);
  // Taken before the next line overwrites it, since the hand-over names the agent that leaves.
  const std::string from = s.value("activeProvider", "claude");
  s["activeProvider"] = s["switch"]["to"];
  // An input names the epoch it was written for, so after a change from 3 to 4 do_input refuses
  // one still meant for the earlier agent. write_handover also expects the new epoch in the state.
  s["epoch"] = s.value("epoch", int64_t{1}) + 1;
  s["phase"] = "ready";
  s["switch"] = nullptr;
  // Only a transcript written from now on can be the new agent's.
  s["activeSince"] = now;
  // The agent taking over reads where the conversation stands from the
  // hand-over; a switch that cannot leave one is not made (the caller's
  // retry finds it still prepared).
  int64_t revision = 1;
  // Hand-overs have their own count, apart from the state's revision: 1 for the first, then one
  // more than the last.
  if (s.contains("context") && s["context"].is_object()) revision = s["context"].value("revision", int64_t{0}) + 1;
  auto context = write_handover(home, s, from, revision, now);
  // The state is already changed at this point; perform puts the earlier one back when this fails.
  if (!context) return context.failure();
  s["context"] = std::move(*context);
  touch(s, now);
  return s;
}

fw::Result<fw::Json> do_cancel(fw::Json& s, const fw::Json& p, int64_t now) {
  if (s["phase"] != "prepared") return s;  // nothing to cancel: already where the caller wants it
  // Checked only while there is something to cancel, so a repeated cancel that names the earlier
  // revision still succeeds.
  ZK_TRY(check_revision(s, p));
  s["phase"] = "ready";
  s["switch"] = nullptr;
  touch(s, now);
  return s;
}

fw::Result<fw::Json> do_preference(fw::Json& s, const fw::Json& p, int64_t now) {
  std::string preferred = text_of(p, "preferred");
  if (preferred != "auto" && !is_kind(preferred)) return bad("선호 에이전트가 올바르지 않습니다");
  ZK_TRY(check_revision(s, p));
  // Choosing the same value again does not raise the revision, so other callers are not made stale
  // for nothing. The preferred inside routing is a separate member with its own revision.
  if (s["preferred"] != preferred) {
    s["preferred"] = preferred;
    touch(s, now);
  }
  return s;
}

fw::Result<fw::Json> do_delegation(fw::Json& s, const fw::Json& p, int64_t now) {
  // A missing id becomes null here, which is_token refuses.
  for (const char* key : {"sourceSessionId", "targetSessionId"})
    if (!is_token(p.value(key, fw::Json()))) return bad("위임 세션 ID가 올바르지 않습니다");
  std::string target_panel = text_of(p, "targetPanelId");
  if (!conversation::is_valid_id(target_panel)) return bad("위임 대상 탭이 올바르지 않습니다");
  // The targets of earlier delegations count as sessions of the conversation, so a session that
  // was delegated to may delegate further.
  if (!session_ids(s).count(p["sourceSessionId"].get<std::string>()))
    return refuse("이 공용 대화의 세션이 보낸 위임이 아닙니다");
  fw::Json d = {{"sourceSessionId", p["sourceSessionId"]},
                {"targetPanelId", target_panel},
                {"targetSessionId", p["targetSessionId"]},
                {"task", text::take_chars(text::lossy_utf8(text_of(p, "task")), 2000)},
                {"outcome", text::take_chars(text::lossy_utf8(text_of(p, "outcome")), 40)},
                {"at", now}};
  auto& list = s["delegations"];
  list.push_back(std::move(d));
  // Drops from the front, the oldest: with 201 entries the first one goes. A target session known
  // only from a dropped entry then no longer belongs to the conversation.
  if (list.size() > kKeptDelegations) list.erase(list.begin(), list.begin() + (list.size() - kKeptDelegations));
  touch(s, now);
  return s;
}

// The pointer leads into the state's message list and holds only until that list changes.
fw::Json* find_message(fw::Json& s, const std::string& id) {
  for (auto& m : s["messages"])
    if (text_of(m, "messageId") == id) return &m;
  return nullptr;
}

// An input for a writing worker of this conversation: queued with the MCP
// server script, whose dispatcher hands it over once the worker's run ends.
fw::Result<fw::Json> do_worker_input(const fw::Json& s, const fw::Json& p, const fs::path& home) {
  // The member must exist, as indexing a const object by a missing key is undefined; do_input has
  // tested for it.
  if (!is_token(p["workerJobId"])) return bad("작업자 ID가 올바르지 않습니다");
  if (!p.contains("text") || !p["text"].is_string() || p["text"].get_ref<const std::string&>().empty())
    return bad("보낼 내용이 없습니다");
  const std::string& text = p["text"].get_ref<const std::string&>();
  if (!text::is_utf8(text)) return bad("입력이 올바른 UTF-8이 아닙니다");
  if (!is_token(p.value("messageId", fw::Json()))) return bad("입력 ID가 올바르지 않습니다");
  const std::string job_id = p["workerJobId"].get<std::string>();
  // The writing workers are looked up anew for each input, so a job that no longer is one of this
  // conversation's writers is refused, not queued for.
  auto writers = writer_jobs(home, session_ids(s));
  auto job = std::find_if(writers.begin(), writers.end(), [&](const WriterJob& w) { return w.id == job_id; });
  if (job == writers.end()) return refuse("이 대화의 Codex/Antigravity 수정 작업자가 아닙니다");
  return queue_worker_input(home, *job, text, p["messageId"].get<std::string>());
}

// A routing revision the caller saw must still be the current one: another
// device may have chosen another recipient meanwhile.
fw::Status check_routing(const fw::Json& routing, const fw::Json& p, const char* key) {
  // Naming no revision passes here. do_route_message demands one before it calls this, while
  // do_select_recipient leaves it to the caller.
  if (!p.contains(key) || p[key].is_null()) return {};
  if (!p[key].is_number_integer() || p[key].get<int64_t>() != routing["revision"].get<int64_t>())
    return refuse(kRoutingChanged);
  return {};
}

// Which agent kind receives the person's next inputs: "auto" (the router
// tab's agent, or the conversation's writing worker while one runs) or a
// kind the person chose.
fw::Result<fw::Json> do_select_recipient(fw::Json& s, const fw::Json& p, int64_t now) {
  std::string preferred = text_of(p, "preferred");
  if (!is_recipient(preferred)) return bad("받을 AI가 올바르지 않습니다");
  fw::Json routing = routing_of(s);
  ZK_TRY(check_routing(routing, p, "expectedRevision"));
  // Only another choice raises the routing revision, for example from 1 to 2, and with it the
  // state's own.
  if (routing["preferred"] != preferred) {
    s["routing"] = {{"revision", routing["revision"].get<int64_t>() + 1}, {"preferred", preferred}};
    touch(s, now);
  } else {
    // Writes the default into a record that had no usable routing. If it had one, nothing changes
    // and perform has nothing to save for it.
    s["routing"] = routing;
  }
  return public_state(s);
}

// An input for the chosen recipient: queued with the MCP server script, whose
// dispatcher delivers it to that kind once the conversation's agent is idle
// and no writing worker of it runs.
fw::Result<fw::Json> do_route_message(const fw::Json& s, const fw::Json& p, const fs::path& home) {
  fw::Json routing = routing_of(s);
  // The revision is required here because the text goes to whichever kind is chosen: it shows that
  // the caller saw the current choice.
  if (!p.contains("routingRevision") || !p["routingRevision"].is_number_integer())
    return bad("받을 AI 선택 기준이 없습니다");
  ZK_TRY(check_routing(routing, p, "routingRevision"));
  const std::string preferred = text_of(routing, "preferred");
  // auto names no particular kind, so there is nobody to queue the text for.
  if (preferred == "auto") return refuse("받을 AI를 고르지 않았습니다. 입력은 보내지 않았습니다");
  if (!p.contains("text") || !p["text"].is_string() || p["text"].get_ref<const std::string&>().empty())
    return bad("보낼 내용이 없습니다");
  const std::string& text = p["text"].get_ref<const std::string&>();
  if (!text::is_utf8(text)) return bad("입력이 올바른 UTF-8이 아닙니다");
  if (!is_token(p.value("messageId", fw::Json()))) return bad("입력 ID가 올바르지 않습니다");
  const std::string kind = s.value("activeProvider", "claude");
  // The queued input is tied to the session of the agent now holding the conversation, so one must
  // have been bound already.
  const std::string source = s["sessions"].contains(kind) ? text_of(s["sessions"][kind], "sessionId") : "";
  if (source.empty()) return refuse("입력을 이어 받을 원본 대화를 아직 찾지 못했습니다. 입력은 보내지 않았습니다");
  auto queued = queue_provider_input(home, source, s["id"].get<std::string>(), preferred, text,
                                     p["messageId"].get<std::string>());
  if (!queued) return queued.failure();
  fw::Json out = std::move(*queued);
  out["routing"] = routing;
  return out;
}

fw::Result<fw::Json> do_input(fw::Json& s, const fw::Json& p, int64_t now, const fs::path& home) {
  // The worker and routing requests leave before the phase and epoch tests further down and are
  // not held to them. workerJobId decides first, whatever operation says.
  if (p.contains("workerJobId")) return do_worker_input(s, p, home);
  std::string op = text_of(p, "operation");
  if (op == "select-recipient") return do_select_recipient(s, p, now);
  if (op == "route-message") return do_route_message(s, p, home);
  if (!op.empty()) return bad("알 수 없는 입력 작업입니다");

  if (!p.contains("text") || !p["text"].is_string() || p["text"].get_ref<const std::string&>().empty())
    return bad("보낼 내용이 없습니다");
  const std::string& text = p["text"].get_ref<const std::string&>();
  // The limit counts characters, not bytes, and is tested by cutting: if the cut text has the same
  // byte size, nothing was lost. Korean text of 100000 three-byte characters, 300000 bytes, still
  // passes.
  if (!text::is_utf8(text) || text::take_chars(text, kMaxTextChars).size() != text.size())
    return bad("입력이 너무 길거나 올바른 UTF-8이 아닙니다");
  if (!is_token(p.value("messageId", fw::Json()))) return bad("입력 ID가 올바르지 않습니다");
  std::string id = p["messageId"].get<std::string>();
  // Looked up before the phase and epoch tests, so a retry that arrives after a switch still gets
  // its answer and is not stored a second time.
  if (fw::Json* held = find_message(s, id)) {
    // The same input sent again (a retried call): the same answer, once kept.
    if (text_of(*held, "text") != text) return refuse("같은 입력 ID로 다른 내용이 왔습니다");
    fw::Json out = public_state(s);
    out["messageId"] = id;
    out["dispatchedText"] = text;
    return out;
  }
  if (s["phase"] != "ready") return refuse(kNotReady);
  // Unlike the revision, the epoch must be given: it says which agent the person was writing to.
  if (!p.contains("epoch") || !p["epoch"].is_number_integer() || p["epoch"].get<int64_t>() != s["epoch"].get<int64_t>())
    return refuse("공용 대화가 다른 에이전트로 넘어갔습니다. 입력은 보내지 않았습니다");
  std::string kind = s["activeProvider"].get<std::string>();
  fw::Json m = {{"messageId", id},
                {"text", text},
                {"epoch", s["epoch"]},
                {"provider", kind},
                {"sessionId", s["sessions"].contains(kind) ? s["sessions"][kind].value("sessionId", fw::Json()) : fw::Json()},
                {"at", now},
                {"deliveryState", "dispatched"}};
  auto& list = s["messages"];
  list.push_back(std::move(m));
  if (list.size() > kKeptMessages) list.erase(list.begin(), list.begin() + (list.size() - kKeptMessages));
  // The revision stays as it is, so sending an input does not make a switch or a cancel from
  // another caller stale.
  s["updatedAt"] = now;
  fw::Json out = public_state(s);
  out["messageId"] = id;
  out["dispatchedText"] = text;
  return out;
}

fw::Result<fw::Json> do_delivery(fw::Json& s, const fw::Json& p, int64_t now) {
  if (!is_token(p.value("messageId", fw::Json()))) return bad("입력 ID가 올바르지 않습니다");
  std::string outcome = text_of(p, "outcome");
  // The outcome is kept as the caller words it, from 1 to 40 bytes.
  if (outcome.empty() || outcome.size() > 40) return bad("전달 결과가 올바르지 않습니다");
  fw::Json* m = find_message(s, p["messageId"].get<std::string>());
  // This also happens for an input that has dropped out of the last kKeptMessages.
  if (!m) return refuse("알 수 없는 입력의 전달 결과입니다");
  (*m)["deliveryState"] = outcome;
  (*m)["deliveredAt"] = now;
  s["updatedAt"] = now;
  fw::Json out = public_state(s);
  out["messageId"] = p["messageId"];
  out["deliveryState"] = outcome;
  return out;
}

fw::Result<PageRequest> page_request(const fw::Json& p) {
  PageRequest r;
  for (const char* key : {"cursor", "before"}) {
    if (!p.contains(key) || p[key].is_null()) continue;
    // Parsed JSON holds non-negative whole numbers as unsigned, while a payload built in code may
    // hold them as signed; both pass. Negative numbers, fractions and strings are refused.
    if (!p[key].is_number_unsigned() && !(p[key].is_number_integer() && p[key].get<int64_t>() >= 0))
      return bad("페이지 위치가 올바르지 않습니다");
    (std::string_view(key) == "cursor" ? r.cursor : r.before) = p[key].get<uint64_t>();
  }
  // The two name opposite directions. With neither, read_page serves the newest page.
  if (r.cursor && r.before) return bad("페이지 위치가 올바르지 않습니다");
  return r;
}

}  // namespace

fw::Result<fw::Json> perform(const std::string& id, const std::string& action, const fw::Json& payload,
                             const RunOptions& o) {
  // A now_ms of 0 means the clock; another value fixes the time for the whole action.
  const int64_t now = o.now_ms ? o.now_ms : static_cast<int64_t>(fw::unix_ms());
  if (!conversation::is_valid_id(id)) return bad("대화 ID가 올바르지 않습니다");
  if (!conversation::is_allowed_action(action)) return bad("허용되지 않은 대화 작업입니다");
  if (!payload.is_object()) return bad("대화 요청 형식 오류");
  StorePaths paths = store_paths(o.home);
  // Held until the function returns, so no other holder of the lock can save between this load and
  // this save.
  auto lock = lock_store(paths, o.lock_wait);
  if (!lock) return lock.failure();

  const bool workers = action == "get" && payload.value("includeWorkers", false) == true;
  if (workers) {
    // Every tab's chat view asks for its workers: that alone makes no conversation.
    bool all = payload.value("scope", "") == "all";
    auto held = load(paths, id);
    if (!held) return held.failure();
    std::vector<fw::Json> everyone;
    if (all) {
      auto every = load_all(paths);
      if (!every) return every.failure();
      everyone = std::move(*every);
    }
    // Without a stored conversation the state is null and overview answers with the jobs part
    // alone. This path neither looks for sessions nor saves.
    return overview(o.home, now, *held ? &**held : nullptr, all, payload.value("includeMessages", false) == true, everyone);
  }

  auto held = load(paths, id);
  if (!held) return held.failure();
  fw::Json state;
  bool changed = false;
  if (*held) {
    state = std::move(**held);
    // The code below indexes these members without testing them, so a record lacking one is
    // refused before anything could be saved over it.
    if (!state.contains("segments") || !state["segments"].is_array() || !state.contains("sessions") ||
        !state["sessions"].is_object() || !state.contains("messages") || !state["messages"].is_array() ||
        !state.contains("epoch") || !state["epoch"].is_number_integer())
      return fw::err(fw::ErrorKind::Io, "공용 대화 기록이 손상되었습니다. 저장소는 그대로 두었습니다");
  } else if (action == "get") {
    // Only get creates a conversation. Marking it as changed makes sure it is saved even if no
    // session is found yet.
    state = new_conversation(id, now);
    changed = true;
  } else {
    return refuse(kNoConversation);
  }
  // The other actions work with the session that the last of these calls bound. The order matters:
  // note_delivery compares against the segment refresh_sessions may just have opened.
  if (action == "get" || action == "observe" || action == "page" || action == "input") {
    // The call stands before changed in the expression; the other way round, || would skip it once
    // something had changed.
    changed = refresh_sessions(state, now) || changed;
    changed = note_delivery(state, now) || changed;
  }

  fw::Result<fw::Json> answer = fw::Json();
  // Copied after the refresh and before the action, so a refusal loses the action's changes alone.
  const fw::Json before_change = state;
  if (action == "get" || action == "observe") answer = state;
  else if (action == "prepare") answer = do_prepare(state, payload, now);
  else if (action == "commit") answer = do_commit(state, payload, now, o.home);
  else if (action == "cancel") answer = do_cancel(state, payload, now);
  else if (action == "preference") answer = do_preference(state, payload, now);
  else if (action == "delegation") answer = do_delegation(state, payload, now);
  else if (action == "input") answer = do_input(state, payload, now, o.home);
  else if (action == "delivery") answer = do_delivery(state, payload, now);
  else if (action == "page") {
    auto req = page_request(payload);
    if (!req) return req.failure();
    fw::Json page = read_page(state["segments"], *req);
    fw::Json out = public_state(state);
    // The page's members are laid over the state, so one request brings both the state and the
    // lines.
    for (auto& [k, v] : page.items()) out[k] = v;
    answer = std::move(out);
  }
  // A refused action changes nothing, but what the refresh found is kept.
  if (!answer) state = before_change;
  // changed covers what the refresh found, the comparison what the action did. An action that
  // altered nothing, such as page or a repeated input, causes no write by itself.
  if (changed || state != before_change) {
    auto saved = save(paths, id, state);
    if (!saved) return saved.failure();
  }
  if (!answer) return answer;
  fw::Json out = std::move(*answer);
  // Actions such as prepare and commit answer with the whole state, so the stored inputs are taken
  // out here.
  if (out.is_object() && out.contains("messages")) out = public_state(out);
  return out;
}

int run_with(std::istream& in, std::ostream& out, const RunOptions& o) {
  // Wrapped in a lambda so that each early refusal still reaches the one place below that writes
  // the answer line.
  auto answer = [&]() -> fw::Result<fw::Json> {
    std::string bytes;
    char buf[65536];
    // The last read usually fills only part of the buffer and fails, yet its bytes count. For
    // 70000 bytes the rounds bring 65536 and 4464, and the next brings 0 and ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      bytes.append(buf, size_t(in.gcount()));
      // Tested in each round, so an oversized request is given up after at most one buffer beyond
      // the limit.
      if (bytes.size() > kMaxRequestBytes) return bad("대화 요청이 너무 큽니다");
    }
    // Parsed without exceptions: broken JSON gives a discarded value, which is no object and is
    // refused below.
    fw::Json req = fw::Json::parse(bytes, nullptr, false);
    if (!req.is_object() || !req.contains("id") || !req["id"].is_string() || !req.contains("action") ||
        !req["action"].is_string())
      return bad("대화 요청 형식 오류");
    // A missing or null payload becomes an empty object. One of another type is passed on and
    // refused by perform.
    fw::Json payload = req.contains("payload") && !req["payload"].is_null() ? req["payload"] : fw::Json::object();
    if (o.home.empty()) return refuse("HOME이 없어 공용 대화 저장소를 찾을 수 없습니다");
    return perform(req["id"].get<std::string>(), req["action"].get<std::string>(), payload, o);
  }();
  if (answer) {
    // Transcript lines are raw bytes and may hold invalid UTF-8, on which dump would throw by
    // default; replace puts a substitute character there.
    out << answer->dump(-1, ' ', false, fw::Json::error_handler_t::replace) << '\n';
  } else {
    out << fw::Json{{"error", answer.error()}}.dump(-1, ' ', false, fw::Json::error_handler_t::replace) << '\n';
  }
  out.flush();
  return answer ? 0 : 1;
}

int run(std::istream& in, std::ostream& out) {
  RunOptions o;
  // Only an absolute path is taken. Otherwise home stays empty and run_with refuses the request
  // instead of working relative to the current folder.
  if (const char* home = std::getenv("HOME"); home && *home == '/') o.home = home;
  return run_with(in, out, o);
}

}  // namespace daemon_conv
