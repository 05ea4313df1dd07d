/*
 * Puts the Audio page's port interfaces in front of the program's Voice Studio and mixer by
 * forwarding to the voice and mixer functions. Whether the studio runs or monitors is answered
 * here instead, from the host's active configuration under the host's mutex.
 */
#include "app/adapters/audio_ports.hpp"

#include <mutex>

namespace quenda::app {

Result<json::Value> ProgramStudio::probe() {
  return voice::voice_probe(studio_);
}

Result<json::Value> ProgramStudio::set_enabled(bool enabled) {
  return voice::set_voice_enabled(studio_, enabled);
}

Result<void> ProgramStudio::use_recording(const std::optional<std::string>& expected_mic_device) {
  return voice::voice_use_recording(studio_, expected_mic_device);
}

bool ProgramStudio::running() {
  std::lock_guard lock(studio_.host.mutex);
  return studio_.host.active_config.has_value();
}

// Both reads share one lock, so the configuration cannot vanish between the test for it and the
// look at its monitor flag.
bool ProgramStudio::monitoring() {
  std::lock_guard lock(studio_.host.mutex);
  return studio_.host.active_config && studio_.host.active_config->monitor;
}

Result<json::Value> ProgramStudio::call(std::string_view op, json::Object params) {
  return voice::voice_call(studio_, op, std::move(params));
}

void ProgramStudio::announce_state() {
  voice::emit_voice_state(studio_);
}

json::Value ProgramMixer::state() {
  return mixer::mixer_state_json(host_);
}

json::Value ProgramMixer::levels() {
  return mixer::audio_levels(host_);
}

Result<void> ProgramMixer::set_windows_volume(std::int64_t volume, bool muted) {
  return mixer::set_windows_volume(host_, volume, muted);
}

Result<void> ProgramMixer::install_cable() {
  return mixer::audio_install_cable(app_, host_.control);
}

// Goes through the mixer host's control, so it works without a Voice Studio object.
Result<void> ProgramMixer::install_studio_cable() {
  return voice::voice_install(host_.control);
}

}  // namespace quenda::app
