// Each state of the basic URL parser is a member function that reads one
// code point and says whether the input can still be a URL. A state moves
// the pointer back (`--p_`) to hand the same code point to the next state,
// as the standard's "decrease pointer by 1" does.

#include "framework/url/parser.h"

#include <algorithm>
#include <vector>

#include "framework/url/chars.h"
#include "framework/url/host.h"

namespace url::detail {

// Compares exactly, so the scheme must already be lower-case, as Parser::scheme leaves it.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

namespace {

// With `normalized_only` just "c:" matches; otherwise "c|" does too. finish_segment rewrites the
// '|' form when it stores a drive letter.
bool is_windows_drive_letter(std::u32string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}
bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// The letter must be a whole segment: "c:/x" and "c|" qualify, "c:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2), false)) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lower-cases `a` alone, so `b` must be given in lower case.
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
      return false;
  return true;
}
bool single_dot(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }
// Escaped dots count as dots, so "%2E%2e" climbs a level just as ".." does.
bool double_dot(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

// The URL while it is being built: the path as a list of segments.
struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::vector<std::string> path;
  // Holds the path text instead of `path` when `opaque_path` is set; to_url reads one or the
  // other.
  std::string opaque;
  bool opaque_path = false;
  std::optional<std::string> query, fragment;

  bool special() const { return special_scheme(scheme); }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  }
};

