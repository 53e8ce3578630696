// The number on the application's launcher entry (agents waiting for the
// user): the count is kept here and shown through the desktop's Badge service
// (window urgency and the launcher entry on the session bus).
#pragma once
#include <cstdint>
#include <optional>

#include "framework/app.h"
#include "framework/result.h"

namespace badge {

inline constexpr uint32_t kMaxShown = 99;

// What is shown for `count`: nothing for 0, else at most 99.
std::optional<uint32_t> shown(uint32_t count);

// Shows `count` when the main window exists; does nothing without one.
fw::Status set(fw::App& app, uint32_t count);

// The number shown now (none: no badge).
std::optional<uint32_t> current();

// set_dock_badge.
void register_commands();

}  // namespace badge
