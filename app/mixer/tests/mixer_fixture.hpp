#pragma once

// The mixer over the program's shell with fakes: a scripted sound control and simulated streams
// on a virtual clock.

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "app/mixer/mixer.hpp"
#include "app/mixer/pump.hpp"
#include "app/shell/tests/fixture.hpp"
#include "platform/fake/audio_control.hpp"
#include "platform/fake/audio_streams.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::app::testing {

inline std::function<float(uint64_t, uint16_t)> sine(double frequency, double rate, float level) {
  return [=](uint64_t frame, uint16_t) {
    return level * static_cast<float>(std::sin(2.0 * M_PI * frequency * frame / rate));
  };
}

// The level of one frequency in interleaved stereo at 48 kHz (left side), by Goertzel.
inline double level_at(const std::vector<float>& samples, double frequency) {
  double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / 48000.0);
  double s1 = 0, s2 = 0;
  std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    double s0 = samples[2 * i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames);
}

// Another sound system's streams, as they are; tests override what they change. Threads are
// never made real-time.
class ForwardingStreams : public platform::AudioStreams {
 public:
  explicit ForwardingStreams(platform::AudioStreams& inner) : inner_(inner) {}
  Result<platform::AudioFormat> endpoint_format(platform::AudioDirection direction,
                                                const std::string& id) override {
    return inner_.endpoint_format(direction, id);
  }
  Result<std::unique_ptr<platform::CaptureStream>> open_capture(
      platform::CaptureOptions options) override {
    return inner_.open_capture(std::move(options));
  }
  Result<std::unique_ptr<platform::RenderStream>> open_render(
      platform::RenderOptions options) override {
    return inner_.open_render(std::move(options));
  }
  platform::AudioClock now() override { return inner_.now(); }
  bool register_audio_thread() override { return false; }
  void revert_audio_thread() override {}
  bool serve_in_real_time() override { return false; }

 protected:
  platform::AudioStreams& inner_;
};

class MixerFixture : public ShellFixture {
 public:
  MixerFixture() {
    app.install_state(std::make_unique<AppState>(store.load_settings(), json::Value()));
  }
  ~MixerFixture() {
    std::lock_guard lock(host.thread_mutex);
    if (host.thread) {
      host.thread->stop->store(true);
      if (host.thread->thread.joinable()) host.thread->thread.join();
      host.thread.reset();
    }
  }

  // An output endpoint on both the control and the streams.
  void output(const std::string& id, const std::string& name) {
    control.add(platform::AudioDirection::Output, id, name);
    streams.add_endpoint({.id = id, .direction = platform::AudioDirection::Output});
  }
  void input(const std::string& id, const std::string& name) {
    control.add(platform::AudioDirection::Input, id, name);
    streams.add_endpoint({.id = id, .direction = platform::AudioDirection::Input});
  }
  void default_output(const std::string& id) {
    for (auto role : mixer::all_roles())
      control.set_default(platform::AudioDirection::Output, role, id);
    streams.set_default(platform::AudioDirection::Output, id);
  }
  void default_input(const std::string& id) {
    for (auto role : mixer::all_roles())
      control.set_default(platform::AudioDirection::Input, role, id);
    streams.set_default(platform::AudioDirection::Input, id);
  }
  // Waits in real time for the condition, at most 20 s.
  template <class F>
  bool eventually(F done) {
    return quenda::testing::eventually(done);
  }
  std::string host_state() {
    std::lock_guard lock(host.status_mutex);
    return host.status->state;
  }

  platform::fake::FakeAudioControl control;
  platform::fake::FakeAudioStreams streams;
  // The thread started by apply_mixer runs without a connection unless a test gives one.
  platform::AudioStreams* connection = nullptr;
  mixer::MixerStreams mixer_streams{
      [this] { return connection; },
      [](platform::AudioClock wait) { std::this_thread::sleep_for(wait); }, 9600};
  mixer::MixerHost host{app, control, mixer_streams};
};

}  // namespace quenda::app::testing