// Undoes the joining in to_url: "/a/b/" gives "a", "b" and "", "/" gives one empty segment, and an
// empty path gives none. The empty segments must survive, since they carry the trailing slash.
std::vector<std::string> path_segments(const Url& u) {
  std::vector<std::string> out;
  if (u.opaque_path || u.path.empty()) return out;
  std::string_view rest(u.path);
  if (rest.front() == '/') rest.remove_prefix(1);
  while (true) {
    const size_t at = rest.find('/');
    out.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out;
}

Record from_url(const Url& u) {
  Record r;
  r.scheme = u.scheme;
  r.username = u.username;
  r.password = u.password;
  r.host = u.host;
  r.port = u.port;
  r.opaque_path = u.opaque_path;
  if (u.opaque_path) r.opaque = u.path;
  else r.path = path_segments(u);
  r.query = u.query;
  r.fragment = u.fragment;
  return r;
}

Url to_url(Record&& r) {
  Url u;
  u.scheme = std::move(r.scheme);
  u.username = std::move(r.username);
  u.password = std::move(r.password);
  u.host = std::move(r.host);
  u.port = r.port;
  u.opaque_path = r.opaque_path;
  if (r.opaque_path) {
    u.path = std::move(r.opaque);
  } else {
    // Each segment brings its own leading slash, which is why the states drop the slash before a
    // path instead of storing it.
    for (const std::string& seg : r.path) {
      u.path.push_back('/');
      u.path += seg;
    }
  }
  u.query = std::move(r.query);
  u.fragment = std::move(r.fragment);
  return u;
}

class Parser {
 public:
  // The base is copied into a Record, so the pointer is not used after construction. A Parser
  // serves one run, as nothing resets its state.
  Parser(std::u32string input, const Url* base) : in_(std::move(input)) {
    if (base) base_ = from_url(*base);
  }

  std::optional<Url> run() {
    const long n = static_cast<long>(in_.size());
    for (p_ = 0;; ++p_) {
      if (!step(p_ < n ? in_[p_] : kEof)) return std::nullopt;
      if (p_ >= n) break;
    }
    return to_url(std::move(url_));
  }

 private:
  bool step(char32_t c);

  bool scheme_start(char32_t c);
  bool scheme(char32_t c);
  bool no_scheme(char32_t c);
  bool special_relative_or_authority(char32_t c);
  bool path_or_authority(char32_t c);
  bool relative(char32_t c);
  bool relative_slash(char32_t c);
  bool special_authority_slashes(char32_t c);
  bool special_authority_ignore_slashes(char32_t c);
  bool authority(char32_t c);
  bool host(char32_t c);
  bool port(char32_t c);
  bool file(char32_t c);
  bool file_slash(char32_t c);
  bool file_host(char32_t c);
  bool path_start(char32_t c);
  bool path(char32_t c);
  bool opaque_path(char32_t c);
  bool query(char32_t c);
  bool fragment(char32_t c);

  char32_t at(long i) const { return i >= 0 && i < static_cast<long>(in_.size()) ? in_[i] : kEof; }
  // The input from the current code point on, for the drive letter checks that must look further
  // ahead than one character.
  std::u32string_view from_pointer() const {
    const size_t from = static_cast<size_t>(std::max(p_, 0L));
    return from <= in_.size() ? std::u32string_view(in_).substr(from) : std::u32string_view();
  }
  bool special_backslash(char32_t c) const { return c == '\\' && url_.special(); }
  // Where an authority, host or port ends.
  bool authority_end(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || special_backslash(c);
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  void start_query() {
    url_.query = "";
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment = "";
    state_ = State::Fragment;
  }
  // Parses the buffered host text into the URL; false when it is no host.
  bool take_host() {
    // The scheme must be set by now, since it decides whether the host is opaque.
    auto parsed = parse_host(buffer_, !url_.special());
    if (!parsed) return false;
    url_.host = std::move(*parsed);
    buffer_.clear();
    return true;
  }
  // Copies base's host, path and query for a relative reference that names
  // none of them, then lets `c` pick what comes next.
  void continue_from_base_path(char32_t c, bool file);
  void take_userinfo();
  bool take_port();
  void finish_segment(char32_t c);

  std::u32string in_;
  // Signed, because stepping back from the first code point, or starting over, leaves it at -1
  // until the loop in run() adds one.
  long p_ = 0;
  std::optional<Record> base_;
  Record url_;
  State state_ = State::SchemeStart;
  std::u32string buffer_;  // scheme, authority, host, port and query text
  std::string segment_;    // the path segment being built, already escaped
  // These outlive a single step: the first two guide how '@' and ':' are read, and the last keeps
  // later text going to the password.
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

bool Parser::step(char32_t c) {
  switch (state_) {
    case State::SchemeStart: return scheme_start(c);
    case State::Scheme: return scheme(c);
    case State::NoScheme: return no_scheme(c);
    case State::SpecialRelativeOrAuthority: return special_relative_or_authority(c);
    case State::PathOrAuthority: return path_or_authority(c);
    case State::Relative: return relative(c);
    case State::RelativeSlash: return relative_slash(c);
    case State::SpecialAuthoritySlashes: return special_authority_slashes(c);
    case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
    case State::Authority: return authority(c);
    case State::Host: return host(c);
    case State::Port: return port(c);
    case State::File: return file(c);
    case State::FileSlash: return file_slash(c);
    case State::FileHost: return file_host(c);
    case State::PathStart: return path_start(c);
    case State::Path: return path(c);
    case State::OpaquePath: return opaque_path(c);
    case State::Query: return query(c);
    case State::Fragment: return fragment(c);
  }
  return false;
}

bool Parser::scheme_start(char32_t c) {
  if (is_alpha(c)) {
    buffer_.push_back(ascii_lower(c));
    state_ = State::Scheme;
  } else {
    state_ = State::NoScheme;
    --p_;
  }
  return true;
}

bool Parser::scheme(char32_t c) {
  if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(ascii_lower(c));
    return true;
  }
  if (c != ':') {
    // Not a scheme after all: start over, reading the input as relative.
    buffer_.clear();
    state_ = State::NoScheme;
    // The loop adds one, so reading resumes at the first code point. The end of input comes here
    // too: "abc" is a relative reference, not a scheme.
    p_ = -1;
    return true;
  }
  url_.scheme = utf8_encode(buffer_);
  buffer_.clear();
  // Tested first, because "file" is special as well and would otherwise match the branches below.
  if (url_.scheme == "file") {
    state_ = State::File;
  } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
    state_ = State::SpecialRelativeOrAuthority;
  } else if (url_.special()) {
    state_ = State::SpecialAuthoritySlashes;
  } else if (at(p_ + 1) == '/') {
    state_ = State::PathOrAuthority;
    ++p_;
  } else {
    url_.opaque_path = true;
    state_ = State::OpaquePath;
  }
  return true;
}

bool Parser::no_scheme(char32_t c) {
  // Without a base, text that has no scheme is no URL. An opaque base has no segments to resolve
  // against, so it takes just a fragment.
  if (!base_ || (base_->opaque_path && c != '#')) return false;
  if (base_->opaque_path) {
    url_.scheme = base_->scheme;
    url_.opaque_path = true;
    url_.opaque = base_->opaque;
    url_.query = base_->query;
    start_fragment();
  } else {
    state_ = base_->scheme != "file" ? State::Relative : State::File;
    --p_;
  }
  return true;
}

bool Parser::special_relative_or_authority(char32_t c) {
  if (c == '/' && at(p_ + 1) == '/') {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    ++p_;
  } else {
    // With a base of the same scheme, "http:x" is relative: the colon is behind us and `x`
    // resolves against the base path.
    state_ = State::Relative;
    --p_;
  }
  return true;
}

bool Parser::path_or_authority(char32_t c) {
  if (c == '/') {
    state_ = State::Authority;
  } else {
    state_ = State::Path;
    --p_;
  }
  return true;
}

// The caller has set the host already. At the end of input the base's path and query both stay;
// '#' keeps them too, while '?' replaces the query. Other text drops the query and the last
// segment: "d" against "/a/b/c" gives "/a/b/d".
void Parser::continue_from_base_path(char32_t c, bool file) {
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query.reset();
    // A drive letter in the reference replaces the base's whole path.
    if (file && starts_with_windows_drive_letter(from_pointer())) url_.path.clear();
    else url_.shorten_path();
    state_ = State::Path;
    --p_;
  }
}

