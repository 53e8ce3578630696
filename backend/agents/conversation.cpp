#include "agents/conversation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include "agents/transcript_entry.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"
#include "terminal/transcript_questions.h"

namespace conversation {
namespace {

constexpr const char* kBadId = "대화 ID가 올바르지 않습니다";
constexpr const char* kBadAction = "허용되지 않은 대화 작업입니다";
constexpr const char* kBadPayload = "대화 요청 크기·형식 오류";
constexpr const char* kSpawnFailed = "공용 대화 저장소를 실행하지 못했습니다";
constexpr const char* kBadRequest = "대화 요청 형식 오류";
constexpr const char* kTimeout = "공용 대화 처리 시간 초과: 원본을 보존했습니다";
constexpr const char* kTooLarge = "대화 응답 크기 초과";
constexpr const char* kUnreadable = "공용 대화 응답을 읽지 못했습니다";
constexpr const char* kBadPage = "대화 페이지 형식 오류";
constexpr const char* kBadEntry = "전사 항목 확인 실패";
constexpr const char* kRunFailed = "대화 작업 실행 실패";
constexpr const char* kOmitted = "큰 원문 항목은 화면 표시를 생략했습니다. 원본은 보존돼 있습니다.";

constexpr std::array<std::string_view, 10> kActions = {"get",  "observe",    "prepare", "commit", "cancel",
                                                       "preference", "page", "delegation", "input", "delivery"};

// The daemon gets a curated environment: nothing of this process's secrets,
// only what it needs to find its files and speak the person's language.
platform::Environment daemon_environment() {
  platform::Environment env;
  env.inherit = false;
  env.keep = {"HOME", "LOGNAME", "USER", "LANG", "LC_ALL", "TMPDIR"};
  env.set = {{"PATH", env_path::user_path()}};
  env.utf8_locale = true;
  return env;
}

uint64_t counter(const fw::Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

bool flag(const fw::Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool is_valid_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 108 || !id.starts_with("terminal")) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_allowed_action(std::string_view action) {
  return std::find(kActions.begin(), kActions.end(), action) != kActions.end();
}

fw::Result<fw::Json> checked_payload(std::string_view id, std::string_view action, const fw::Json& payload) {
  if (!is_valid_id(id)) return fw::err(fw::ErrorKind::InvalidArgument, kBadId);
  if (!is_allowed_action(action)) return fw::err(fw::ErrorKind::InvalidArgument, kBadAction);
  if (payload.is_null()) return fw::Json::object();
  if (!payload.is_object() || payload.dump().size() > kMaxPayloadBytes)
    return fw::err(fw::ErrorKind::InvalidArgument, kBadPayload);
  return payload;
}

fw::Result<fw::Json> rework_page(fw::Json answer) {
  if (!answer.is_object()) return fw::err(kBadPage);

  std::vector<transcript::QuestionPrompt> open;
  if (auto path = answer.find("activeNativePath"); path != answer.end() && path->is_string()) {
    if (auto found = transcript::pending_questions(path->get<std::string>())) open = std::move(*found);
  }
  std::set<std::string> open_ids;
  for (const auto& card : open) open_ids.insert(card.tool_use_id);

  fw::Json entries = fw::Json::array();
  if (auto records = answer.find("records"); records != answer.end() && records->is_array()) {
    for (const auto& record : *records) {
      if (!record.is_object()) continue;
      const std::string segment = "segment-" + std::to_string(counter(record, "segment"));
      const bool closed = flag(record, "closed");
      if (flag(record, "omitted")) {
        fw::Json placeholder = fw::Json::object();
        placeholder["id"] = segment + ":omitted-" + std::to_string(counter(record, "offset"));
        placeholder["role"] = "system";
        placeholder["text"] = kOmitted;
        placeholder["tool"] = nullptr;
        placeholder["ts"] = "";
        placeholder["truncated"] = true;
        entries.push_back(std::move(placeholder));
      }
      auto line = record.find("line");
      if (line == record.end() || !line->is_string()) continue;
      for (const auto& entry : transcript::parse_line(line->get_ref<const std::string&>())) {
        fw::Json json;
        try {
          json = transcript::to_json(entry);
        } catch (const std::exception&) {
          return fw::err(kBadEntry);
        }
        json["id"] = segment + ":" + entry.id;
        if (auto q = json.find("question"); q != json.end() && q->is_object()) {
          auto tool_use = q->find("toolUseId");
          bool pending = !closed && tool_use != q->end() && tool_use->is_string() &&
                         open_ids.count(tool_use->get<std::string>()) > 0;
          (*q)["pending"] = pending;
        }
        entries.push_back(std::move(json));
      }
    }
  }

  answer.erase("records");
  answer.erase("activeNativePath");
  answer["entries"] = std::move(entries);
  answer["reset"] = false;
  answer["unsupported"] = nullptr;
  fw::Json cards = fw::Json::array();
  for (const auto& card : open) cards.push_back(transcript::to_json(card));
  answer["pendingQuestions"] = std::move(cards);
  return answer;
}

fw::Result<fw::Json> request(const std::filesystem::path& daemon, const std::string& id, const std::string& action,
                             const fw::Json& payload, const Limits& limits) {
  std::string input;
  try {
    fw::Json req = fw::Json::object();
    req["action"] = action;
    req["id"] = id;
    req["payload"] = payload;
    input = req.dump();
  } catch (const std::exception&) {
    return fw::err(kBadRequest);
  }

  platform::Command cmd;
  cmd.program = daemon.native();
  cmd.args = {"conversation"};
  cmd.env = daemon_environment();
  platform::RunOptions opts;
  opts.stdin_bytes = std::move(input);
  // One byte over the limit is enough to tell an oversized answer.
  opts.out.cap = limits.max_answer_bytes + 1;
  opts.err.capture = false;
  opts.deadline = limits.deadline;
  // The daemon has had its time; it gets no long grace period on top.
  opts.grace = std::chrono::milliseconds(200);
  opts.kind = "korvane-daemon conversation";
  auto run = platform::run(cmd, opts);
  if (!run) return fw::err(fw::ErrorKind::Io, kSpawnFailed);
  // The exit status is not looked at: only the answer counts.
  if (run->timed_out || !run->wait_error.empty()) return fw::err(kTimeout);
  if (run->out.size() > limits.max_answer_bytes || run->out_truncated) return fw::err(kTooLarge);

  fw::Json answer = fw::Json::parse(text::lossy_utf8(run->out), nullptr, false);
  if (answer.is_discarded()) return fw::err(kUnreadable);
  if (answer.is_object()) {
    if (auto e = answer.find("error"); e != answer.end() && e->is_string()) {
      std::string text = text::take_chars(text::lossy_utf8(e->get_ref<const std::string&>()), 300);
      // An empty refusal must not read as success to a caller that only
      // checks the text.
      if (text.find_first_not_of(" \t\r\n\v\f") == std::string::npos) text = kRunFailed;
      return fw::err(fw::ErrorKind::Refused, text);
    }
  }
  if (action != "page") return answer;
  return rework_page(std::move(answer));
}

}  // namespace conversation
