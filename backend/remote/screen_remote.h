#pragma once

namespace screen_remote {

// Screen-sharing state: the capture back end and the session hub.
struct ScreenState {};

}  // namespace screen_remote
