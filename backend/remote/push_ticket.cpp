/*
 * Reads the push service's reply: ticket_of_reply takes the ticket out of the body, and the other
 * two test it, answering false for a member of an unexpected type instead of throwing.
 */
#include "remote/push_ticket.h"

namespace phone_push {

std::optional<fw::Json> ticket_of_reply(std::string_view body) {
  // With exceptions off, broken JSON comes back as a discarded value.
  fw::Json reply = fw::Json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return std::nullopt;
  return *data;
}

bool ticket_says_unregistered(const fw::Json& ticket) {
  static const fw::Json::json_pointer where("/details/error");
  if (!ticket.is_object() || !ticket.contains(where)) return false;
  const auto& error = ticket.at(where);
  return error.is_string() && error.get_ref<const std::string&>() == "DeviceNotRegistered";
}

bool ticket_ok(const fw::Json& ticket) {
  if (!ticket.is_object()) return false;
  auto status = ticket.find("status");
  return status != ticket.end() && status->is_string() && status->get_ref<const std::string&>() == "ok";
}

}  // namespace phone_push
