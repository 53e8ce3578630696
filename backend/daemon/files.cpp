/*
 * Reads JSON files, token payloads and a small part of TOML, and answers with nothing, or leaves
 * an item out, where the input does not fit. parse_toml walks its text line by line, passing table
 * headers to table_name and values to take_string and take_array. Those helpers work on views into
 * the caller's text, while the results they hand back are strings of their own.
 */
#include "daemon/files.h"

#include <sodium.h>

#include "framework/fs.h"

namespace daemon_modes {
namespace fs = std::filesystem;

std::optional<fw::Json> read_json_file(const fs::path& path, size_t limit) {
  auto text = fw::read_file(path, limit);
  if (!text) return std::nullopt;
  fw::Json v = fw::Json::parse(*text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<std::string> string_at(const fw::Json& v, const char* pointer) {
  // The pointer text must be empty or begin with a slash, as the constructor throws on anything
  // else.
  fw::Json::json_pointer ptr(pointer);
  // contains comes first because at would throw on a path that is not there.
  if (!v.is_object() || !v.contains(ptr)) return std::nullopt;
  const auto& s = v.at(ptr);
  if (!s.is_string() || s.get_ref<const std::string&>().empty()) return std::nullopt;
  return s.get<std::string>();
}

std::optional<fw::Json> jwt_payload(std::string_view token) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  // For "aa.bbb.cc" a is 2 and b is 6, so the part starts at 3 and is 3 characters long.
  std::string_view part = token.substr(a + 1, b - a - 1);
  while (!part.empty() && part.back() == '=') part.remove_suffix(1);
  if (part.empty() || sodium_init() < 0) return std::nullopt;
  // Decoding turns four characters into at most three bytes, so a buffer as long as the input is
  // large enough; it is cut to the real length below.
  std::string bytes(part.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), part.data(), part.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != part.data() + part.size())
    return std::nullopt;
  bytes.resize(len);
  fw::Json v = fw::Json::parse(bytes, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// The result is a view into the argument, so it must not outlive the text behind it. Blank text
// gives an empty view.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

namespace {

// A TOML string at the start of `s` (basic "..." with escapes, or literal
// '...'); the rest of `s` after it is left in `s`.
std::optional<std::string> take_string(std::string_view& s) {
  // On failure `s` is left as it was; it only moves forward once the closing quote is found.
  if (s.empty() || (s[0] != '"' && s[0] != '\'')) return std::nullopt;
  char q = s[0];
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == q) {
      s.remove_prefix(i + 1);
      return out;
    }
    // Backslashes count only in double quotes; in a literal string they are ordinary characters.
    if (q == '"' && c == '\\' && i + 1 < s.size()) {
      char e = s[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        default: out += '\\'; out += e; break;
      }
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

// Takes strings only: one element of another kind, such as a number or a nested array, makes the
// whole array nothing. A trailing comma before the bracket is accepted.
std::optional<std::vector<std::string>> take_array(std::string_view s) {
  if (s.empty() || s[0] != '[') return std::nullopt;
  s.remove_prefix(1);
  std::vector<std::string> out;
  for (;;) {
    s = trim(s);
    while (!s.empty() && s[0] == '#') {  // a comment inside a multi-line array
      size_t nl = s.find('\n');
      s = trim(nl == std::string_view::npos ? std::string_view{} : s.substr(nl + 1));
    }
    if (s.empty()) return std::nullopt;
    if (s[0] == ']') return out;
    auto v = take_string(s);
    if (!v) return std::nullopt;
    out.push_back(*v);
    s = trim(s);
    if (!s.empty() && s[0] == ',') s.remove_prefix(1);
  }
}

std::string unquote_key(std::string_view k) {
  k = trim(k);
  // take_string eats from the view it is given, so it works on a copy and `k` stays whole for a
  // bare key.
  std::string_view t = k;
  if (auto s = take_string(t)) return *s;
  return std::string(k);
}

// "a.b" or a."b c" as one dotted name with quotes removed from each piece.
std::string table_name(std::string_view inner) {
  std::string out;
  while (!inner.empty()) {
    inner = trim(inner);
    std::string piece;
    if (!inner.empty() && (inner[0] == '"' || inner[0] == '\'')) {
      auto s = take_string(inner);
      if (!s) return out;
      piece = *s;
    } else {
      size_t dot = inner.find('.');
      piece = std::string(trim(inner.substr(0, dot)));
      // The dot stays at the front so that the step after the piece removes it the same way for
      // bare and quoted names: mcp_servers."my x" becomes "mcp_servers.my x".
      inner = dot == std::string_view::npos ? std::string_view{} : inner.substr(dot);
    }
    if (!out.empty()) out += '.';
    out += piece;
    inner = trim(inner);
    if (!inner.empty() && inner[0] == '.') inner.remove_prefix(1);
  }
  return out;
}

}  // namespace

TomlDoc parse_toml(std::string_view text) {
  TomlDoc doc;
  TomlTable* current = &doc.top;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view t = trim(line);
    if (t.empty() || t[0] == '#') {
      pos = next;
      continue;
    }
    if (t[0] == '[') {
      if (t.size() > 1 && t[1] == '[') {
        current = nullptr;  // arrays of tables are not read
      } else {
        size_t close = t.find(']');
        if (close == std::string_view::npos) {
          current = nullptr;
        } else {
          doc.tables.emplace_back(table_name(t.substr(1, close - 1)), TomlTable{});
          // Must be set again after each emplace_back, since growing the vector moves the tables
          // and leaves older pointers dangling.
          current = &doc.tables.back().second;
        }
      }
      pos = next;
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos || !current) {
      pos = next;
      continue;
    }
    std::string key = unquote_key(t.substr(0, eq));
    std::string_view value = trim(t.substr(eq + 1));
    if (!value.empty() && value[0] == '[') {
      // An array may run over several lines: read on to its closing bracket.
      std::string_view rest = text.substr(pos + (value.data() - line.data()));
      // Brackets inside quotes do not count, so ["a]b"] ends at its last bracket. The first
      // character is the opening bracket, which puts depth at 1 before a closing one can lower it.
      size_t depth = 0, end = std::string_view::npos;
      char quote = 0;
      for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (quote) {
          if (c == '\\' && quote == '"') ++i;
          else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']' && --depth == 0) {
          end = i;
          break;
        }
      }
      if (end != std::string_view::npos) {
        if (auto arr = take_array(rest.substr(0, end + 1))) current->arrays[key] = *arr;
        // Offset in the whole text just past the bracket. If the value starts at 4 and its bracket
        // is at 9 within `rest`, after is 14, and parsing goes on after the next newline, even
        // when take_array turned the array down.
        size_t after = rest.data() - text.data() + end + 1;
        size_t nl2 = text.find('\n', after);
        next = nl2 == std::string_view::npos ? text.size() : nl2 + 1;
      }
    } else if (auto s = take_string(value)) {
      current->strings[key] = *s;
    }
    pos = next;
  }
  return doc;
}

}  // namespace daemon_modes
