/*
 * Parses the spend cache with nlohmann's SAX interface, filling a Cache while the text is being
 * read. Each opened object or list pushes a Frame whose context says which record the next values
 * belong to, and closing it pops the frame after checking that the required members were seen.
 * Values land in the last element of the current provider's lists, so provider_ and the stack must
 * stay in step. A callback that answers false stops the parse, and parse_cache then returns
 * nothing, so callers do not see a half-filled cache.
 */
#include "apikeys/cache_reader.h"

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "framework/json.h"

namespace api_cost {
namespace {

// Where the reader stands: a record (with the members seen so far), one of
// the lists or the days map, or a value of an unknown member being skipped.
enum class Ctx { Root, Provider, Scopes, Scope, Days, Models, Model, Keys, Key, Skip };

struct Frame {
  Ctx ctx;
  std::string key;              // the member whose value comes next (records)
  std::set<std::string> seen;   // members of this record so far
  int depth = 0;                // nesting inside a skipped value
};

struct Null {};
using Scalar = std::variant<Null, bool, uint64_t, int64_t, double, std::string>;

bool is_null(const Scalar& v) { return std::holds_alternative<Null>(v); }
std::optional<uint64_t> as_u64(const Scalar& v) {
  if (auto* u = std::get_if<uint64_t>(&v)) return *u;
  if (auto* i = std::get_if<int64_t>(&v); i && *i >= 0) return static_cast<uint64_t>(*i);
  return std::nullopt;
}
std::optional<double> as_f64(const Scalar& v) {
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

// The parser calls these methods in document order. The object writes into the caller's Cache by
// reference, so that Cache must outlive it, and its contents mean nothing once a callback has
// answered false.
class CacheSax {
 public:
  explicit CacheSax(Cache& out) : out_(out) {}

  bool null() { return scalar(Null{}); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(int64_t v) { return scalar(v); }
  bool number_unsigned(uint64_t v) { return scalar(v); }
  bool number_float(double v, const std::string&) { return scalar(v); }
  bool string(std::string& v) { return scalar(std::move(v)); }
  bool binary(std::vector<uint8_t>&) { return false; }

  bool start_object(std::size_t) {
    // An empty stack means the outermost value, which becomes the root record; start_array and
    // scalar refuse that position.
    if (stack_.empty()) return push(Ctx::Root);
    Frame& f = stack_.back();
    switch (f.ctx) {
      case Ctx::Skip: ++f.depth; return true;
      case Ctx::Root:
        if (f.key == "anthropic" || f.key == "openai") {
          // Set before the Provider frame is pushed, because the frames nested below it write
          // through this pointer.
          provider_ = f.key == "anthropic" ? &out_.anthropic : &out_.openai;
          return push(Ctx::Provider);
        }
        break;
      case Ctx::Scope:
        if (f.key == "days") return push(Ctx::Days);
        break;
      case Ctx::Scopes:
        // The element is added on opening, so scopes.back() is the scope being read until its
        // object closes. Models and keys work the same way one level down.
        provider_->scopes.emplace_back();
        return push(Ctx::Scope);
      case Ctx::Models:
        provider_->scopes.back().models.emplace_back();
        return push(Ctx::Model);
      case Ctx::Keys:
        provider_->scopes.back().keys.emplace_back();
        return push(Ctx::Key);
      default: break;
    }
    // A known member with the wrong shape ends up here and fails the parse, for example "days"
    // given as a list or "name" given as an object. An unknown one is skipped with everything
    // inside it.
    return unknown_member(f) ? push(Ctx::Skip) : false;
  }

  bool start_array(std::size_t) {
    if (stack_.empty()) return false;
    Frame& f = stack_.back();
    if (f.ctx == Ctx::Skip) {
      ++f.depth;
      return true;
    }
    if (f.ctx == Ctx::Provider && f.key == "scopes") return push(Ctx::Scopes);
    if (f.ctx == Ctx::Scope && f.key == "models") return push(Ctx::Models);
    if (f.ctx == Ctx::Scope && f.key == "keys") return push(Ctx::Keys);
    return unknown_member(f) ? push(Ctx::Skip) : false;
  }

  bool key(std::string& k) {
    Frame& f = stack_.back();
    if (f.ctx == Ctx::Skip) return true;
    // A day map is exempt from the repeat check, since a repeated day is allowed and overwrites
    // the earlier amount.
    if (f.ctx != Ctx::Days && !f.seen.insert(k).second) return false;  // a member repeated in a record
    f.key = std::move(k);
    return true;
  }

  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool push(Ctx c) {
    stack_.push_back(Frame{c, {}, {}, 0});
    return true;
  }

  // Whether the member being read is one this reader does not know, so its
  // value (of any shape) is skipped.
  static bool unknown_member(const Frame& f) {
    static const std::set<std::string> root = {"fetchedAt", "anthropic", "openai"};
    static const std::set<std::string> provider = {"connected", "failed", "error", "lastSuccess", "scopes"};
    static const std::set<std::string> scope = {"id", "name", "days", "models", "keys"};
    static const std::set<std::string> model = {"model", "usd", "tokens"};
    static const std::set<std::string> key = {"id", "alias", "status", "lastUsed"};
    switch (f.ctx) {
      case Ctx::Root: return !root.count(f.key);
      case Ctx::Provider: return !provider.count(f.key);
      case Ctx::Scope: return !scope.count(f.key);
      case Ctx::Model: return !model.count(f.key);
      case Ctx::Key: return !key.count(f.key);
      default: return false;  // list elements and day amounts have fixed types
    }
  }

  // Closes whichever object or list is innermost. Inside a skipped value, depth tells nested
  // closings from the outer one: for an unknown member {"a":[1]}, the object pushes Skip at depth
  // 0, the list raises depth to 1, its end lowers it to 0, and the object's end pops the frame.
  bool end() {
    Frame& f = stack_.back();
    if (f.ctx == Ctx::Skip && f.depth > 0) {
      --f.depth;
      return true;
    }
    auto has = [&](std::initializer_list<const char*> names) {
      for (const char* n : names)
        if (!f.seen.count(n)) return false;
      return true;
    };
    bool complete = true;
    switch (f.ctx) {
      // Members left out of these lists may be absent: fetchedAt, error, lastSuccess, tokens,
      // status and lastUsed then keep the record's initial value.
      case Ctx::Root: complete = has({"anthropic", "openai"}); break;
      case Ctx::Provider: complete = has({"connected", "failed", "scopes"}); break;
      case Ctx::Scope: complete = has({"id", "name", "days", "models", "keys"}); break;
      case Ctx::Model: complete = has({"model", "usd"}); break;
      case Ctx::Key: complete = has({"id", "alias"}); break;
      default: break;
    }
    // The pop destroys the frame that f refers to, so completeness has to be worked out before it.
    stack_.pop_back();
    return complete;
  }

  bool scalar(Scalar v) {
    if (stack_.empty()) return false;  // the file must be an object
    Frame& f = stack_.back();
    if (f.ctx == Ctx::Skip) return true;
    // Checked ahead of the type rules, so an unknown member may hold a scalar of any type.
    if (unknown_member(f)) return true;
    auto text = [&](std::string& to) {
      if (auto* s = std::get_if<std::string>(&v)) {
        to = std::move(*s);
        return true;
      }
      return false;
    };
    // A null leaves the field unset and still counts as success; a value of another type that is
    // not text fails the parse.
    auto optional_text = [&](std::optional<std::string>& to) {
      if (is_null(v)) return true;
      std::string s;
      if (!text(s)) return false;
      to = std::move(s);
      return true;
    };
    auto optional_u64 = [&](std::optional<uint64_t>& to) {
      if (is_null(v)) return true;
      // A number that does not fit, such as -1 or 2.5, leaves the field empty, and the empty field
      // is what signals the failure.
      to = as_u64(v);
      return to.has_value();
    };
    auto flag = [&](bool& to) {
      if (auto* b = std::get_if<bool>(&v)) {
        to = *b;
        return true;
      }
      return false;
    };
    switch (f.ctx) {
      case Ctx::Root:
        if (f.key == "fetchedAt") return optional_u64(out_.fetchedAt);
        return false;  // a provider must be an object
      case Ctx::Provider:
        if (f.key == "connected") return flag(provider_->connected);
        if (f.key == "failed") return flag(provider_->failed);
        if (f.key == "error") return optional_text(provider_->error);
        if (f.key == "lastSuccess") return optional_u64(provider_->lastSuccess);
        return false;
      case Ctx::Scope: {
        Scope& s = provider_->scopes.back();
        if (f.key == "id") return text(s.id);
        if (f.key == "name") return text(s.name);
        return false;
      }
      case Ctx::Days: {
        // Whole numbers are accepted as amounts too, but null or text as a day's amount fails the
        // whole cache.
        auto usd = as_f64(v);
        if (!usd) return false;
        // The file lists a scope's days in order: each new day goes at the
        // end without a search; a day out of order (or repeated) is placed
        // the ordinary way.
        auto& days = provider_->scopes.back().days;
        // Keys compare as text, which for "YYYY-MM-DD" is also date order: after "2024-01-31",
        // "2024-02-01" is appended, while "2024-01-15" takes the other branch. Moving f.key out is
        // fine because key() assigns it again before the next amount.
        if (days.empty() || days.rbegin()->first < f.key)
          days.emplace_hint(days.end(), std::move(f.key), *usd);
        else
          days.insert_or_assign(f.key, *usd);
        return true;
      }
      case Ctx::Model: {
        ModelRow& m = provider_->scopes.back().models.back();
        if (f.key == "model") return text(m.model);
        if (f.key == "usd") {
          auto usd = as_f64(v);
          if (usd) m.usd = *usd;
          return usd.has_value();
        }
        return optional_u64(m.tokens);
      }
      case Ctx::Key: {
        KeyInfo& k = provider_->scopes.back().keys.back();
        if (f.key == "id") return text(k.id);
        if (f.key == "alias") return text(k.alias);
        if (f.key == "status") return optional_text(k.status);
        return optional_u64(k.lastUsed);
      }
      default: return false;  // a list element must be an object
    }
  }

  Cache& out_;
  ProviderCache* provider_ = nullptr;
  std::vector<Frame> stack_;
};

}  // namespace

std::optional<Cache> parse_cache(std::string_view text) {
  Cache c;
  CacheSax sax(c);
  bool ok = false;
  try {
    // The final true asks for strict parsing, which makes anything but white space after the
    // object a failure. Syntax errors arrive through parse_error, which answers false, so they
    // come back as a false result.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return c;
}

}  // namespace api_cost
