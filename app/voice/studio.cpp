// Voice Studio's place in the program: where the worker is, the reader count, and the hooks,
// start-up task and shutdown step it gives the shell.
#include "app/media/resource_folder.hpp"
#include "app/shell/app.hpp"
#include "app/voice/voice.hpp"
#include "platform/paths.hpp"

namespace quenda::app::voice {

VoiceStudio::VoiceStudio(App& app, WorkerLocation location, platform::ProcessLauncher& launcher,
                         Clock& clock)
    : app(app), location(std::move(location)), launcher(launcher), clock(clock) {
  host.retry_at = clock.now();
  host.last_event = clock.now();
}

void VoiceStudio::reader_started() {
  std::lock_guard lock(readers_mutex_);
  ++readers_;
}

void VoiceStudio::reader_ended() {
  // Notified under the lock: the waiter may destroy the studio as soon as it sees no reader.
  std::lock_guard lock(readers_mutex_);
  --readers_;
  readers_changed_.notify_all();
}

void VoiceStudio::wait_for_readers() {
  std::unique_lock lock(readers_mutex_);
  readers_changed_.wait(lock, [this] { return readers_ == 0; });
}

WorkerLocation program_worker_location(App& app) {
  std::filesystem::path program = platform::running_program_path();
  return {program.parent_path(), media::resource_dir(app.files(), program)};
}

VoiceStudio& install_voice_studio(App& app, platform::ProcessLauncher& launcher, Clock& clock) {
  auto* studio = new VoiceStudio(app, program_worker_location(app), launcher, clock);
  app.set_shutdown_step(ShutdownStep::voice_studio, [studio] { shutdown_voice_studio(*studio); });
  return *studio;
}

}  // namespace quenda::app::voice
