// What the push service answers to one send: a ticket that says whether the
// message was accepted, or that the token it went to is no longer
// registered.
#pragma once
#include <optional>
#include <string_view>

#include "framework/json.h"

namespace phone_push {

// The ticket in a reply body: the object under "data"; none when the body is
// not a JSON object with one.
std::optional<fw::Json> ticket_of_reply(std::string_view body);
// The ticket says the token is no longer registered ("details"/"error" is
// "DeviceNotRegistered").
bool ticket_says_unregistered(const fw::Json& ticket);
// The ticket says the message was accepted ("status" is "ok").
bool ticket_ok(const fw::Json& ticket);

}  // namespace phone_push
