#include "framework/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "framework/text.h"

namespace fw {
namespace {

// Index of the first byte at or after `i` that is not printable ASCII other
// than the quote and the backslash (`n` when there is none): eight bytes at
// a time, so Base64 and plain text pass at copying speed.
size_t plain_run_end(const unsigned char* p, size_t i, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A byte below 0x20, a byte of 0x80 or above, a quote, a backslash.
    const uint64_t special = ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh) | has_zero(w ^ (kOnes * '"')) |
                             has_zero(w ^ (kOnes * '\\'));
    if (special) break;
  }
  while (i < n && p[i] >= 0x20 && p[i] < 0x80 && p[i] != '"' && p[i] != '\\') ++i;
  return i;
}

// Length of the well-formed UTF-8 sequence at s[i] (lead byte 0x80 or
// above), 0 when malformed: no overlong forms, no surrogates, nothing above
// U+10FFFF. The same bytes the parser accepts and the writer copies as they
// are.
size_t utf8_sequence(const unsigned char* s, size_t i, size_t n) {
  const unsigned char c = s[i];
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Appends `s` quoted and escaped as nlohmann's writer escapes it (short
// escapes, \u00xx for other control characters, everything else as it is);
// false, with `out` untouched, when `s` is not well-formed UTF-8.
bool append_escaped(std::string& out, const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const size_t at = out.size();
  // Room for a few escapes and what usually follows: a large string is not
  // moved again by the closing brackets.
  out.reserve(at + n + n / 64 + 16);
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < n;) {
    i = plain_run_end(p, i, n);
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c >= 0x80) {
      size_t len = utf8_sequence(p, i, n);
      if (len == 0) {
        out.resize(at);
        return false;
      }
      i += len;
      continue;
    }
    out.append(s, run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
    run = ++i;
  }
  out.append(s, run, n - run);
  out += '"';
  return true;
}

void append_string(std::string& out, const std::string& s) {
  if (append_escaped(out, s)) return;
  // Malformed UTF-8: the library's writer replaces what cannot be decoded.
  out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A parser for the JSON texts of calls and answers that builds the same
// value nlohmann's parser builds, copying string runs whole instead of byte
// by byte. It gives up (none) on anything it does not take on itself: a
// malformed text, a float it cannot read exactly, an integer beyond 64 bits,
// deep nesting, a byte-order mark. The caller then asks nlohmann, which
// decides.
class FastParser {
 public:
  explicit FastParser(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  std::optional<Json> parse() {
    Json v;
    skip_space();
    if (!value(v, 0)) return std::nullopt;
    skip_space();
    if (i_ != n_) return std::nullopt;
    return v;
  }

 private:
  // Deeper texts are left to nlohmann's parser, which keeps its own stack.
  static constexpr int kMaxDepth = 200;

  void skip_space() {
    while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\n' || p_[i_] == '\r' || p_[i_] == '\t')) ++i_;
  }

  bool literal(const char* word, size_t len) {
    if (n_ - i_ < len || std::memcmp(p_ + i_, word, len) != 0) return false;
    i_ += len;
    return true;
  }

  bool value(Json& out, int depth) {
    if (i_ >= n_) return false;
    switch (p_[i_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        if (!literal("true", 4)) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false", 5)) return false;
        out = false;
        return true;
      case 'n':
        if (!literal("null", 4)) return false;
        out = nullptr;
        return true;
      default: return number(out);
    }
  }

  bool object(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    out = Json::object();
    return members('}', [&] {
      if (i_ >= n_ || p_[i_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (i_ >= n_ || p_[i_] != ':') return false;
      ++i_;
      skip_space();
      // A repeated key keeps its first place and takes the later value, as
      // nlohmann's parser does.
      Json v;
      if (!value(v, depth)) return false;
      out[key] = std::move(v);
      return true;
    });
  }

  bool array(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    out = Json::array();
    return members(']', [&] {
      Json v;
      if (!value(v, depth)) return false;
      out.push_back(std::move(v));
      return true;
    });
  }

  // At an object's or array's opening bracket: reads its members, each with
  // `member` (which reads one, from its first byte), separated by
  // commas, up to and past `close`.
  template <class Member>
  bool members(char close, Member&& member) {
    ++i_;
    skip_space();
    if (i_ < n_ && p_[i_] == close) {
      ++i_;
      return true;
    }
    for (;;) {
      if (!member()) return false;
      skip_space();
      if (i_ >= n_) return false;
      if (p_[i_] == ',') {
        ++i_;
        skip_space();
        continue;
      }
      if (p_[i_] != close) return false;
      ++i_;
      return true;
    }
  }

  static int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(uint32_t& v) {
    if (n_ - i_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(p_[i_ + k]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    i_ += 4;
    return true;
  }

  // At the opening quote; reads up to and past the closing one.
  bool string(std::string& s) {
    ++i_;
    size_t run = i_;
    for (;;) {
      i_ = plain_run_end(p_, i_, n_);
      if (i_ >= n_) return false;
      const unsigned char c = p_[i_];
      if (c >= 0x80) {
        size_t len = utf8_sequence(p_, i_, n_);
        if (len == 0) return false;
        i_ += len;
        continue;
      }
      s.append(reinterpret_cast<const char*>(p_ + run), i_ - run);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return false;  // a control character
      if (++i_ >= n_) return false;
      switch (p_[i_++]) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (n_ - i_ < 2 || p_[i_] != '\\' || p_[i_ + 1] != 'u') return false;
            i_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          text::append_utf8(s, static_cast<char32_t>(cp));
          break;
        }
        default: return false;
      }
      run = i_;
    }
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool number(Json& out) {
    const size_t start = i_;
    const bool negative = p_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= n_ || !digit(p_[i_])) return false;
    if (p_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n_ && digit(p_[i_])) ++i_;
    }
    bool is_float = false;
    if (i_ < n_ && p_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= n_ || !digit(p_[i_])) return false;
      while (i_ < n_ && digit(p_[i_])) ++i_;
    }
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
      if (i_ >= n_ || !digit(p_[i_])) return false;
      while (i_ < n_ && digit(p_[i_])) ++i_;
    }
    const char* first = reinterpret_cast<const char*>(p_ + start);
    const char* last = reinterpret_cast<const char*>(p_ + i_);
    if (!is_float) {
      // Integers that fit stay integers: unsigned when not negative.
      if (negative) {
        int64_t v;
        auto r = std::from_chars(first, last, v);
        if (r.ec != std::errc() || r.ptr != last) return false;
        out = v;
      } else {
        uint64_t v;
        auto r = std::from_chars(first, last, v);
        if (r.ec != std::errc() || r.ptr != last) return false;
        out = v;
      }
      return true;
    }
    // Correctly rounded and independent of the locale, as nlohmann's reading
    // is; out of range (overflow and underflow alike) is left to it.
    double d;
    auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last) return false;
    out = d;
    return true;
  }

  const unsigned char* p_;
  size_t n_;
  size_t i_ = 0;
};

}  // namespace

void append_json(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_string(out, it.key());
        out += ':';
        append_json(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append_json(out, e);
      }
      out += ']';
      return;
    }
    default:
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::string json_text(const Json& v) {
  std::string out;
  append_json(out, v);
  return out;
}

Json parse_json(std::string_view text) {
  if (auto v = FastParser(text).parse()) return std::move(*v);
  return Json::parse(text, nullptr, false);
}

bool json_nested_deeper_than(std::string_view text, size_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (in_string && !escaped) i = plain_run_end(p, i, text.size());
    if (i >= text.size()) break;
    const char c = static_cast<char>(p[i]);
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace fw
