#pragma once

namespace remote {

// The phone-remote identity and paired devices.
struct RemoteState {};

}  // namespace remote
