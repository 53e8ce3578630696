#include "terminal/term_meta_text.h"

#include <vector>

namespace term_meta {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to how many
// bytes form the maximal invalid prefix to replace.
size_t utf8_seq(std::string_view s, size_t i, size_t& bad) {
  unsigned char c = s[i];
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return 0;
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char b = s[i + k];
    if (b < lo || b > hi) return 0;
    lo = 0x80, hi = 0xBF;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 1;
    size_t len = utf8_seq(s, i, bad);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

bool is_utf8(std::string_view s) {
  size_t i = 0, bad = 0;
  while (i < s.size()) {
    size_t len = utf8_seq(s, i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string take_chars(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = text[i];
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

namespace {

// Builds the value like the standard DOM parser, refusing repeated keys.
class UniqueKeySax {
 public:
  explicit UniqueKeySax(fw::Json& root) : dom_(root, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(fw::Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(fw::Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(fw::Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(fw::Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(size_t n) {
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    auto& seen = keys_.back();
    for (const auto& s : seen)
      if (s == k) {
        duplicate_ = k;
        return false;
      }
    seen.push_back(k);
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  template <class E>
  bool parse_error(size_t pos, const std::string& tok, const E& ex) {
    error_ = ex.what();
    return dom_.parse_error(pos, tok, ex);
  }
  std::string duplicate_;
  std::string error_;

 private:
  nlohmann::detail::json_sax_dom_parser<fw::Json> dom_;
  std::vector<std::vector<std::string>> keys_;
};

}  // namespace

fw::Result<fw::Json> parse_json_unique_keys(std::string_view text) {
  fw::Json root;
  UniqueKeySax sax(root);
  bool ok = fw::Json::sax_parse(text.begin(), text.end(), &sax);
  if (!sax.duplicate_.empty()) return fw::err("duplicate field `" + sax.duplicate_ + "`");
  if (!ok) return fw::err(sax.error_.empty() ? std::string("invalid JSON") : sax.error_);
  return root;
}

std::string describe_json(const fw::Json& v) {
  switch (v.type()) {
    case fw::Json::value_t::null: return "null";
    case fw::Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case fw::Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case fw::Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case fw::Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case fw::Json::value_t::string: return "string " + v.dump();
    case fw::Json::value_t::array: return "sequence";
    case fw::Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace term_meta
