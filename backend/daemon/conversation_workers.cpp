#include "daemon/conversation_workers.h"

#include <algorithm>
#include <cctype>

#include "framework/text.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace daemon_conv {

namespace {

constexpr size_t kStoreOutputMax = 1 << 20;
constexpr size_t kQueueOutputMax = 1 << 20;

// Session ids go into the query as quoted literals: only these characters.
bool plain_id(const std::string& s) {
  return !s.empty() && s.size() <= 128 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

std::string text_of(const fw::Json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// The last line of the output that parses as a JSON object.
fw::Json last_object(const std::string& out) {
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

const char* const kQueueProgram =
    "import importlib.util, json, sys\n"
    "spec = importlib.util.spec_from_file_location('zeb_korvane_mcp', sys.argv[1])\n"
    "mcp = importlib.util.module_from_spec(spec)\n"
    "spec.loader.exec_module(mcp)\n"
    "value, error = mcp.queue_worker_input(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])\n"
    "print(json.dumps({'value': value, 'error': error}, ensure_ascii=False))\n";

}  // namespace

std::vector<WriterJob> writer_jobs(const fs::path& home, const std::set<std::string>& sessions) {
  std::vector<WriterJob> out;
  fs::path store = home / ".zeb-korvane" / "codex-workers" / "jobs.sqlite3";
  std::error_code ec;
  if (!fs::is_regular_file(store, ec)) return out;
  std::string in;
  for (const auto& s : sessions) {
    if (!plain_id(s)) continue;
    in += (in.empty() ? "'" : ",'") + s + "'";
  }
  if (in.empty()) return out;
  platform::Command cmd;
  cmd.program = "/usr/bin/sqlite3";
  cmd.args = {"-readonly", "-json", "-cmd", ".timeout 500", text::lossy_utf8(store.native()),
              "SELECT id,state,provider,source,created,"
              "json_extract(spec,'$.model') AS model,json_extract(spec,'$.effort') AS effort "
              "FROM jobs WHERE json_valid(spec) AND json_extract(spec,'$.writable')=1 AND provider IN ('codex','agy') "
              "AND source IN (" + in + ") ORDER BY created DESC LIMIT 50"};
  cmd.env = platform::Environment::only({});
  platform::RunOptions opts;
  opts.out.cap = kStoreOutputMax;
  opts.err.capture = false;
  opts.deadline = std::chrono::milliseconds(2'000);
  opts.grace = std::chrono::milliseconds(100);
  opts.kind = "writer job query";
  auto r = platform::run(cmd, opts);
  if (!r || !r->success() || r->out_truncated || r->out.empty()) return out;
  fw::Json rows = fw::Json::parse(r->out, nullptr, false);
  if (!rows.is_array()) return out;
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

fw::Result<fw::Json> queue_worker_input(const fs::path& home, const WriterJob& job, const std::string& text,
                                        const std::string& message_id) {
  fs::path script = home / ".zeb-korvane" / "mcp" / "zeb_korvane_mcp.py";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec))
    return fw::err(fw::ErrorKind::NotFound, "작업자 입력 대기열을 찾지 못했습니다. 앱을 한 번 실행한 뒤 다시 보내세요. 입력은 보내지 않았습니다");
  platform::Command cmd;
  cmd.program = "python3";
  cmd.args = {"-c", kQueueProgram, text::lossy_utf8(script.native()), job.id, job.source, text, message_id};
  cmd.env = platform::Environment::inherited();
  cmd.env.utf8_locale = true;
  platform::RunOptions opts;
  opts.out.cap = kQueueOutputMax;
  opts.err.capture = false;
  opts.deadline = std::chrono::milliseconds(30'000);
  opts.grace = std::chrono::milliseconds(500);
  opts.kind = "worker input queue";
  auto r = platform::run(cmd, opts);
  if (!r) return fw::err(fw::ErrorKind::Io, "작업자 입력 대기열을 실행하지 못했습니다: " + r.error());
  fw::Json answer = last_object(r->out);
  if (!answer.is_object())
    return fw::err(fw::ErrorKind::Io, "작업자 입력 대기열의 응답을 읽지 못했습니다. 전송 상태를 확인하세요");
  if (answer.contains("error") && answer["error"].is_string()) return fw::err(fw::ErrorKind::Refused, answer["error"].get<std::string>());
  if (!answer.contains("value") || !answer["value"].is_object())
    return fw::err(fw::ErrorKind::Io, "작업자 입력 대기열의 응답을 읽지 못했습니다. 전송 상태를 확인하세요");
  return answer["value"];
}

}  // namespace daemon_conv
