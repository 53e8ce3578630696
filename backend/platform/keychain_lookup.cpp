#include "platform/keychain_lookup.h"

#include <fmt/format.h>

#ifndef ZK_KEYCHAIN_ACCOUNT
#define ZK_KEYCHAIN_ACCOUNT "zebworks"
#endif

namespace keychain_lookup {

const char* const kAccount = ZK_KEYCHAIN_ACCOUNT;

namespace kc = platform::keychain;
namespace {

Output one_lookup(const kc::Query& query, std::chrono::milliseconds deadline) {
  kc::Lookup r = kc::find_generic_password(query, deadline);
  Output out;
  std::string who = query.account ? fmt::format("service \"{}\", account \"{}\"", query.service, *query.account)
                                  : fmt::format("service \"{}\"", query.service);
  switch (r.status) {
    case kc::Lookup::Status::Found:
      out.status = 0;
      out.output = std::move(r.secret);
      break;
    case kc::Lookup::Status::NotFound:
      out.status = kNotFoundStatus;
      out.message = fmt::format("The specified item could not be found in the keyring ({}).", who);
      break;
    case kc::Lookup::Status::Failed:
      out.status = kFailedStatus;
      out.message = fmt::format("The keyring could not be read ({}): {}", who, r.message);
      break;
    case kc::Lookup::Status::TimedOut:
      out.status = kTimedOutStatus;
      out.message = fmt::format("The keyring did not answer ({}): {}", who, r.message);
      break;
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::string> Output::password() const {
  if (!found()) return std::nullopt;
  size_t b = 0, e = output.size();
  while (b < e && is_space(output[b])) ++b;
  while (e > b && is_space(output[e - 1])) --e;
  return output.substr(b, e - b);
}

Output find_password(std::string_view service, std::chrono::milliseconds deadline) {
  Output first = one_lookup({std::string(service), std::string(kAccount)}, deadline);
  if (first.found()) return first;
  return one_lookup({std::string(service), std::nullopt}, deadline);
}

}  // namespace keychain_lookup
