#pragma once

// Capture control inside the running program: the replay state and the engines over the shell's
// App, and the replay and capture commands.

#include <filesystem>
#include <functional>

#include "platform/process.hpp"

#include "app/replay/capture_app.hpp"
#include "app/replay/replay_state.hpp"
#include "app/shell/app.hpp"

namespace quenda::app {

class ShellCapture final : public CaptureApp {
 public:
  // Attaches itself to the app as its capture control.
  explicit ShellCapture(App& app);
  // With another engine program and launcher (tests).
  ShellCapture(App& app, platform::ProcessLauncher& launcher,
               std::function<Result<std::filesystem::path>()> engine_program);

  ReplayState& replay() override { return replay_; }
  EngineSetup& engines() override { return engines_; }
  platform::Files& files() override { return app_.files(); }
  records::Settings current_settings() override { return app_.state().settings(); }
  void commit_settings(const std::function<void(records::Settings&)>& change) override;
  void reload_caps(const json::Value& caps) override;
  void emit(std::string_view event, const json::Value& payload) override;
  void emit_to(std::string_view window, std::string_view event,
               const json::Value& payload) override;
  void replay_state_published(const json::Value& state) override;
  void toast(std::string_view kind, std::string_view title, std::string_view detail) override;
  std::string file_saved_clip(std::string_view path, std::string_view game,
                              const records::Settings& settings, std::string_view mode,
                              const json::Value& apps) override;
  std::string game_display_name(std::string_view executable) override;
  std::optional<double> media_duration(std::string_view path) override;
  bool volume_full(std::string_view path) override;
  void spawn(std::function<void()> task) override;

  json::Value cached_caps();
  // The device lists of a temporary engine, into the shared state.
  void store_devices(const json::Value& devices);

 private:
  App& app_;
  ReplayState replay_;
  EngineSetup engines_;
};

// Capture's part of start-up, as a task once setup is done: the device lists, then Instant Replay
// when it is on, or else a capability probe when none are cached.
void startup_capture(ShellCapture& capture);

// probe_caps, set_replay_enabled, toggle_recording_cmd and save_replay.
void register_capture_commands(App& app, ShellCapture& capture);

}  // namespace quenda::app
