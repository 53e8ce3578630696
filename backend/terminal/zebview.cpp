/*
 * Turns a request for a token into an HTTP-style response carrying bytes of the granted file. The
 * respond function looks up the grant under the state's lock, copies what it needs, lets go of
 * that lock and then reads through the file's own one. Range handling and the body cap decide
 * which slice is read and whether the status is 200 or 206. The scheme handler reaches it through
 * serve, on a new thread, while the loopback media server calls it directly.
 */
#include "terminal/zebview.h"

#include <sys/stat.h>

#include <string>
#include <thread>

#include "framework/panic.h"
#include "terminal/file_preview.h"

namespace zebview {
namespace {

constexpr size_t kTokenLength = 32;
constexpr const char* kPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

fw::SchemeResponse response(int status, std::string body = {}) {
  fw::SchemeResponse r;
  r.status = status;
  r.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(body);
  return r;
}

// The path of a URI: after "scheme:" and an authority ("//host"), up to the
// query or fragment. A URI without a path has "/".
std::string_view uri_path(std::string_view uri) {
  auto colon = uri.find(':');
  std::string_view rest = colon == std::string_view::npos ? uri : uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    auto end = rest.find_first_of("/?#", 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  auto end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return rest.empty() ? std::string_view("/") : rest;
}

bool is_token(std::string_view s) {
  if (s.size() != kTokenLength) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// An optional single "+", then one or more digits, without overflow.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d against the maximum without computing it. For 18446744073709551615 the last
    // digit 5 gives a limit of 1844674407370955161, equal to v, so it passes; a last digit of 6
    // lowers the limit by one and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

const std::string* header(const fw::SchemeRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return &v;
  }
  return nullptr;
}

bool streams_partially(std::string_view kind) { return kind == "pdf" || kind == "video" || kind == "audio"; }

}  // namespace

std::optional<ByteRange> parse_range(std::string_view value, uint64_t size) {
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  if (value.size() < 6 || !value.starts_with("bytes=")) return std::nullopt;
  std::string_view rest = value.substr(6);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = rest.substr(0, dash), b = rest.substr(dash + 1);
  std::optional<uint64_t> first, second;
  if (!a.empty() && !(first = parse_u64(a))) return std::nullopt;
  // A list such as "bytes=0-1,5-6" fails here, since the text after the first dash is "1,5-6" and
  // not a number.
  if (!b.empty() && !(second = parse_u64(b))) return std::nullopt;
  // An empty file has no byte to serve, and the subtractions of 1 below rely on a size above zero.
  if (size == 0) return std::nullopt;
  // With a size of 1000, "500-" gives 500 to 999 and "0-4999" is cut to 0 to 999, while "1000-"
  // and "500-100" give nothing.
  if (first) {
    uint64_t last = size - 1;
    if (second && *second < last) last = *second;
    if (*first >= size || last < *first) return std::nullopt;
    return ByteRange{*first, last};
  }
  if (!second) return std::nullopt;
  if (*second == 0) return std::nullopt;
  // Suffix form, counting from the end: with a size of 1000, "-200" gives 800 to 999, and "-5000"
  // covers the whole file instead of wrapping below zero.
  return ByteRange{*second > size ? 0 : size - *second, size - 1};
}

fw::SchemeResponse respond(file_preview::PreviewState& state, const fw::SchemeRequest& request,
                           file_preview::Clock::time_point now) {
  std::string_view path = uri_path(request.uri);
  if (!path.starts_with("/")) return response(404);
  std::string token(path.substr(1));
  if (!is_token(token)) return response(404);

  // Holding the shared pointer keeps the open file alive if the grant is removed while the answer
  // is being built, so the grants lock need not be held during the read.
  std::shared_ptr<file_preview::SharedFile> file;
  std::string kind, mime;
  {
    auto grants = state.grants.lock();
    if (!grants) return response(404);
    // Purging comes before the lookup so that a grant past its time is not found.
    file_preview::purge_expired(**grants, now);
    auto it = (*grants)->find(token);
    if (it == (*grants)->end()) return response(404);
    file = it->second.file;
    kind = it->second.stat.kind;
    mime = it->second.stat.mime;
  }
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) return response(405);

  auto fd = file->lock();
  if (!fd) return response(500);
  struct stat st {};
  // The size is taken from the descriptor at each request, so a file that grew or shrank since the
  // grant is measured as it is now.
  if (::fstat((*fd)->get(), &st) != 0) return response(404);
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;

  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  bool partial = false;
  if (const std::string* range = header(request, "Range")) {
    auto r = parse_range(*range, size);
    if (!r) {
      auto resp = response(416);
      resp.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return resp;
    }
    first = r->first;
    // An open range on a 20000000-byte file, "bytes=0-", becomes 0 to 8388607. Content-Range tells
    // the client the total, and it can ask for the next piece from there.
    last = std::min(r->last, first + (kMaxBody - 1));
    // Large media and PDF files get their first piece as a 206 even without a Range header. HEAD
    // is left out, so it reports the full size with a 200.
    partial = true;
  } else if (size > kMaxBody && !head && streams_partially(kind)) {
    last = kMaxBody - 1;
    partial = true;
  }
  // An empty file needs its own case: first and last are both 0 there, which the formula would
  // count as one byte.
  const uint64_t length = size == 0 ? 0 : last - first + 1;

  std::string body;
  if (!head) {
    auto bytes = file_preview::read_at((*fd)->get(), first, length);
    if (!bytes) return response(500);
    body = std::move(*bytes);
  }
  auto resp = response(partial ? 206 : 200, std::move(body));
  resp.headers.emplace_back("Content-Type", mime);
  resp.headers.emplace_back("Content-Length", std::to_string(length));
  resp.headers.emplace_back("Accept-Ranges", "bytes");
  resp.headers.emplace_back("Content-Security-Policy", kPolicy);
  if (partial)
    resp.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                   std::to_string(size));
  return resp;
}

void serve(std::shared_ptr<file_preview::PreviewState> state, fw::SchemeRequest request,
           fw::SchemeResponder responder) {
  std::thread([state = std::move(state), request = std::move(request), responder = std::move(responder)] {
    // This 500 is what the responder receives if respond panics before an answer is assigned.
    fw::SchemeResponse answer = response(500);
    fw::catch_panic([&] { answer = respond(*state, request); });
    responder(std::move(answer));
  }).detach();
}

fw::SchemeHandler handler(std::shared_ptr<file_preview::PreviewState> state) {
  // The lambda keeps its own reference to the state and hands a copy to each request, so a
  // detached thread can outlast the handler.
  return [state](fw::App&, fw::SchemeRequest request, fw::SchemeResponder responder) {
    serve(state, std::move(request), std::move(responder));
  };
}

}  // namespace zebview
