#pragma once

#include "platform/audio_devices.hpp"

namespace quenda::platform::fake {

// Endpoints and sessions a test writes; `fail` answers as an unreachable sound system.
class FakeAudioDevices final : public AudioDevices {
 public:
  AudioEndpointList outputs;
  AudioEndpointList inputs;
  std::vector<AudioSession> streams;
  bool fail = false;

  AudioEndpointList endpoints(AudioDirection direction) override {
    if (fail)
      return {{}, {}, "Could not list the audio devices: the sound server cannot be reached"};
    return direction == AudioDirection::Output ? outputs : inputs;
  }

  std::vector<AudioSession> sessions() override {
    if (fail) return {};
    return streams;
  }

  std::string default_output() override { return fail ? std::string() : outputs.default_id; }
};

}  // namespace quenda::platform::fake
