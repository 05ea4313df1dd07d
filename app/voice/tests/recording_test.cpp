/*
 * Tests how the cable's recording side becomes the capture microphone. A table of cases checks the
 * choice alone, from settings, a probe and an optional expected id, with no worker involved. The
 * fixture tests then run the whole change: a scripted probe, the save, and capture taking or
 * refusing it. The starting values of off, 60 and 6 differ from the on, 100 and 0 of a plain
 * choice, so kept, replaced and restored fields can be told apart.
 */
#include <gtest/gtest.h>

#include "app/replay/tests/fake_capture_app.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/voice/tests/voice_fixture.hpp"
#include "common/json/parse.hpp"

namespace quenda::app::voice {
namespace {

using json::Object;
using json::Value;

// The text must be a valid JSON array, since the parse result is used without a check.
Value probe_of(const char* inputs) {
  return *json::parse(std::string(R"({"inputs":)") + inputs + R"(,"outputs":[]})");
}

// Fills only the fields that the choice reads or changes; the others keep their defaults.
records::Settings with_microphone(std::string device, std::string recording) {
  records::Settings settings;
  settings.mic = false;
  settings.mic_device = std::move(device);
  settings.mic_volume = 60;
  settings.mic_boost_db = 6;
  settings.voice.recording_device = std::move(recording);
  return settings;
}

TEST(FindCableRecordingInput, FollowsTheCableAndLeavesOtherMicrophonesAlone) {
  // The outcome holds either the four microphone fields in the order on, device, volume and boost,
  // or a word for a result without settings.
  struct Case {
    const char* what;
    records::Settings settings;
    const char* inputs;
    std::optional<std::string> expected;
    // The new microphone fields, "unchanged", or the error.
    std::variant<std::tuple<bool, std::string, std::uint32_t, std::uint32_t>, const char*> outcome;
  };
  // An ordinary microphone comes first, so a choice that took the first input would fail the
  // cases.
  const char* cable = R"([{"id":"mic","isCable":false},{"id":"cable_rec","isCable":true}])";
  const std::vector<Case> cases = {
      {"the recording endpoint becomes the microphone at unity gain",
       with_microphone("mic", "cable_rec"), cable, std::nullopt,
       std::tuple{true, std::string("cable_rec"), 100u, 0u}},
      {"a microphone that is no longer the expected one", with_microphone("mic", "cable_rec"),
       cable, std::string("old_cable"), "unchanged"},
      {"the expected microphone is present and no cable", with_microphone("mic", "cable_rec"),
       cable, std::string("mic"), "unchanged"},
      {"the old cable is gone and the new one takes its place",
       with_microphone("old_cable", "cable_rec"), cable, std::string("old_cable"),
       std::tuple{false, std::string("cable_rec"), 60u, 6u}},
      {"the recording endpoint is not a cable", with_microphone("mic", "mic"), cable, std::nullopt,
       "error"},
      {"no inputs", with_microphone("mic", "cable_rec"), "[]", std::nullopt, "error"},
      {"an empty expected id", with_microphone("", "cable_rec"), cable, std::string(""),
       "unchanged"},
  };
  for (const Case& c : cases) {
    RecordingInputOutcome outcome =
        find_cable_recording_input(c.settings, probe_of(c.inputs), c.expected);
    // Index 0 is the tuple, so this case expects new settings.
    if (auto* fields = std::get_if<0>(&c.outcome)) {
      auto* next = std::get_if<records::Settings>(&outcome);
      ASSERT_NE(next, nullptr) << c.what;
      EXPECT_EQ(std::tie(next->mic, next->mic_device, next->mic_volume, next->mic_boost_db),
                *fields)
          << c.what;
    } else if (std::string(std::get<1>(c.outcome)) == "unchanged") {
      // "unchanged" is kept apart from an error: nothing needs doing, and the caller reports
      // success.
      EXPECT_TRUE(std::holds_alternative<Unchanged>(outcome)) << c.what;
    } else {
      auto* error = std::get_if<Error>(&outcome);
      ASSERT_NE(error, nullptr) << c.what;
      EXPECT_EQ(error->text(), kNoCableInput) << c.what;
    }
  }
  // A probe with no "inputs" at all gives an error, just like the empty list in the table.
  EXPECT_TRUE(std::holds_alternative<Error>(find_cable_recording_input(
      with_microphone("mic", "cable_rec"), Value(Object{}), std::nullopt)));
}

class UseRecordingTest : public ::testing::Test, public testing::VoiceFixture {
 protected:
  void SetUp() override {
    // The worker reports just the cable, so the probe finds the recording device chosen below.
    script(Object{
        {"ops", Object{{"probe",
                        Object{{"reply", probe_of(R"([{"id":"cable_rec","isCable":true}])")}}}}}});
    // Starts with another microphone, switched off, so that each of the four fields has to change
    // when the cable is taken.
    commit_settings(app, [](records::Settings& settings) {
      settings.mic = false;
      settings.mic_device = "mic";
      settings.mic_volume = 60;
      settings.mic_boost_db = 6;
      settings.voice.recording_device = "cable_rec";
    });
  }
};

TEST_F(UseRecordingTest, TheCableBecomesTheCaptureMicrophone) {
  ASSERT_TRUE(voice_use_recording(studio, std::nullopt).ok());
  // Loaded from the store, so the test covers what was saved and not only the live settings.
  records::Settings saved = store.load_settings();
  EXPECT_TRUE(saved.mic);
  EXPECT_EQ(saved.mic_device, "cable_rec");
  EXPECT_EQ(saved.mic_volume, 100u);
  EXPECT_EQ(saved.mic_boost_db, 0u);
  EXPECT_FALSE(events_named("app://settings").empty());
  std::lock_guard lock(studio.host.mutex);
  // The probe made for this change also fills the host's device list.
  EXPECT_FALSE(studio.host.devices.is_null());
}

TEST_F(UseRecordingTest, ACaptureThatCannotTakeItPutsTheOldMicrophoneBack) {
  testing::FakeCaptureApp capture;
  // The new microphone is saved before capture is asked, so this refusal comes when there is
  // already something to undo.
  capture.answer("start", testing::EngineAnswer::fail("No encoder for this adapter"));
  app.attach_capture(&capture);
  // Replay is on, so the reconfigure has to start capture and meets the refusal.
  commit_settings(app, [](records::Settings& settings) { settings.replay_enabled = true; });
  auto used = voice_use_recording(studio, std::nullopt);
  // Detached before the checks, because capture is local to this test while the app belongs to the
  // fixture and outlives it.
  app.attach_capture(nullptr);
  capture.finish();
  ASSERT_FALSE(used.ok());
  // The caller gets capture's own reason, not the result of the undo.
  EXPECT_NE(used.error().text().find("No encoder for this adapter"), std::string::npos);
  // All four fields are back in the store: off, "mic", 60 and 6.
  records::Settings saved = store.load_settings();
  EXPECT_FALSE(saved.mic);
  EXPECT_EQ(saved.mic_device, "mic");
  EXPECT_EQ(saved.mic_volume, 60u);
  EXPECT_EQ(saved.mic_boost_db, 6u);
}

}  // namespace
}  // namespace quenda::app::voice
