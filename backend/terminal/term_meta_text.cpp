/*
 * Parses JSON text into a DOM value while refusing repeated keys, and words a value's type for
 * error messages. The parser's events pass through a filter that forwards them to the library's
 * own DOM builder, so the filter adds only the key check and keeps the first error text for the
 * caller.
 */
#include "terminal/term_meta_text.h"

#include <vector>

namespace term_meta {

namespace {

// Builds the value like the standard DOM parser, refusing repeated keys.
class UniqueKeySax {
 public:
  // The false turns off exceptions in the DOM builder, so a syntax error comes back as a false
  // return.
  explicit UniqueKeySax(fw::Json& root) : dom_(root, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(fw::Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(fw::Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(fw::Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(fw::Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(size_t n) {
    // One list of seen keys per open object: in {"a":{"a":1}} the inner "a" is checked against a
    // new, empty list and passes.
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
  // Checked before `ok`: when key() stops the parse, sax_parse returns false without calling
  // parse_error, so error_ is empty and the message would lose the key's name.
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
