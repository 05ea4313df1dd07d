#pragma once

// Instant Replay on and off: starting the engine with its configuration, stopping it, switching
// the replay buffer, applying changed settings live or by a restart, and recovering from engine
// exits and faults with growing delays. Every operation blocks its task until it is done.

#include <chrono>
#include <cstdint>
#include <string>

#include "app/replay/capture_app.hpp"
#include "app/settings/settings.hpp"
#include "common/error.hpp"

namespace quenda::app {

// Starts the engine unless one is held (waiting for a start already under way).
Result<void> start_capture(CaptureApp& app);
// Stops and releases the engine, files a recording the stop reveals, and shows "disabled".
void stop_capture(CaptureApp& app);
// Stores `replayEnabled` first, then brings the engine in line with it.
Result<void> apply_replay_enabled(CaptureApp& app, bool enabled);
// Flips Instant Replay with a toast; failures show in the replay state only.
void toggle_replay(CaptureApp& app);

// How a settings change reached capture.
namespace reconfigure_outcomes {
inline constexpr std::string_view disabled = "disabled";
inline constexpr std::string_view started = "started";
inline constexpr std::string_view unchanged = "unchanged";
inline constexpr std::string_view live = "live";
inline constexpr std::string_view restarted = "restarted";
}  // namespace reconfigure_outcomes

Result<std::string> replay_reconfigure(CaptureApp& app, const records::Settings& before,
                                       const records::Settings& after);

// One recovery attempt for the engine of that generation.
void capture_recover(CaptureApp& app, std::uint64_t generation, std::string reason);

// The wait before recovery attempt `attempts` (counted from 1): 3, 5, 10, then 30 s.
std::chrono::seconds recovery_delay(std::uint32_t attempts);

// "45 sec" up to 59 seconds, then minutes and two-digit seconds: "1:30", "10:05".
std::string format_buffer_length(std::uint64_t seconds);

}  // namespace quenda::app
