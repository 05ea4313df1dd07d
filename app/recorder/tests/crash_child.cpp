// A program that records the screen and its sound until it is killed: "crash_child FOLDER
// DISPLAY STOP_AFTER_MS" prints "recording" once the recording runs, stops it (keeping it)
// after the time given, prints "stopped", and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "app/audiocap/system_streams.hpp"
#include "app/recorder/recorder.hpp"
#include "app/recorder/tests/real_host.hpp"

int main(int argc, char** argv) {
  using namespace quenda;
  if (argc != 4) return 2;
  audiocap::SystemRecordStreams streams(
      [] { return platform::connect_audio_streams("Quenda crash trial"); });
  records::Settings settings;
  settings.rec_fps = 30;
  settings.rec_countdown = false;
  settings.rec_system_audio = true;
  settings.rec_mic = true;
  recorder::Recorder recorder(recorder::testing::real_recorder_host(
      argv[1], argv[2], streams, settings, [](std::string_view, const json::Value&) {}));
  if (auto started = recorder.start({0, 0, 640, 360}); !started) {
    std::fprintf(stderr, "%s\n", started.error().text().c_str());
    return 1;
  }
  std::printf("recording\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(argv[3])));
  recorder.stop(false);
  std::printf("stopped\n");
  std::fflush(stdout);
  for (;;)
    ::pause();
}
