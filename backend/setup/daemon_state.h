#pragma once

// The C library declares a function named daemon(), so the daemon module's
// namespace cannot carry that name; daemon_sv (supervisor) stands for it.
namespace daemon_sv {

// The background daemon's supervision state.
struct DaemonState {};

}  // namespace daemon_sv
