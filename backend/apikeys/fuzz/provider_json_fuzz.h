// One fuzz input for what the providers and the push service answer, and
// for the files and dates read beside them, shared by the libFuzzer target
// and the corpus test of the normal build. The first byte picks the reader:
// 0 the spend cache, 1 the key service map, 2 the keychain listing, 3 the
// key checks' JSON answers, 4 the STS answer and the checks' dates, 5 a push
// ticket, 6 a certificate's end date; 7 and 8 are the two providers' spend
// pages, which only the libFuzzer target reads (it answers the fetch's
// requests itself). Returns "" when every property held, otherwise what
// broke.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apikeys/cache_reader.h"
#include "apikeys/key_checks.h"
#include "apikeys/key_inventory.h"
#include "apikeys/spend_files.h"
#include "framework/civil_date.h"
#include "framework/text.h"
#include "monitor/health.h"
#include "remote/push_ticket.h"

namespace provider_fuzz {

inline constexpr uint64_t kNow = 1'780'000'000;  // a fixed clock for the checks

inline std::string check_outcome(const api_cost::ApiResult<api_keys::Outcome>& r) {
  if (!r) return "";
  const auto& o = *r;
  if (o.state != "ok" && o.state != "warn" && o.state != "error" && o.state != "unknown") return "unknown state " + o.state;
  if (o.detail.empty()) return "an outcome without a detail";
  if (o.remaining) {
    const auto& m = *o.remaining;
    if (!std::isfinite(m.used) || !std::isfinite(m.limit) || !std::isfinite(m.leftPct)) return "a quota that is not finite";
    if (m.leftPct < 0 || m.leftPct > 100) return "a quota left outside 0 to 100 percent";
  }
  if (o.balance && !std::isfinite(o.balance->amount)) return "a balance that is not finite";
  return "";
}

// The date's own text written again reads as the same time.
inline std::string check_rfc3339(std::string_view text) {
  auto t = api_keys::parse_rfc3339(text);
  if (!t) return "";
  const std::string amz = api_keys::amz_datetime(*t);  // YYYYMMDDThhmmssZ (the year may be longer)
  const size_t y = amz.size() - 12;
  const std::string again = amz.substr(0, y) + "-" + amz.substr(y, 2) + "-" + amz.substr(y + 2, 2) + "T" +
                            amz.substr(y + 5, 2) + ":" + amz.substr(y + 7, 2) + ":" + amz.substr(y + 9, 2) + "Z";
  if (api_keys::parse_rfc3339(again) != t) return "a date does not read back from its text: " + again;
  return "";
}

inline std::string check_enddate(std::string_view text) {
  auto t = monitor::parse_openssl_enddate(text);
  if (!t) return "";
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t day = (*t >= 0 ? *t : *t - 86'399) / 86'400, secs = *t - day * 86'400;
  const fw::CivilDate c = fw::civil_from_days(day);
  if (fw::days_from_civil(c.year, c.month, c.day) != day) return "a day does not survive the calendar";
  const std::string line = "notAfter=" + std::string(kMonths[c.month - 1]) + " " + std::to_string(c.day) + " " +
                           std::to_string(secs / 3600) + ":" + std::to_string(secs / 60 % 60) + ":" +
                           std::to_string(secs % 60) + " " + std::to_string(c.year) + " GMT";
  if (monitor::parse_openssl_enddate(line) != t) return "an end date does not read back from its text: " + line;
  if (monitor::fmt_date(*t).size() < 10) return "an end date without a whole day";
  return "";
}

// What a fetch assembled: no figure that is not finite, every scope named.
inline std::string check_scopes(const std::vector<api_cost::Scope>& scopes) {
  for (const auto& s : scopes) {
    if (s.id.empty() || s.name.empty()) return "a scope without an id or a name";
    for (const auto& [day, usd] : s.days)
      if (!std::isfinite(usd) || day.size() < 10) return "a day figure that is not finite, or a bad day";
    for (const auto& m : s.models)
      if (!std::isfinite(m.usd) || m.model.empty()) return "a model figure that is not finite, or no model name";
  }
  return "";
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: {
      auto cache = api_cost::parse_cache(text);
      if (!cache) return "";
      // The reader keeps no document, so it is held to what a JSON parser
      // makes of the same text, written again without its spacing and
      // escapes.
      const fw::Json doc = fw::Json::parse(text, nullptr, false);
      if (doc.is_discarded()) return "a cache that is not JSON was read";
      auto again = api_cost::parse_cache(doc.dump());
      if (!again) return "a cache reads otherwise once written again";
      if (!(*again == *cache)) return "a cache changes when written again";
      for (const auto* p : {&cache->anthropic, &cache->openai})
        if (auto broke = check_scopes(p->scopes); !broke.empty()) return "cache: " + broke;
      return "";
    }
    case 1: {
      auto map = api_keys::parse_map(text);
      if (!map) return "";
      if (fw::Json::parse(text, nullptr, false).is_discarded()) return "a service map that is not JSON was read";
      if (map->size() > api_keys::kMaxMapEntries) return "a service map over its entries";
      return "";
    }
    case 2: {
      const auto names = api_keys::names_from_dump::parse(text);
      for (size_t i = 0; i < names.size(); ++i) {
        const auto& k = names[i];
        if (!api_keys::is_key_name(k.service) || (!k.account.empty() && !api_keys::is_key_name(k.account)))
          return "a listed key with a bad name";
        if (api_keys::provider_of(k.service, k.account) != k.provider) return "a listed key with another provider";
        if (i > 0 && !api_keys::key_order_cmp(names[i - 1], k)) return "listed keys out of order or repeated";
      }
      return "";
    }
    case 3: {
      const fw::Json v = fw::Json::parse(text, nullptr, false);
      if (v.is_discarded()) return "";
      for (const auto& r : {api_keys::parse_eleven(v), api_keys::parse_meshy(v),
                            api_keys::parse_cloudflare_verify(v, "key_ok", kNow)})
        if (auto broke = check_outcome(r); !broke.empty()) return broke;
      if (auto name = api_keys::json_name(v); name && ::text::decode_lossy(*name).size() > 60)
        return "a name over 60 characters";
      return "";
    }
    case 4: {
      if (auto who = api_keys::parse_sts(text))
        if (auto label = api_keys::aws_owner_label(who->account, who->arn); label && !::text::is_utf8(*label))
          return "an owner label that is not UTF-8";
      return check_rfc3339(text);
    }
    case 5: {
      auto ticket = phone_push::ticket_of_reply(text);
      if (!ticket) return "";
      if (!ticket->is_object()) return "a ticket that is not an object";
      (void)phone_push::ticket_says_unregistered(*ticket);
      if (phone_push::ticket_ok(*ticket) && ticket->value("status", fw::Json()) != "ok") return "a ticket read as accepted";
      return "";
    }
    case 6:
      return check_enddate(text);
    default:
      return "";
  }
}

}  // namespace provider_fuzz
