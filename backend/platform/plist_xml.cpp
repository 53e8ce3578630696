/*
 * Converts an XML property list to JSON by recursive descent over one cursor. parse opens the
 * plist element, reads a single value and requires that nothing but white space, comments and the
 * like follows its end tag. Reader::value picks the conversion from the tag name and calls itself
 * for the contents of dict and array, while open_tag, close_tag and text move the cursor. A
 * failure at any depth gives up the whole document, so no partial result is returned.
 */
#include "platform/plist_xml.h"

#include <cstdlib>
#include <string>

#include "framework/text.h"

namespace plist_xml {
namespace {

// The cursor only moves forward, and a call that fails may leave it part of the way through. A
// caller that wants to try something else must save and restore it.
struct Reader {
  std::string_view s;
  size_t i = 0;
  int depth = 0;

  bool starts(std::string_view p) const { return s.substr(i, p.size()) == p; }
  void skip_space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Skips white space, comments, processing instructions and the doctype.
  bool skip_misc() {
    // Loops because several such items can follow each other; one that is never closed fails the
    // read.
    while (true) {
      skip_space();
      const char* end = nullptr;
      if (starts("<!--")) end = "-->";
      else if (starts("<?")) end = "?>";
      else if (starts("<!DOCTYPE")) end = ">";
      else return true;
      size_t e = s.find(end, i);
      if (e == std::string_view::npos) return false;
      i = e + std::string_view(end).size();
    }
  }
  // Reads "<name ...>" or "<name/>"; sets `empty` for the latter.
  std::optional<std::string> open_tag(bool& empty) {
    // Text or an end tag at this place is no opening tag, so stray characters between elements are
    // refused.
    if (!skip_misc() || i >= s.size() || s[i] != '<' || starts("</")) return std::nullopt;
    size_t e = s.find('>', i);
    if (e == std::string_view::npos) return std::nullopt;
    std::string_view inner = s.substr(i + 1, e - i - 1);
    i = e + 1;
    empty = !inner.empty() && inner.back() == '/';
    if (empty) inner.remove_suffix(1);
    size_t n = inner.find_first_of(" \t\r\n");
    // Attributes are dropped: <plist version="1.0"> gives "plist", and <true/> gives "true" with
    // the empty flag set.
    return std::string(inner.substr(0, n));
  }
  bool close_tag(std::string_view name) {
    if (!skip_misc()) return false;
    std::string want = "</" + std::string(name);
    if (!starts(want)) return false;
    i += want.size();
    // White space may stand before the bracket. The test after it also refuses a longer name that
    // merely starts with the wanted one, such as </dictx> for dict.
    skip_space();
    if (i >= s.size() || s[i] != '>') return false;
    ++i;
    return true;
  }
  // Character data up to the next "<", entities decoded; CDATA sections kept as they are.
  std::optional<std::string> text(std::string_view name) {
    std::string out;
    while (i < s.size()) {
      if (starts("<![CDATA[")) {
        size_t e = s.find("]]>", i);
        if (e == std::string_view::npos) return std::nullopt;
        // The opening mark has nine characters, and the content after it is copied without
        // decoding entities.
        out.append(s.substr(i + 9, e - i - 9));
        i = e + 3;
        continue;
      }
      if (s[i] == '<') break;
      if (s[i] == '&') {
        size_t e = s.find(';', i);
        if (e == std::string_view::npos) return std::nullopt;
        std::string_view ent = s.substr(i + 1, e - i - 1);
        if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "amp") out += '&';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
          bool hex = ent[1] == 'x';
          // "&#x41;" gives the digits "41" in base 16 and so "A"; "&#65;" gives the same in base
          // 10.
          std::string digits(ent.substr(hex ? 2 : 1));
          char* endp = nullptr;
          unsigned long cp = std::strtoul(digits.c_str(), &endp, hex ? 16 : 10);
          // Refuses leftover characters after the number, values beyond the Unicode range and
          // surrogates, which have no valid UTF-8 form.
          if (digits.empty() || *endp || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
          text::append_utf8(out, static_cast<char32_t>(cp));
        } else {
          return std::nullopt;
        }
        i = e + 1;
        continue;
      }
      out += s[i++];
    }
    if (!close_tag(name)) return std::nullopt;
    return out;
  }

