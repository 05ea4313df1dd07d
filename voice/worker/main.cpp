// quenda-voice: the Voice Studio worker, or with a switch one of its one-shot checks.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_streams.hpp"
#include "platform/paths.hpp"
#include "voice/dsp/engine.hpp"
#include "voice/worker/offline.hpp"
#include "voice/worker/protocol.hpp"
#include "voice/worker/worker.hpp"

namespace {

// One connection for the process's life, made when first needed; a failed one is tried again.
quenda::Result<quenda::platform::AudioStreams*> sound_system() {
  static std::mutex mutex;
  static std::unique_ptr<quenda::platform::AudioStreams> connection;
  std::lock_guard lock(mutex);
  if (!connection) {
    auto connected = quenda::platform::connect_audio_streams("Quenda Voice Studio");
    if (!connected) return connected.take_error();
    connection = std::move(connected).value();
    // Its callbacks feed and drain the rings of the real-time tick: a busy machine must not
    // starve them (refused, they run at normal priority).
    connection->serve_in_real_time();
  }
  return connection.get();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  auto& devices = quenda::platform::audio_devices();
  const auto models = voice::models_folder(quenda::platform::running_program_path().parent_path());
  // The one-shot checks answer as request 1, and the exit code is 0 whatever they find.
  const quenda::json::Value check_id = 1;
  if (arguments.size() >= 2 && arguments[1] == "--speech-test") {
    if (arguments.size() < 3)
      voice::send_response(check_id, quenda::Error("Provide a speech fixture WAV path"));
    else
      voice::send_response(check_id, voice::speech_test(models, arguments[2]));
    return 0;
  }
  for (const auto& argument : arguments)
    if (argument == "--self-test") {
      auto streams = sound_system();
      voice::send_response(check_id,
                           voice::self_test(models, devices, streams.ok() ? *streams : nullptr));
      return 0;
    }
  voice::run_worker(devices, sound_system, models);
  return 0;
}
