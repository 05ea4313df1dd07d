// The worker program on the simulated sound system, for protocol tests that need devices the
// real one cannot script: a microphone, the cable, and headphones that take 500 ms to open. The
// virtual clock follows the real one.

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/fake/audio_devices.hpp"
#include "platform/fake/audio_streams.hpp"
#include "voice/worker/worker.hpp"

namespace {

using namespace std::chrono_literals;
using quenda::platform::AudioDirection;
using quenda::platform::SampleFormat;

quenda::platform::fake::FakeAudioDevices devices;
quenda::platform::fake::FakeAudioStreams streams;

void script_devices() {
  devices.inputs = {{{"mic", "Mic"}, {"mic2", "Second mic"}}, "mic"};
  devices.outputs = {{{"vcable", "CABLE Input (VB-Audio Virtual Cable)"}, {"hp", "Headphones"}},
                     "hp"};
  streams.add_endpoint({.id = "mic", .format = {SampleFormat::F32, 48000, 1}});
  streams.add_endpoint({.id = "mic2", .format = {SampleFormat::I16, 44100, 2}});
  streams.add_endpoint({.id = "vcable",
                        .direction = AudioDirection::Output,
                        .format = {SampleFormat::I16, 48000, 2}});
  streams.add_endpoint({.id = "hp",
                        .direction = AudioDirection::Output,
                        .format = {SampleFormat::F32, 48000, 2},
                        .open_delay = 500ms});
}

}  // namespace

int main() {
  script_devices();
  // Not joined: the process ends with _exit below, while it runs.
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(5ms);
      streams.advance(5ms);
    }
  }).detach();
  voice::run_worker(
      devices, [] { return quenda::Result<quenda::platform::AudioStreams*>(&streams); },
      "/nonexistent");
  std::fflush(stdout);
  _exit(0);
}