bool Parser::relative(char32_t c) {
  // Set before the test below, since special_backslash looks at the scheme.
  url_.scheme = base_->scheme;
  if (c == '/' || special_backslash(c)) {
    state_ = State::RelativeSlash;
  } else {
    copy_authority_from_base();
    continue_from_base_path(c, false);
  }
  return true;
}

bool Parser::relative_slash(char32_t c) {
  // In special schemes a backslash works as a slash, so "/\h" names a new host just as "//h" does.
  if (url_.special() && (c == '/' || c == '\\')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = State::Authority;
  } else {
    // A single slash keeps the base's authority but none of its path or query.
    copy_authority_from_base();
    state_ = State::Path;
    --p_;
  }
  return true;
}

bool Parser::special_authority_slashes(char32_t c) {
  state_ = State::SpecialAuthorityIgnoreSlashes;
  if (c == '/' && at(p_ + 1) == '/') ++p_;
  else --p_;
  return true;
}

bool Parser::special_authority_ignore_slashes(char32_t c) {
  if (c != '/' && c != '\\') {
    state_ = State::Authority;
    --p_;
  }
  return true;
}

// The buffer so far was user information: the text before the first ':' is
// the user name, the rest the password. A second '@' was part of it.
void Parser::take_userinfo() {
  // The '@' that ended the previous part is put back in escaped form: "a@b@h" gives user name
  // "a%40b" and host "h". As password_token_seen_ lasts between calls, "u:p@q@h" gives password
  // "p%40q".
  if (at_sign_seen_) buffer_.insert(0, U"%40");
  at_sign_seen_ = true;
  for (char32_t b : buffer_) {
    if (b == ':' && !password_token_seen_) {
      password_token_seen_ = true;
      continue;
    }
    percent_encode_append(password_token_seen_ ? url_.password : url_.username, b,
                          EncodeSet::Userinfo);
  }
  buffer_.clear();
}

bool Parser::authority(char32_t c) {
  if (c == '@') {
    take_userinfo();
  } else if (authority_end(c)) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    // Read the text after the last '@' again, as the host.
    p_ -= static_cast<long>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    buffer_.push_back(c);
  }
  return true;
}

bool Parser::host(char32_t c) {
  // Inside brackets a ':' separates IPv6 pieces and does not start a port.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty() || !take_host()) return false;
    state_ = State::Port;
  } else if (authority_end(c)) {
    --p_;
    if (url_.special() && buffer_.empty()) return false;
    if (!take_host()) return false;
    state_ = State::PathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(c);
  }
  return true;
}

bool Parser::take_port() {
  if (buffer_.empty()) return true;
  uint32_t value = 0;
  for (char32_t d : buffer_) {
    value = value * 10 + (d - '0');
    // Checked after each digit, so a long string of digits cannot overflow `value`. Leading zeros
    // are harmless: "0080" is 80.
    if (value > 65535) return false;
  }
  const auto fallback = default_port(url_.scheme);
  if (fallback && *fallback == value) url_.port.reset();
  else url_.port = static_cast<uint16_t>(value);
  buffer_.clear();
  return true;
}