  std::optional<fw::Json> value() {
    // Bounds the recursion so that deeply nested input can't exhaust the stack. The early returns
    // below leave the count raised, which doesn't matter because they end the whole parse.
    if (++depth > 200) return std::nullopt;
    bool empty = false;
    auto tag = open_tag(empty);
    std::optional<fw::Json> out;
    if (!tag) {
    } else if (*tag == "dict") {
      fw::Json obj = fw::Json::object();
      if (!empty) {
        while (true) {
          // close_tag moves the cursor even when it fails, so it is put back before the same place
          // is read as a key.
          size_t save = i;
          if (close_tag("dict")) break;
          i = save;
          bool ke = false;
          auto k = open_tag(ke);
          // Entries must alternate between key and value; a value without a key before it fails
          // the dict.
          if (!k || *k != "key") return std::nullopt;
          std::string key;
          if (!ke) {
            auto t = text("key");
            if (!t) return std::nullopt;
            key = *t;
          }
          auto v = value();
          if (!v) return std::nullopt;
          obj[key] = std::move(*v);
        }
      }
      out = std::move(obj);
    } else if (*tag == "array") {
      fw::Json arr = fw::Json::array();
      if (!empty) {
        while (true) {
          size_t save = i;
          if (close_tag("array")) break;
          i = save;
          auto v = value();
          // An element without a JSON form fails the whole array instead of being skipped, which
          // would shift the later positions.
          if (!v) return std::nullopt;
          arr.push_back(std::move(*v));
        }
      }
      out = std::move(arr);
    } else if (*tag == "true" || *tag == "false") {
      // Accepts <true/> as well as <true></true>; content between the tags is refused.
      if (empty || close_tag(*tag)) out = fw::Json(*tag == "true");
    } else if (*tag == "string") {
      auto t = empty ? std::optional<std::string>("") : text("string");
      if (t) out = fw::Json(*t);
    } else if (*tag == "integer" || *tag == "real") {
      // A number needs content: an empty element, or one holding only white space, leaves the
      // result unset, unlike an empty string element.
      auto t = empty ? std::nullopt : text(*tag);
      if (t) {
        std::string v = *t;
        size_t a = v.find_first_not_of(" \t\r\n"), b = v.find_last_not_of(" \t\r\n");
        v = a == std::string::npos ? "" : v.substr(a, b - a + 1);
        char* endp = nullptr;
        if (!v.empty()) {
          if (*tag == "integer") {
            // The sign picks the type: negative numbers are stored as signed, others as unsigned,
            // so that values above the signed 64-bit maximum keep their value.
            bool neg = v[0] == '-';
            if (neg) {
              long long n = std::strtoll(v.c_str(), &endp, 10);
              // Characters left after the number, as in "12a", leave the result unset.
              if (!*endp) out = fw::Json(n);
            } else {
              unsigned long long n = std::strtoull(v.c_str(), &endp, 10);
              if (!*endp) out = fw::Json(n);
            }
          } else {
            double d = std::strtod(v.c_str(), &endp);
            if (!*endp) out = fw::Json(d);
          }
        }
      }
    }
    // date, data and unknown tags have no JSON form.
    --depth;
    return out;
  }
};

}  // namespace

std::optional<fw::Json> parse(std::string_view text) {
  // Binary property lists start with these letters and are not handled here.
  if (text.substr(0, 6) == "bplist") return std::nullopt;
  Reader r{text};
  bool empty = false;
  auto root = r.open_tag(empty);
  if (!root || *root != "plist" || empty) return std::nullopt;
  auto v = r.value();
  // The cursor must end exactly at the end of the text, so a second value or trailing text makes
  // the document invalid.
  if (!v || !r.close_tag("plist") || !r.skip_misc() || r.i != text.size()) return std::nullopt;
  return v;
}

}  // namespace plist_xml
