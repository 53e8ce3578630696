/*
 * Reads delegated workers' jobs and queued inputs from a SQLite job store through the sqlite3
 * command line tool, and hands new input to a Python script's queue functions. The chat view and
 * the writer list both turn session ids into a quoted SQL list, run a read-only query and convert
 * its rows; for ended jobs the chat view also takes the answer from the job's event file. Reading
 * degrades quietly, so a missing or unreadable store yields empty results, while queueing reports
 * every failure as an error. Nothing here writes the store directly, and no state is kept between
 * calls.
 */
#include "daemon/conversation_workers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace daemon_conv {

namespace {

// A reply over this size is dropped whole by query_store, so long tasks and inputs count against
// it together.
constexpr size_t kStoreOutputMax = 1 << 20;
constexpr size_t kQueueOutputMax = 1 << 20;

// Session ids go into the query as quoted literals: only these characters.
bool plain_id(const std::string& s) {
  // The unsigned char parameter matters: std::isalnum is undefined for negative char values, which
  // UTF-8 bytes can give. Quotes, spaces and the empty string fail, so an accepted id cannot end
  // the SQL literal it is put in.
  return !s.empty() && s.size() <= 128 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

// A missing key, a null column and a value of another type all read as "", so callers need only
// test for empty.
std::string text_of(const fw::Json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// The last line of the output that parses as a JSON object.
fw::Json last_object(const std::string& out) {
  // Walks backwards line by line, so anything printed before the answer is passed over. For
  // "note\n{}\n" the first step sees the empty piece after the final newline, the second finds {}.
  // Parsing is told not to throw; a bad line gives a value that is no object.
  size_t end = out.size();
  while (end > 0) {
    size_t start = out.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    fw::Json j = fw::Json::parse(out.substr(start, end - start), nullptr, false);
    if (j.is_object()) return j;
    end = start == 0 ? 0 : start - 1;
  }
  return fw::Json();
}

// Run with python3 -c, so sys.argv[1] is the script's path, argv[2] picks the function and the
// rest are its positional arguments. Loading under a module name keeps a __main__ block in the
// script from running. The answer is printed last, on one line, which is what last_object looks
// for.
const char* const kQueueProgram =
    "import importlib.util, json, sys\n"
    "spec = importlib.util.spec_from_file_location('zeb_korvane_mcp', sys.argv[1])\n"
    "mcp = importlib.util.module_from_spec(spec)\n"
    "spec.loader.exec_module(mcp)\n"
    "inputs = mcp.package.worker_inputs\n"
    "call = {'worker': inputs.queue_worker_input, 'provider': inputs.queue_provider_input}[sys.argv[2]]\n"
    "value, error = call(*sys.argv[3:])\n"
    "print(json.dumps({'value': value, 'error': error}, ensure_ascii=False))\n";

fs::path store_file(const fs::path& home) { return fw::dot_dir(home) / "codex-workers" / "jobs.sqlite3"; }

// The sessions as a quoted list for an IN clause; empty when none is plain.
std::string in_list(const std::set<std::string>& sessions) {
  // Skipped ids leave no gap: {"a", "b'c", "d"} gives 'a','d'. An empty result must be caught by
  // the caller before it builds a query.
  std::string in;
  for (const auto& s : sessions) {
    if (!plain_id(s)) continue;
    in += (in.empty() ? "'" : ",'") + s + "'";
  }
  return in;
}

// Rows of a read-only query of the job store; none when it cannot be read.
fw::Json query_store(const fs::path& store, const std::string& sql) {
  platform::Command cmd;
  cmd.program = "/usr/bin/sqlite3";
  // sqlite3 waits up to 500 ms for a lock, well inside the 2 s deadline below, so a busy store
  // normally ends in sqlite3's own error rather than a killed process.
  cmd.args = {"-readonly", "-json", "-cmd", ".timeout 500", text::lossy_utf8(store.native()), sql};
  cmd.env = platform::Environment::only({});
  platform::RunOptions opts;
  opts.out.cap = kStoreOutputMax;
  opts.err.capture = false;
  opts.deadline = std::chrono::milliseconds(2'000);
  opts.grace = std::chrono::milliseconds(100);
  opts.kind = "job store query";
  auto r = platform::run(cmd, opts);
  // sqlite3 prints nothing in JSON mode when no row matches, so empty output is a normal answer
  // here. Truncated output would be broken JSON and counts as no rows.
  if (!r || !r->success() || r->out_truncated || r->out.empty()) return fw::Json::array();
  fw::Json rows = fw::Json::parse(r->out, nullptr, false);
  return rows.is_array() ? rows : fw::Json::array();
}

// 0 stands for "not set": iso_time turns it into an empty string, and std::max in worker_entries
// passes over it.
double number_of(const fw::Json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_number() ? o[key].get<double>() : 0;
}

std::string iso_time(double secs) {
  if (secs <= 0) return "";
  auto whole = static_cast<std::time_t>(secs);
  // The fraction is rounded to milliseconds: 12.25 s gives 250. A fraction of .9996 rounds to
  // 1000, which the clamp below holds at 999 so that the field stays three digits wide.
  int ms = static_cast<int>(std::lround((secs - double(whole)) * 1000));
  std::tm tm{};
  if (!::gmtime_r(&whole, &tm)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, std::clamp(ms, 0, 999));
  return buf;
}

// The overview is asked for every second or so while the router's chat is
// shown: only the end of a finished job's event file is read, where its last
// message and its result are.
constexpr size_t kEventTail = 512 << 10;

// The last `tail` bytes of a file, from the first whole line among them.
std::optional<std::string> read_tail(const fs::path& path, size_t tail) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  if (size < 0) return std::nullopt;
  // A 600 KiB file with a 512 KiB tail starts at 88 KiB; a file no longer than the tail is read
  // from 0 and keeps its first line.
  const std::streamoff start = size > std::streamoff(tail) ? size - std::streamoff(tail) : 0;
  f.seekg(start);
  std::string bytes(size_t(size - start), '\0');
  if (!f.read(bytes.data(), std::streamsize(bytes.size()))) return std::nullopt;
  // A start inside the file most likely falls in the middle of a line, so everything through the
  // first newline goes. If the tail holds no newline, the result is empty text, not nullopt.
  if (start > 0) {
    size_t nl = bytes.find('\n');
    bytes.erase(0, nl == std::string::npos ? bytes.size() : nl + 1);
  }
  return bytes;
}
// Applied to each text separately: an answer, a task or a person's input.
constexpr size_t kAnswerChars = 32'000;

// Both fields can be set, for instance when an error event follows a message; worker_entries then
// shows the text.
struct WorkerAnswer {
  std::string text, error;
};

// What a worker's CLI wrote to its event file: Codex's last agent message or
// its error; Antigravity's final response (else its streamed text) or error.
WorkerAnswer read_answer(const std::string& path, const std::string& provider) {
  WorkerAnswer a;
  // Only absolute paths are opened; a relative one would depend on the daemon's working directory.
  if (path.empty() || path[0] != '/') return a;
  auto bytes = read_tail(fs::path(path), kEventTail);
  if (!bytes) return a;
  const bool agy = provider == "agy";
  std::string deltas;
  size_t at = 0;
  while (at < bytes->size()) {
    size_t nl = bytes->find('\n', at);
    if (nl == std::string::npos) nl = bytes->size();
    fw::Json ev = fw::Json::parse(std::string_view(*bytes).substr(at, nl - at), nullptr, false);
    // Moves on before the checks, so a blank or half-written line is skipped without stalling the
    // loop.
    at = nl + 1;
    if (!ev.is_object()) continue;
    const std::string kind = text_of(ev, agy ? "event" : "type");
    if (!agy && kind == "item.completed" && ev.contains("item") && text_of(ev["item"], "type") == "agent_message") {
      // Each later message replaces the earlier one, so the last in the file wins.
      a.text = text_of(ev["item"], "text");
    } else if (kind == "error" || (!agy && kind == "turn.failed")) {
      std::string msg = text_of(ev, "message");
      if (msg.empty() && ev.contains("error")) msg = text_of(ev["error"], "message");
      a.error = msg.empty() ? "error" : msg;
    } else if (agy && kind == "step_update" && ev.contains("step_update") &&
               text_of(ev["step_update"], "step_type") == "agent_response") {
      // Pieces are joined in file order and serve as the answer only when no result event brings a
      // non-blank response. For a file longer than the tail they begin where the tail does.
      deltas += text_of(ev["step_update"], "text_delta");
    } else if (agy && kind == "result") {
      // The result's fields may sit in a nested "result" object or directly on the event; both
      // forms are accepted.
      const fw::Json& res = ev.contains("result") && ev["result"].is_object() ? ev["result"] : ev;
      std::string response = text_of(res, "response");
      a.text = response.find_first_not_of(" \t\r\n") != std::string::npos ? response : deltas;
      if (text_of(res, "status") != "SUCCESS") a.error = "agy 실패: status=" + text_of(res, "status");
    }
  }
  if (agy && a.text.empty()) a.text = deltas;
  // Invalid bytes are replaced before the cut, so take_chars counts characters of valid UTF-8.
  a.text = text::take_chars(text::lossy_utf8(a.text), kAnswerChars);
  a.error = text::take_chars(text::lossy_utf8(a.error), 2'000);
  return a;
}

std::string provider_name(const std::string& provider) { return provider == "agy" ? "Antigravity" : "Codex"; }

// The state line of a job that has no answer to show (yet).
std::string state_text(const std::string& state, const std::string& provider) {
  const std::string who = provider_name(provider) + " 작업자";
  if (state == "queued") return who + " · 차례 대기";
  if (state == "running") return who + " · 작업 중";
  if (state == "done") return who + " · 작업 완료";
  if (state == "failed") return who + " · 작업 실패";
  if (state == "cancelled") return who + " · 작업 취소됨";
  if (state == "delivery_unknown") return who + " · 전달 확인 필요";
  // A state not listed above is shown as it was stored.
  return who + " · " + state;
}

}  // namespace

fw::Json worker_entries(const fs::path& home, const std::set<std::string>& sessions) {
  fw::Json out = fw::Json::array();
  fs::path store = store_file(home);
  std::error_code ec;
  const std::string in = in_list(sessions);
  // Returning early also keeps an empty IN () out of the queries.
  if (in.empty() || !fs::is_regular_file(store, ec)) return out;
  struct Dated {
    double at;
    size_t order;
    fw::Json entry;
  };
  // Entries from both queries gather here with their numeric times, because each query returns
  // newest first and the chat wants one list, oldest first.
  std::vector<Dated> all;
  auto add = [&](double at, fw::Json e) {
    e["ts"] = iso_time(at);
    all.push_back({at, all.size(), std::move(e)});
  };

  // The limit covers all the sessions together, not each one; descending order makes it keep the
  // newest 20 jobs.
  fw::Json jobs = query_store(store,
                              "SELECT id,state,provider,created,started,finished,output,"
                              "json_extract(spec,'$.task') AS task,json_extract(spec,'$.model') AS model "
                              "FROM jobs WHERE provider IN ('codex','agy') AND source IN (" + in + ") "
                              "ORDER BY created DESC LIMIT 20");
  for (const auto& row : jobs) {
    const std::string id = text_of(row, "id");
    if (!plain_id(id)) continue;
    const std::string provider = text_of(row, "provider");
    const std::string state = text_of(row, "state");
    const double created = number_of(row, "created");
    fw::Json assignment = {{"id", "worker:" + id + ":assignment"},
                           {"role", "system"},
                           {"text", provider_name(provider) + " 작업자에게 맡긴 작업:\n" +
                                        text::take_chars(text::lossy_utf8(text_of(row, "task")), kAnswerChars)},
                           {"tool", nullptr},
                           {"provider", provider}};
    add(created, std::move(assignment));

    // A job still at work has no answer yet: its state says where it is.
    const bool ended = state != "queued" && state != "running";
    // The event file of a job still at work is left alone, so a message from the middle of a run
    // is never shown as its answer.
    WorkerAnswer answer = ended ? read_answer(text_of(row, "output"), provider) : WorkerAnswer{};
    // An answer wins over an error, and an error is shown below the state line. A failed Codex job
    // without a message but with error "x" reads "Codex 작업자 · 작업 실패", then "x" on the next line.
    std::string text = !answer.text.empty()    ? answer.text
                       : !answer.error.empty() ? state_text(state, provider) + "\n" + answer.error
                                               : state_text(state, provider);
    fw::Json status = {{"id", "worker:" + id + ":status-result"},
                       {"role", answer.text.empty() ? "system" : "assistant"},
                       {"text", std::move(text)},
                       {"tool", nullptr},
                       {"provider", provider},
                       {"deliveryState", state}};
    if (auto model = text_of(row, "model"); !model.empty()) status["model"] = text::take_chars(model, 80);
    // The latest known time dates the status. A queued job created at 100 with no start or finish
    // gives 100, and the next step makes it 100.001, so the sort keeps it behind its assignment.
    double at = std::max({number_of(row, "finished"), number_of(row, "started"), created});
    // After the assignment, also when the clock gives both the same second.
    add(std::max(at, created + 0.001), std::move(status));
  }

  fw::Json inputs = query_store(store,
                                "SELECT source,request_id,text,state,created,target_provider,job_id,result_job "
                                "FROM worker_inputs WHERE source IN (" + in + ") ORDER BY created DESC LIMIT 50");
  for (const auto& row : inputs) {
    const std::string source = text_of(row, "source");
    const std::string request = text_of(row, "request_id");
    // Both ids form the entry's id, so a row lacking either is left out.
    if (!plain_id(source) || !plain_id(request)) continue;
    std::string provider = text_of(row, "target_provider");
    if (provider.empty()) provider = "codex";
    fw::Json e = {{"id", "worker:" + source + ":input-" + request},
                  {"role", "user"},
                  {"text", text::take_chars(text::lossy_utf8(text_of(row, "text")), kAnswerChars)},
                  {"tool", nullptr},
                  {"provider", provider},
                  {"deliveryState", text_of(row, "state")}};
    add(number_of(row, "created"), std::move(e));
  }

  // Stability keeps entries with equal times in the order they were added: jobs before inputs.
  std::stable_sort(all.begin(), all.end(), [](const Dated& a, const Dated& b) { return a.at < b.at; });
  for (auto& d : all) out.push_back(std::move(d.entry));
  return out;
}

std::vector<WriterJob> writer_jobs(const fs::path& home, const std::set<std::string>& sessions) {
  std::vector<WriterJob> out;
  fs::path store = store_file(home);
  std::error_code ec;
  if (!fs::is_regular_file(store, ec)) return out;
  const std::string in = in_list(sessions);
  if (in.empty()) return out;
  // json_extract gives 1 for a JSON true, hence the comparison with 1; json_valid excludes rows
  // whose spec is not JSON. Newest first is a promise recipient_of relies on.
  fw::Json rows = query_store(store,
                              "SELECT id,state,provider,source,created,"
                              "json_extract(spec,'$.model') AS model,json_extract(spec,'$.effort') AS effort "
                              "FROM jobs WHERE json_valid(spec) AND json_extract(spec,'$.writable')=1 AND provider IN ('codex','agy') "
                              "AND source IN (" + in + ") ORDER BY created DESC LIMIT 50");
  for (const auto& row : rows) {
    WriterJob j;
    j.id = text_of(row, "id");
    j.state = text_of(row, "state");
    j.provider = text_of(row, "provider");
    j.source = text_of(row, "source");
    j.model = text_of(row, "model");
    j.effort = text_of(row, "effort");
    if (row.is_object() && row.contains("created") && row["created"].is_number()) j.created = row["created"].get<double>();
    if (!j.id.empty()) out.push_back(std::move(j));
  }
  return out;
}

// The first match decides, so the list must come newest first. With states done, delivery_unknown,
// running it returns the second with canQueue false and does not fall through to the older running
// job.
fw::Json recipient_of(const std::vector<WriterJob>& jobs) {
  for (const auto& j : jobs) {
    if (j.state != "queued" && j.state != "running" && j.state != "delivery_unknown") continue;
    return fw::Json{{"jobId", j.id},
                    {"provider", j.provider},
                    {"state", j.state},
                    // A worker whose outcome is unknown takes nothing until it is checked.
                    {"canQueue", j.state != "delivery_unknown"},
                    {"model", j.model},
                    {"effort", j.effort}};
  }
  return nullptr;
}

namespace {

// Runs one of the script's queue functions with these arguments.
fw::Result<fw::Json> run_queue(const fs::path& home, const char* which, std::vector<std::string> args) {
  // Checked before anything starts, which is why the message below can say that the input was not
  // sent.
  fs::path script = fw::dot_dir(home) / "mcp" / "zeb_korvane_mcp.py";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec))
    return fw::err(fw::ErrorKind::NotFound, "작업자 입력 대기열을 찾지 못했습니다. 앱을 한 번 실행한 뒤 다시 보내세요. 입력은 보내지 않았습니다");
  platform::Command cmd;
  cmd.program = "python3";
  cmd.args = {"-c", kQueueProgram, text::lossy_utf8(script.native()), which};
  for (auto& a : args) cmd.args.push_back(std::move(a));
  cmd.env = platform::Environment::inherited();
  // The program prints non-ASCII text unescaped, so Python's output encoding has to be UTF-8.
  cmd.env.utf8_locale = true;
  platform::RunOptions opts;
  opts.out.cap = kQueueOutputMax;
  opts.err.capture = false;
  opts.deadline = std::chrono::milliseconds(30'000);
  opts.grace = std::chrono::milliseconds(500);
  opts.kind = "worker input queue";
  auto r = platform::run(cmd, opts);
  if (!r) return fw::err(fw::ErrorKind::Io, "작업자 입력 대기열을 실행하지 못했습니다: " + r.error());
  // The exit code is not consulted; the printed object decides. Without one the outcome is open,
  // since the script may have queued the input before failing, so the message asks to check the
  // delivery state instead of saying it was not sent.
  fw::Json answer = last_object(r->out);
  if (!answer.is_object())
    return fw::err(fw::ErrorKind::Io, "작업자 입력 대기열의 응답을 읽지 못했습니다. 전송 상태를 확인하세요");
  // The error is tested before the value, and a null error means success. The script's own text is
  // passed on as a refusal, apart from the Io errors for a failed run or an unreadable answer.
  if (answer.contains("error") && answer["error"].is_string()) return fw::err(fw::ErrorKind::Refused, answer["error"].get<std::string>());
  if (!answer.contains("value") || !answer["value"].is_object())
    return fw::err(fw::ErrorKind::Io, "작업자 입력 대기열의 응답을 읽지 못했습니다. 전송 상태를 확인하세요");
  return answer["value"];
}

}  // namespace

fw::Result<fw::Json> queue_worker_input(const fs::path& home, const WriterJob& job, const std::string& text,
                                        const std::string& message_id) {
  // The arguments are positional, so their order must match the parameters of the script's
  // queue_worker_input. Only the job's id and source are passed; its state is not checked here.
  return run_queue(home, "worker", {job.id, job.source, text, message_id});
}

fw::Result<fw::Json> queue_provider_input(const fs::path& home, const std::string& source, const std::string& panel,
                                          const std::string& provider, const std::string& text,
                                          const std::string& message_id) {
  // No job is named here, only the session, the panel and the chosen kind; the order must match
  // the script's queue_provider_input.
  return run_queue(home, "provider", {source, panel, provider, text, message_id});
}

}  // namespace daemon_conv
