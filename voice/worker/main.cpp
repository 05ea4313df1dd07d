// quenda-voice: the Voice Studio worker, or with a switch one of its one-shot checks.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "voice/dsp/engine.hpp"
#include "voice/worker/offline.hpp"
#include "voice/worker/protocol.hpp"
#include "voice/worker/worker.hpp"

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
      voice::send_response(check_id, voice::self_test(models, devices));
      return 0;
    }
  voice::run_worker(devices, models);
  return 0;
}
