#include "control/vav.h"

#include <atomic>

#include "framework/command.h"
#include "platform/strict_json.h"

namespace vav {
namespace {

constexpr const char* kTooLong = "vav 질문은 4,000자 이내로 입력해 주세요";
constexpr const char* kEmptyPrompt = "vav에게 할 말을 입력해 주세요";
constexpr const char* kClientFailed = "vav 연결을 준비하지 못했어요";
constexpr const char* kAuth = "vav 연결 인증을 확인해 주세요";
constexpr const char* kServerFailed = "vav 서버가 요청을 처리하지 못했어요";
constexpr const char* kTooBig = "vav 답변이 너무 커요. 더 짧게 질문해 주세요";
constexpr const char* kUnreadable = "vav 답변을 읽지 못했어요";
constexpr const char* kEmptyReply = "vav 답변이 비어 있어요. 잠시 후 다시 시도하세요";

std::atomic<int> g_port{8765};
std::atomic<long> g_total_ms{120'000};
constexpr long kConnectMs = 5'000;

// Decodes one UTF-8 scalar at `i` (input from JSON is valid UTF-8); advances i.
char32_t next_scalar(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  // The lead byte's high bits give the length. For E3 80 80, 0xE3 >> 4 is 14, so three bytes; the
  // low four bits start the value, which ends as 0x3000, a space that is_white accepts.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  // A sequence cut off at the end moves i past s.size(); trim's loops therefore test i < s.size(),
  // and substr clamps the count.
  i += len;
  return cp;
}

size_t count_scalars(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "한a" is four bytes but
  // two characters.
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s) {
  size_t i = 0, start = s.size();
  while (i < s.size()) {
    size_t at = i;
    if (!is_white(next_scalar(s, i))) {
      start = at;
      break;
    }
  }
  if (start == s.size()) return {};
  size_t end = start;
  i = start;
  while (i < s.size()) {
    char32_t c = next_scalar(s, i);
    // end moves only past non-white characters, so inner spaces stay: " a b " gives start 1 and
    // end 4, hence "a b".
    if (!is_white(c)) end = i;
  }
  return s.substr(start, end - start);
}

const char* status_error(long status) {
  // Null means a 2xx status; ask uses the pointer itself as the test.
  if (status >= 200 && status <= 299) return nullptr;
  if (status == 401 || status == 403) return kAuth;
  return kServerFailed;
}

fw::Result<VavReply> parse_reply(std::string_view body) {
  auto j = strict_json::parse(body);
  if (!j || !j->is_object()) return fw::err(kUnreadable);
  auto r = j->find("reply");
  auto a = j->find("audio");
  // Empty strings pass here. ask later refuses a blank reply, while empty audio is accepted.
  if (r == j->end() || a == j->end() || !r->is_string() || !a->is_string()) return fw::err(kUnreadable);
  return VavReply{r->get<std::string>(), a->get<std::string>()};
}

}  // namespace

fw::Json VavReply::to_json() const { return fw::Json{{"reply", reply}, {"audio", audio}}; }

std::string transport_error(platform::http::Error error) {
  if (error == platform::http::Error::Timeout) return "vav 응답 시간이 초과됐어요. 요청이 이미 처리됐을 수 있으니 확인 후 다시 시도하세요";
  if (error == platform::http::Error::Connect) return "vav 서버가 꺼져 있어요. 이 컴퓨터에서 vav 서버를 켜 주세요";
  return "vav와 연결이 끊겼어요. 요청이 처리됐는지 확인 후 다시 시도하세요";
}

fw::Result<VavReply> ask(std::string_view prompt) {
  // The length is taken before trimming, so 3,999 letters with two spaces around them count as
  // 4,001 and are refused.
  if (count_scalars(prompt) > kMaxPromptChars) return fw::err(fw::ErrorKind::InvalidArgument, kTooLong);
  std::string_view trimmed = trim(prompt);
  if (trimmed.empty()) return fw::err(fw::ErrorKind::InvalidArgument, kEmptyPrompt);

  platform::http::Request q;
  q.method = "POST";
  q.url = "https://127.0.0.1:" + std::to_string(g_port.load()) + "/ask";
  q.headers = {{"Content-Type", "application/json"}};
  q.body = fw::Json{{"prompt", std::string(trimmed)}}.dump();
  // The local server's certificate is its own, self-signed one.
  q.loopback_self_signed = true;
  q.connect_timeout = std::chrono::milliseconds(kConnectMs);
  q.total_timeout = std::chrono::milliseconds(g_total_ms.load());
  q.max_body = kMaxReplyBytes;
  // A failed answer's body is never read.
  q.skip_error_body = true;
  auto r = platform::http::send(q);
  // Once a status has arrived it outranks the transport error: a 401 whose connection then breaks
  // still gives the sign-in text.
  if (r.head_received) {
    if (auto e = status_error(r.status)) return fw::err(e);
    if (r.error == platform::http::Error::TooLarge) return fw::err(kTooBig);
  }
  // Setup needs its own check, because transport_error would give it the last text, which says the
  // request may have been processed.
  if (r.error == platform::http::Error::Setup) return fw::err(kClientFailed);
  if (!r.ok()) return fw::err(transport_error(r.error));
  auto reply = parse_reply(r.body);
  if (!reply) return reply;
  if (trim(reply->reply).empty()) return fw::err(kEmptyReply);
  return reply;
}

void register_commands() {
  using namespace run::rows;
  run::define({"vav_ask", Task, {req("prompt", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto r = ask(c.str("prompt"));
    if (!r) return fw::err(r.error());
    return r->to_json();
  });
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_port(int port) { g_port = port; }
void set_total_timeout(std::chrono::milliseconds t) { g_total_ms = static_cast<long>(t.count()); }
}  // namespace testing
#endif

}  // namespace vav
