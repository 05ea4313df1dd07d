#pragma once

// The mixer over the program's shell with fakes: a scripted sound control and simulated streams
// on a virtual clock.

#include <chrono>
#include <thread>

#include "app/mixer/mixer.hpp"
#include "app/mixer/pump.hpp"
#include "app/shell/tests/fixture.hpp"
#include "platform/fake/audio_control.hpp"
#include "platform/fake/audio_streams.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::app::testing {

class MixerFixture : public ShellFixture {
 public:
  MixerFixture() {
    app.install_state(std::make_unique<AppState>(store.load_settings(), json::Value()));
    app.attach_mixer(&host);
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
