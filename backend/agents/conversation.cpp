/*
 * Runs one conversation request through a daemon process and turns its output into JSON or an
 * error text. request spawns the child, starts a reader thread, writes the JSON request, closes
 * the input, then waits for the exit and for the reader, all against one deadline. The two threads
 * share a Reading record, and its promise marks the moment its fields may be read. Answers to
 * "page" go on through rework_page. checked_payload is a separate step for the caller to run
 * first, because request does not repeat its checks.
 */
#include "agents/conversation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <future>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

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
constexpr const char* kNoInput = "공용 대화 입력 연결 실패";
constexpr const char* kSendFailed = "공용 대화 요청 전송 실패";
constexpr const char* kNoOutput = "공용 대화 출력 연결 실패";
constexpr const char* kReaderFailed = "대화 출력 확인 실패";
constexpr const char* kReadFailed = "대화 출력 읽기 실패";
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

// A missing, negative, fractional or non-numeric value counts as 0, so a malformed record still
// gets an id, such as "segment-0", instead of raising an exception.
uint64_t counter(const fw::Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// Only a JSON true counts; 1, "true" and a missing key all read as false.
bool flag(const fw::Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool is_valid_id(std::string_view id) {
  // "terminal" is itself 8 bytes long, so the bare word passes, and at most 100 more bytes may
  // follow it (8 + 100 = 108).
  if (id.size() < 8 || id.size() > 108 || !id.starts_with("terminal")) return false;
  // The ranges are spelled out so that the result does not depend on the locale; the bytes of
  // non-ASCII UTF-8 characters fail.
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
  // The limit is on the serialised text, so quotes, escapes and key names count too: 128000 bytes
  // pass, 128001 do not.
  if (!payload.is_object() || payload.dump().size() > kMaxPayloadBytes)
    return fw::err(fw::ErrorKind::InvalidArgument, kBadPayload);
  return payload;
}

fw::Result<fw::Json> rework_page(fw::Json answer) {
  if (!answer.is_object()) return fw::err(kBadPage);

  std::vector<transcript::QuestionPrompt> open;
  if (auto path = answer.find("activeNativePath"); path != answer.end() && path->is_string()) {
    // Without a path, or when the scan gives nothing, the list stays empty. The page is still
    // answered, with no question marked pending and an empty pendingQuestions.
    if (auto found = transcript::pending_questions(path->get<std::string>())) open = std::move(*found);
  }
  std::set<std::string> open_ids;
  for (const auto& card : open) open_ids.insert(card.tool_use_id);

  fw::Json entries = fw::Json::array();
  if (auto records = answer.find("records"); records != answer.end() && records->is_array()) {
    for (const auto& record : *records) {
      if (!record.is_object()) continue;
      // Prefixing the segment keeps equal entry ids from different segments apart. In segment 2,
      // an entry "abc" becomes "segment-2:abc", and a record omitted at offset 4096 becomes
      // "segment-2:omitted-4096".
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
        // One entry that cannot be converted fails the whole page, so the caller does not get a
        // page with a silent gap.
        try {
          json = transcript::to_json(entry);
        } catch (const std::exception&) {
          return fw::err(kBadEntry);
        }
        json["id"] = segment + ":" + entry.id;
        if (auto q = json.find("question"); q != json.end() && q->is_object()) {
          // Pending needs both an open segment and a tool use id among the cards found above. The
          // result is written in either case, so it replaces any value to_json put there.
          auto tool_use = q->find("toolUseId");
          bool pending = !closed && tool_use != q->end() && tool_use->is_string() &&
                         open_ids.count(tool_use->get<std::string>()) > 0;
          (*q)["pending"] = pending;
        }
        entries.push_back(std::move(json));
      }
    }
  }

  // Removed only after the loop, which reads the lines in place by reference.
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

namespace {

using Clock = std::chrono::steady_clock;

// Writes all bytes by the deadline. SIGPIPE (a daemon that closed its input)
// is blocked on this thread for the write and taken off again, so it never
// reaches the rest of the application.
WriteOutcome write_pipe(int fd, std::string_view bytes, Clock::time_point deadline) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  WriteOutcome out = WriteOutcome::Written;
  size_t off = 0;
  while (off < bytes.size()) {
    // Worked out afresh each round, so a slow reader that takes the request in small pieces cannot
    // stretch the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      out = WriteOutcome::TimedOut;
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    // A round waits for at most 1000 ms, which also keeps the narrowing to int in range: with
    // 90000 ms left it polls for 1000, with 200 left for 200.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) {
      out = WriteOutcome::Failed;
      break;
    }
    if (r <= 0) continue;
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      // The descriptor is non-blocking, so a full pipe shows up as EAGAIN; going round again leads
      // back to the deadline check.
      if (errno == EINTR || errno == EAGAIN) continue;
      // The failed write leaves SIGPIPE pending on this thread. It has to be consumed before the
      // old mask is restored, or it would be delivered then. The zero timeout returns at once when
      // no signal is pending, as when the process ignores SIGPIPE.
      if (errno == EPIPE) {
        timespec zero{0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
      }
      out = WriteOutcome::Failed;
      break;
    }
    off += static_cast<size_t>(n);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return out;
}

// Reads to the end of the stream, keeping at most `cap` bytes (reading on
// past them, so the child never blocks on a full pipe).
std::optional<std::string> read_pipe(int fd, size_t cap) {
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    // Appends only what still fits. With a cap of 10 and 8 bytes held, a read of 5 adds min(5, 10
    // - 8) = 2, and later reads add 0. The inner min keeps the unsigned subtraction from wrapping.
    out.append(buf.data(), std::min(static_cast<size_t>(n), cap - std::min(cap, out.size())));
  }
}

// Kills the child's group and reaps it.
void kill_and_reap(platform::Child& child) {
  (void)child.signal_group(SIGKILL);
  (void)child.wait();
}

}  // namespace

