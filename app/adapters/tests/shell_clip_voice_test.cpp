// Clip by voice inside the program's shell: the host it builds, applying the settings, and the
// settings' upgrade question about the reply-sound folder.
#include "app/adapters/shell_clip_voice.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/tests/fixture.hpp"
#include "app/voicecmd/listener.hpp"
#include "app/voicecmd/sound_streams.hpp"

namespace quenda::voicecmd {
namespace {

// The wiring has no capture control, no mixer outputs and no Voice Studio, so the host runs on its
// fallbacks. Applying an enabled configuration publishes exactly one state, which carries the
// missing-files text, and the host still keeps the configuration as given.
TEST(ShellClipVoice, TheHostAppliesTheSettings) {
  app::testing::ShellFixture fixture;
  auto host = install_clip_voice(
      fixture.app, {nullptr, make_sound_stream_audio(), &platform::real_process_launcher(), {}});
  records::ClipVoiceConfig config = records::default_clip_voice_config();
  config.enabled = true;
  config.voice = "chime";
  apply_clip_voice(host, config, "", true);
  const auto events = fixture.events_named("voicecmd://state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload_json.find(kFilesMissingText), std::string::npos)
      << events[0].payload_json;
  EXPECT_EQ(host->config_copy(), config);
  EXPECT_EQ(host->app.documents_folder, fixture.folder / "Documents");
  EXPECT_EQ(host->app.data_folder, fixture.data());
}

// Walks the folder from no usable sound to one. "notes.txt" has the wrong extension, and ".wav" is
// a bare name that std::filesystem treats as having no extension, so neither counts. "a.Ogg" does,
// which also shows that the case of the extension does not matter.
TEST(ShellClipVoice, TheUpgradeCountsOnlyReplySounds) {
  app::testing::ShellFixture fixture;
  const auto sounds = fixture.folder / "Documents" / "Quenda" / "Reply sounds";
  std::filesystem::create_directories(sounds);
  std::ofstream(sounds / "notes.txt") << "x";
  std::ofstream(sounds / ".wav") << "x";
  EXPECT_FALSE(app::reply_sound_folder_has_files(fixture.environment));
  std::ofstream(sounds / "a.Ogg") << "x";
  EXPECT_TRUE(app::reply_sound_folder_has_files(fixture.environment));
}

}  // namespace
}  // namespace quenda::voicecmd
