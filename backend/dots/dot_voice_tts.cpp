// The voice module's only link to the text-to-speech service: the usage
// request and the synthesis request, with fixed deadlines and reply caps.
#include <cstdlib>
#include <thread>

#include "dots/dot_voice.h"
#include "framework/text.h"
#include "platform/http_client.h"

namespace dot_voice {
namespace {

namespace http = platform::http;

constexpr const char* kOrigin = "https://api.elevenlabs.io";

// No proxy, no redirects, 5 s to connect and 10 s in all for each request.
http::Request base_request(const std::string& origin) {
  http::Request q;
  q.connect_timeout = std::chrono::seconds(5);
  q.total_timeout = std::chrono::seconds(10);
  q.follow_redirects = false;
  q.protocols = origin.rfind("http://", 0) == 0 ? "http" : "https";
  // A failed status is answered from its head: its body is never read.
  q.skip_error_body = true;
  return q;
}

// The reply's body, or the code for its status, size or transport failure.
Res<std::string> body(http::Response r) {
  if (r.head_received && !r.success_status()) return fw::err("http_" + std::to_string(r.status));
  if (r.error == http::Error::TooLarge) return fw::err("response_large");
  if (!r.ok()) return fw::err("network");
  return std::move(r.body);
}

bool is_u64(const fw::Json& v) { return v.is_number_unsigned(); }

}  // namespace

std::string service_origin() {
#ifdef ZK_TEST_BUILD
  // Test builds only: a loopback stand-in for the service.
  if (const char* o = std::getenv("ZK_TEST_TTS_ORIGIN"); o && *o) return o;
#endif
  return kOrigin;
}

Res<std::string> auth_header(std::string_view key) {
  if (!platform::http::header_value_ok(key)) return fw::err("no_key");
  return std::string(key);
}

Res<Subscription> parse_subscription(std::string_view bytes) {
  fw::Json j = fw::Json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fw::err("response_invalid");
  auto l = j.find("character_limit");
  auto c = j.find("character_count");
  if (l == j.end() || c == j.end() || !is_u64(*l) || !is_u64(*c)) return fw::err("response_invalid");
  return Subscription{l->get<uint64_t>(), c->get<uint64_t>()};
}

Res<Subscription> fetch_subscription(std::string_view key) {
  auto header = auth_header(key);
  if (!header) return header.failure();
  const std::string origin = service_origin();
  http::Request q = base_request(origin);
  q.url = origin + "/v1/user/subscription";
  q.headers = {{"xi-api-key", *header}};
  q.max_body = kUsageCap;
  auto b = body(http::send(q));
  if (!b) return b.failure();
  return parse_subscription(*b);
}

std::string synthesis_body(std::string_view text) {
  fw::Json settings = fw::Json::object();
  settings["similarity_boost"] = 0.8;
  settings["stability"] = 0.5;
  fw::Json j = fw::Json::object();
  j["language_code"] = language_code(text);
  j["model_id"] = kModel;
  j["text"] = std::string(text);
  j["voice_settings"] = std::move(settings);
  return j.dump();
}

Res<std::string> synthesize(std::string_view key, std::string_view voice_id, std::string_view text) {
  auto header = auth_header(key);
  if (!header) return header.failure();
  const std::string origin = service_origin();
  http::Request q = base_request(origin);
  q.method = "POST";
  q.url = origin + "/v1/text-to-speech/" + std::string(voice_id) + "?output_format=mp3_44100_128";
  q.headers = {{"xi-api-key", *header}, {"Content-Type", "application/json"}};
  q.body = synthesis_body(text);
  q.max_body = kAudioCap;
  for (int attempt = 0;; ++attempt) {
    http::Response r = http::send(q);
    if (!r.head_received) return fw::err("network");
    // The service answers 409 while it is still busy with an earlier request
    // of the same key; one later attempt usually gets through.
    if (r.status == 409 && attempt == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      continue;
    }
    auto b = body(std::move(r));
    if (!b) return b.failure();
    if (b->empty()) return fw::err("response_invalid");
    return b;
  }
}

const char* language_code(std::string_view t) {
  bool hangul = false, han = false;
  for (char32_t c : text::decode_lossy(t)) {
    if (c >= 0x3040 && c <= 0x30ff) return "ja";
    if (c >= 0xac00 && c <= 0xd7a3) hangul = true;
    if (c >= 0x4e00 && c <= 0x9fff) han = true;
  }
  if (hangul) return "ko";
  if (han) return "ja";
  return "en";
}

}  // namespace dot_voice
