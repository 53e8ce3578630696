#pragma once

namespace phone_push {

// Serialises access to the push-token file.
struct PushState {};

}  // namespace phone_push
