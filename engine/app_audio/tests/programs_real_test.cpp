// The programs heard, from a real PulseAudio daemon of our own: paplay plays a tone and then
// silence into a null sink. paplay is a link to pacat, the executable the process runs, which
// is the name the engine gives it (as it names every process by its executable).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "engine/app_audio/app_audio.hpp"
#include "platform/testing/test_services.hpp"

namespace fs = std::filesystem;

namespace quenda::engine {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ProgramsHeard, PaplayIsHeardWhilePlayingAndSilentAfter) {
  quenda::testing::TestSoundServer server(
      std::vector<std::pair<std::string, std::string>>{{"qa", "QA"}});
  setenv("PULSE_SERVER", server.server().c_str(), 1);
  fs::path folder = quenda::testing::make_private_folder("quenda-programs");
  fs::path sound = folder / "tone.wav";
  quenda::testing::write_tone_then_silence(sound, 2.0, 4.0);
  pid_t player = quenda::testing::spawn(
      {"paplay", "--device=qa", "--latency-msec=20", sound.string()},
      quenda::testing::environment_with({{"PULSE_SERVER", server.server()}}));

  SystemQueries& system = SystemQueries::real();
  bool heard =
      quenda::testing::wait_until([&] { return contains(audible_programs(system), "pacat"); });
  // During the silence the stream is still there, on the default output, but not audible.
  bool silent = quenda::testing::wait_until([&] {
    return !contains(audible_programs(system), "pacat") &&
           contains(session_programs(system, "default"), "pacat");
  });
  quenda::testing::stop(player);
  fs::remove_all(folder);
  EXPECT_TRUE(heard);
  EXPECT_TRUE(silent);
}

}  // namespace
}  // namespace quenda::engine
