/*
 * Builds the services a clip-by-voice host needs from private folders, fake audio and recorders
 * that a test can read. The callbacks made by app() share their state with the fixture through
 * shared pointers, so a test changes replay_on, targets or now and the host sees it at its next
 * call. host() creates the host on first use and then returns the same one.
 */
#pragma once

#include <atomic>
#include <memory>

#include "app/voicecmd/tests/fakes.hpp"
#include "platform/process.hpp"

namespace quenda::voicecmd::testing {

// A host over a private data, resource and Documents folder, fake sound and a recorded program.
struct HostFixture {
  // Creates the data and reply-sound folders only; a test that needs files under resources()
  // creates that folder itself.
  explicit HostFixture(const std::string& name) : folder(name) {
    fs::create_directories(data());
    fs::create_directories(documents() / "Quenda" / "Reply sounds");
  }

  fs::path data() const { return folder.path() / "data"; }
  fs::path resources() const { return folder.path() / "runtime"; }
  fs::path documents() const { return folder.path() / "Documents"; }
  fs::path sounds() const { return documents() / "Quenda" / "Reply sounds"; }

  ClipVoiceApp app() {
    ClipVoiceApp services;
    services.data_folder = data();
    services.resource_folder = resources();
    services.documents_folder = documents();
    services.ffmpeg = "/usr/bin/ffmpeg";
    services.launcher = &platform::real_process_launcher();
    services.audio = audio;
    // The callbacks copy the shared pointers instead of capturing this, so they stay valid if a
    // background thread keeps the host longer than the fixture.
    auto seen = recorded;
    services.emit = [seen](std::string_view, std::string_view payload) {
      seen->add_event(std::string(payload));
    };
    services.toast = [seen](std::string_view kind, std::string_view title, std::string_view) {
      std::lock_guard lock(seen->mutex);
      seen->toasts.push_back(std::string(kind) + " " + std::string(title));
    };
    // Runs the task at once on the calling thread, so its effects are there when spawn returns.
    services.spawn = [](std::function<void()> task) { task(); };
    auto replay = replay_on;
    services.replay_active = [replay] { return replay->load(); };
    services.save_last_replay = [seen]() -> Result<void> {
      std::lock_guard lock(seen->mutex);
      ++seen->saves;
      return {};
    };
    auto outputs = targets;
    services.reply_targets = [outputs] { return *outputs; };
    services.active_voice_output = [] { return std::string(); };
    auto clock = now;
    services.now = [clock] { return *clock; };
    return services;
  }

  std::shared_ptr<ClipVoiceHost> host() {
    if (!host_) host_ = new_clip_voice_state(app());
    return host_;
  }

  TemporaryFolder folder;
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  std::shared_ptr<std::atomic<bool>> replay_on = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::vector<ReplyTarget>> targets =
      std::make_shared<std::vector<ReplyTarget>>(std::vector<ReplyTarget>{{"speakers", 1.0f}});
  // Starts at the clock's epoch and moves only when a test assigns it.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();

 private:
  std::shared_ptr<ClipVoiceHost> host_;
};

}  // namespace quenda::voicecmd::testing
