// The mixer's face towards the program: its state object, levels, the default output's volume,
// where clip-by-voice replies play, and its place in the program.
#include <cmath>

#include "app/mixer/mixer.hpp"
#include "app/mixer/pump.hpp"
#include "app/shell/app.hpp"
#include "app/shell/state/refresher.hpp"
#include "common/json/record.hpp"

namespace quenda::app::mixer {
namespace {

using platform::AudioDirection;

// JSON has no notation for NaN or infinity, so a peak that is not finite becomes null rather than
// a number.
json::Value peak_value(float peak) {
  return std::isfinite(peak) ? json::Value(peak) : json::Value();
}

// Returns a copy so that the callers build their JSON after `status_mutex` is released, from
// figures that belong together.
MixerStatus status_copy(MixerHost& host) {
  std::lock_guard lock(host.status_mutex);
  return *host.status;
}

}  // namespace

MixerHost::MixerHost(App& app, platform::AudioControl& control, MixerStreams& streams)
    : app(app), control(control), streams(streams) {}

// The stop flag has to be set before the join, or the join would wait for a loop that has no
// reason to end. `thread_mutex` stays held during the join, so the mixer thread must not wait for
// that mutex.
MixerHost::~MixerHost() {
  std::lock_guard lock(thread_mutex);
  if (thread) {
    thread->stop->store(true);
    if (thread->thread.joinable()) thread->thread.join();
  }
}

// Status, cable and volume are read one after another under separate locks or none, so they can be
// moments apart.
json::Value mixer_state_json(MixerHost& host) {
  MixerStatus status = status_copy(host);
  std::optional<records::CableInfo> cable;
  {
    std::lock_guard lock(host.cable_mutex);
    cable = host.cable;
  }
  // These values stand when there is no default output or its volume cannot be read.
  std::int64_t windows_volume = 100;
  bool windows_muted = false;
  std::optional<std::string> current = default_render_id(host.control);
  if (current) {
    if (auto volume = host.control.volume(AudioDirection::Output, *current)) {
      // Rounded, not truncated: 0.29 held as a float gives just under 29 after the multiplication,
      // which a plain cast would turn into 28.
      windows_volume = std::max<std::int64_t>(0, std::lround(volume->scalar * 100.0));
      windows_muted = volume->muted;
    }
  }
  json::Array outputs;
  for (const OutputStatus& output : status.outputs) {
    outputs.push_back(json::Object{{"id", json::Value(output.id)},
                                   {"state", json::Value(output.state)},
                                   {"peak", peak_value(output.peak)}});
  }
  // `defaultId` prefers the id in the status and falls back to the current default output, then to
  // an empty string. The volume and mute figures come from the current default either way.
  return json::Object{{"state", json::Value(status.state)},
                      {"message", json::Value(status.message)},
                      {"cable", cable ? record::to_value(*cable) : json::Value()},
                      {"cableActive", json::Value(status.cable_active)},
                      {"defaultId", json::Value(!status.default_id.empty() ? status.default_id
                                                                           : current.value_or(""))},
                      {"windowsVolume", json::Value(windows_volume)},
                      {"windowsMuted", json::Value(windows_muted)},
                      {"pcPeak", peak_value(status.pc_peak)},
                      {"mePeak", peak_value(status.me_peak)},
                      {"outputs", json::Value(std::move(outputs))}};
}

json::Value audio_levels(MixerHost& host) {
  MixerStatus status = status_copy(host);
  json::Array outputs;
  for (const OutputStatus& output : status.outputs)
    outputs.push_back(
        json::Object{{"id", json::Value(output.id)}, {"peak", peak_value(output.peak)}});
  return json::Object{{"pcPeak", peak_value(status.pc_peak)},
                      {"mePeak", peak_value(status.me_peak)},
                      {"outputs", json::Value(std::move(outputs))}};
}

// The volume is clamped first, so 150 is set as 1.0. A failed volume change returns before the
// mute is touched; a failed mute leaves the new volume in place.
Result<void> set_windows_volume(MixerHost& host, std::int64_t volume, bool muted) {
  auto current = default_render_id(host.control);
  if (!current || current->empty()) return Error("No output device");
  float scalar = static_cast<float>(std::clamp<std::int64_t>(volume, 0, 100)) / 100.0f;
  if (auto set = host.control.set_volume(AudioDirection::Output, *current, scalar); !set)
    return set;
  return host.control.set_muted(AudioDirection::Output, *current, muted);
}

// Takes `shared_mutex` first and `status_mutex` inside it; code that needs both must keep this
// order to avoid a deadlock.
std::vector<ReplyTarget> reply_targets(MixerHost& host) {
  std::lock_guard lock(host.shared_mutex);
  const records::MixerConfig& config = host.shared->config;
  bool cable_active;
  {
    std::lock_guard status(host.status_mutex);
    cable_active = host.status->cable_active;
  }
  auto plays = [](const records::Channel& channel) {
    return !channel.id.empty() && !channel.muted && (channel.pc || channel.me);
  };
  std::vector<ReplyTarget> targets;
  // With the cable active, a Speakers channel that cannot play adds nothing: there is no fallback
  // to the default output, which is tried only in the other branch.
  if (config.enabled && cable_active) {
    if (plays(config.speakers))
      targets.push_back({config.speakers.id, static_cast<float>(config.speakers.volume) / 100.0f});
  } else if (auto current = default_render_id(host.control)) {
    targets.push_back({*current, 1.0f});
  }
  if (config.enabled) {
    for (const records::Channel& device : config.devices)
      if (plays(device)) targets.push_back({device.id, static_cast<float>(device.volume) / 100.0f});
  }
  return targets;
}

// The shutdown step captures the bare pointer, so the host has to stay alive until that step has
// run.
MixerHost& install_mixer(App& app, platform::AudioControl& control, MixerStreams& streams) {
  auto* host = new MixerHost(app, control, streams);
  app.set_shutdown_step(ShutdownStep::mixer, [host] { stop_mixer(*host); });
  return *host;
}

}  // namespace quenda::app::mixer