Pipes system_pipes() {
  Pipes p;
  p.spawn = [](const platform::Command& cmd) {
    platform::SpawnOptions opts;
    opts.in = platform::Stdio::Pipe;
    opts.out = platform::Stdio::Pipe;
    // Only standard output carries the answer. Standard error is not piped, since nobody here
    // would drain it.
    opts.err = platform::Stdio::Null;
    opts.kind = "korvane-daemon conversation";
    return platform::spawn(cmd, opts);
  };
  p.write_all = write_pipe;
  p.read_all = read_pipe;
  return p;
}

fw::Result<fw::Json> request(const std::filesystem::path& daemon, const std::string& id, const std::string& action,
                             const fw::Json& payload, const Limits& limits, const Pipes& pipes) {
  // Taken before the spawn, so the daemon's start-up time counts towards the deadline as well.
  const auto started = Clock::now();
  platform::Command cmd;
  cmd.program = daemon.native();
  cmd.args = {"conversation"};
  cmd.env = daemon_environment();
  auto child = pipes.spawn(cmd);
  if (!child) return fw::err(fw::ErrorKind::Io, kSpawnFailed);
  fw::Fd in = std::move(child->in());
  if (!in) {
    kill_and_reap(*child);
    return fw::err(fw::ErrorKind::Io, kNoInput);
  }

  std::string input;
  // dump throws on strings that are not valid UTF-8. The child is already running by now, so this
  // exit must kill and reap it too.
  try {
    fw::Json req = fw::Json::object();
    req["action"] = action;
    req["id"] = id;
    req["payload"] = payload;
    input = req.dump();
  } catch (const std::exception&) {
    kill_and_reap(*child);
    return fw::err(kBadRequest);
  }

  // The reader starts before the request is written: a daemon that answers
  // while it still reads must not stall on a full output pipe. It owns the
  // pipe and is never waited for past the deadline (a process the daemon
  // left behind may hold the pipe open); one byte over the limit is enough
  // to tell an oversized answer.
  struct Reading {
    std::optional<std::string> bytes;
    bool failed = false;  // the reader itself broke down
    std::promise<void> done;
  };
  // Held by both this call and the detached thread, as is the output descriptor below. A return on
  // timeout therefore leaves the reader with valid objects, which go away when the last holder
  // lets go.
  auto reading = std::make_shared<Reading>();
  std::future<void> finished = reading->done.get_future();
  auto out = std::make_shared<fw::Fd>(std::move(child->out()));
  const bool has_output = static_cast<bool>(*out);
  if (has_output) {
    try {
      std::thread([reading, out, cap = limits.max_answer_bytes + 1, read = pipes.read_all] {
        try {
          reading->bytes = read(out->get(), cap);
        } catch (...) {
          reading->failed = true;
        }
        // Must come last: fulfilling the promise is what makes the writes to bytes and failed
        // visible to the thread that waits on the future.
        reading->done.set_value();
      }).detach();
    } catch (const std::system_error&) {
      // With no thread to do it, the promise is fulfilled here, so the wait further down ends at
      // once and reports kReaderFailed.
      reading->failed = true;
      reading->done.set_value();
    }
  }

  const WriteOutcome sent = pipes.write_all(in.get(), input, started + limits.deadline);
  // Closing our end gives the daemon its end of input. One that reads to the end would otherwise
  // wait until the deadline.
  in.reset();
  if (sent != WriteOutcome::Written) {
    kill_and_reap(*child);
    return fw::err(fw::ErrorKind::Io, sent == WriteOutcome::TimedOut ? kTimeout : kSendFailed);
  }
  if (!has_output) {
    kill_and_reap(*child);
    return fw::err(fw::ErrorKind::Io, kNoOutput);
  }

  // The exit status is not looked at: only the answer counts.
  for (;;) {
    auto st = child->try_wait();
    if (st && *st) break;
    // A failed try_wait is handled like a passed deadline: the group is killed, the child reaped
    // and the timeout text returned.
    if (!st || Clock::now() - started >= limits.deadline) {
      kill_and_reap(*child);
      return fw::err(kTimeout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // The child has exited by now, so the returns from here on no longer call kill_and_reap. The
  // reader gets only what is left of the same deadline.
  if (finished.wait_until(started + limits.deadline) != std::future_status::ready) return fw::err(kTimeout);
  if (reading->failed) return fw::err(fw::ErrorKind::Io, kReaderFailed);
  if (!reading->bytes) return fw::err(fw::ErrorKind::Io, kReadFailed);
  const std::string& bytes = *reading->bytes;
  // The reader's cap was the limit plus one. At the default limit, 25165824 bytes pass, while
  // 25165825 show that the answer was longer, however much more was read and dropped.
  if (bytes.size() > limits.max_answer_bytes) return fw::err(kTooLarge);

  // The false argument turns exceptions off, so malformed JSON comes back as a discarded value,
  // tested next.
  fw::Json answer = fw::Json::parse(text::lossy_utf8(bytes), nullptr, false);
  if (answer.is_discarded()) return fw::err(kUnreadable);
  if (answer.is_object()) {
    // A string under "error" outweighs everything else in the answer. An error that is null or of
    // another type is not a refusal, and the answer passes through.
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
