/*
 * Adapts the program's Voice Studio and mixer to the two port interfaces that the Audio page's
 * commands call, borrowing both rather than owning them.
 */
#pragma once

// The Audio page's ports over the program's Voice Studio and mixer.

#include "app/audio_ui/audio_ports.hpp"
#include "app/mixer/mixer.hpp"
#include "app/shell/app.hpp"
#include "app/voice/voice.hpp"

namespace quenda::app {

class ProgramStudio final : public StudioPort {
 public:
  explicit ProgramStudio(voice::VoiceStudio& studio) : studio_(studio) {}

  // Hands out the lock itself so that a caller can hold it over several calls. voice_configure
  // does so, and running() and monitoring() then take host.mutex inside it, which fixes the order
  // of the two locks.
  FifoMutex& operation_lock() override { return studio_.host.op_lock; }
  Result<json::Value> probe() override;
  Result<json::Value> set_enabled(bool enabled) override;
  Result<void> use_recording(const std::optional<std::string>& expected_mic_device) override;
  bool running() override;
  bool monitoring() override;
  Result<json::Value> call(std::string_view op, json::Object params) override;
  void announce_state() override;

 private:
  voice::VoiceStudio& studio_;
};

class ProgramMixer final : public MixerPort {
 public:
  ProgramMixer(App& app, mixer::MixerHost& host) : app_(app), host_(host) {}

  json::Value state() override;
  json::Value levels() override;
  Result<void> set_windows_volume(std::int64_t volume, bool muted) override;
  Result<void> install_cable() override;
  Result<void> install_studio_cable() override;

 private:
  // Only install_cable needs it.
  App& app_;
  mixer::MixerHost& host_;
};

}  // namespace quenda::app