bool Parser::port(char32_t c) {
  if (is_digit(c)) {
    buffer_.push_back(c);
    return true;
  }
  if (!authority_end(c) || !take_port()) return false;
  state_ = State::PathStart;
  --p_;
  return true;
}

bool Parser::file(char32_t c) {
  url_.scheme = "file";
  // A file URL has a host even when none is written; the empty string stands for it until a base
  // or FileHost supplies another.
  url_.host = "";
  if (c == '/' || c == '\\') {
    state_ = State::FileSlash;
  } else if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    continue_from_base_path(c, true);
  } else {
    state_ = State::Path;
    --p_;
  }
  return true;
}

bool Parser::file_slash(char32_t c) {
  if (c == '/' || c == '\\') {
    state_ = State::FileHost;
    return true;
  }
  if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
        is_windows_drive_letter(base_->path[0], true))
      url_.path.push_back(base_->path[0]);
  }
  state_ = State::Path;
  --p_;
  return true;
}

bool Parser::file_host(char32_t c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_.push_back(c);
    return true;
  }
  // Hands the terminator on to whichever state follows, Path or PathStart.
  --p_;
  if (is_windows_drive_letter(buffer_, false)) {
    // The drive letter becomes the first path segment.
    for (char32_t b : buffer_) percent_encode_append(segment_, b, EncodeSet::Path);
    buffer_.clear();
    state_ = State::Path;
    return true;
  }
  if (!buffer_.empty()) {
    if (!take_host()) return false;
    if (*url_.host == "localhost") url_.host->clear();
  } else {
    url_.host = "";
  }
  state_ = State::PathStart;
  return true;
}

bool Parser::path_start(char32_t c) {
  if (url_.special()) {
    state_ = State::Path;
    if (c != '/' && c != '\\') --p_;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = State::Path;
    if (c != '/') --p_;
  }
  return true;
}

// Ends the segment being built: ".." removes the last one, "." vanishes,
// and a segment ending the path leaves an empty one behind.
void Parser::finish_segment(char32_t c) {
  const bool slash = c == '/' || special_backslash(c);
  // Without a slash after it, ".." still leaves a directory: "/a/b/.." becomes "/a/", through the
  // empty segment added here. With a slash, the next segment follows directly.
  if (double_dot(segment_)) {
    url_.shorten_path();
    if (!slash) url_.path.emplace_back();
  } else if (single_dot(segment_) && !slash) {
    url_.path.emplace_back();
  } else if (!single_dot(segment_)) {
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(segment_, false))
      segment_[1] = ':';
    url_.path.push_back(segment_);
  }
  segment_.clear();
}

bool Parser::path(char32_t c) {
  if (c != kEof && c != '/' && !special_backslash(c) && c != '?' && c != '#') {
    percent_encode_append(segment_, c, EncodeSet::Path);
    return true;
  }
  // The state stays Path after a slash, so the next code point starts a new segment. The end of
  // input finishes the last one.
  finish_segment(c);
  if (c == '?') start_query();
  else if (c == '#') start_fragment();
  return true;
}

bool Parser::opaque_path(char32_t c) {
  // No segments are split here, so dots and slashes in "mailto:" style paths stay plain text.
  if (c == '?') start_query();
  else if (c == '#') start_fragment();
  else if (c != kEof) percent_encode_append(url_.opaque, c, EncodeSet::C0Control);
  return true;
}

bool Parser::query(char32_t c) {
  if (c != '#' && c != kEof) {
    buffer_.push_back(c);
    return true;
  }
  const EncodeSet set = url_.special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
  // start_query has set the query to "" before this state is entered, so the dereference is valid.
  // The text is escaped in one go, once its end is known.
  for (char32_t b : buffer_) percent_encode_append(*url_.query, b, set);
  buffer_.clear();
  if (c == '#') start_fragment();
  return true;
}

bool Parser::fragment(char32_t c) {
  // Nothing but the end of input closes a fragment, so '?' and a second '#' are part of its text.
  if (c != kEof) percent_encode_append(*url_.fragment, c, EncodeSet::Fragment);
  return true;
}

}  // namespace

std::optional<Url> run_parser(std::u32string input, const Url* base) {
  return Parser(std::move(input), base).run();
}

}  // namespace url::detail
