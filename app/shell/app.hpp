#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/bridge/bridge.hpp"
#include "app/runtime/fifo_mutex.hpp"
#include "app/runtime/task_runtime.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/store.hpp"
#include "app/shell/desktop.hpp"
#include "app/shell/windows/asset_scope.hpp"
#include "common/json/value.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/webview.hpp"

namespace quenda::app {

class CaptureApp;
class KeyRemapper;

// The main program's one shared state, built once by setup and never replaced. Each part has its
// own lock; none is reached through another's. Lock order: the settings lock comes first.
struct AppState {
  explicit AppState(records::Settings settings, json::Value caps)
      : live_settings(std::move(settings)), caps_cache(std::move(caps)) {}

  // The settings lock and the current settings.
  std::mutex settings_mutex;
  records::Settings live_settings;
  // Taken for their whole run by the bodies that change the audio or Voice Studio
  // configuration, so such changes run one after the other in arrival order.
  FifoMutex audio_lock;
  // The engine's capabilities; null when unknown.
  std::mutex caps_mutex;
  json::Value caps_cache;
  // The device lists last reported by a temporary engine; null until the first listing.
  std::mutex devices_mutex;
  json::Value devices_cache;

  records::Settings settings() {
    std::lock_guard lock(settings_mutex);
    return live_settings;
  }
};

// The steps of the orderly shutdown, in the order they run. A module that has something to stop
// fills its step; an empty step is skipped.
enum class ShutdownStep {
  // A running screen recording is finished and kept.
  screen_recording,
  // The capture engine is stopped; a game recording its reply reports is filed.
  capture,
  // The Voice Studio worker is ended.
  voice_studio,
  // The mixer stops and the previous default output is restored.
  mixer,
};
inline constexpr ShutdownStep kShutdownOrder[] = {ShutdownStep::screen_recording,
                                                  ShutdownStep::capture, ShutdownStep::voice_studio,
                                                  ShutdownStep::mixer};

// What the program is built from; tests pass fakes.
struct AppServices {
  platform::WebViewShell& shell;
  const platform::Environment& environment;
  platform::Files& files;
  records::SettingsStore& settings_store;
  TaskRuntime& runtime;
};

// The application handle every command, task and thread is given.
class App {
 public:
  explicit App(AppServices services) : services_(services), bridge_(services.runtime) {}

  platform::WebViewShell& shell() { return services_.shell; }
  const platform::Environment& environment() { return services_.environment; }
  platform::Files& files() { return services_.files; }
  records::SettingsStore& settings_store() { return services_.settings_store; }
  TaskRuntime& runtime() { return services_.runtime; }
  CommandBridge& bridge() { return bridge_; }
  AssetScope& asset_scope() { return asset_scope_; }

  // Set once by setup; every command runs after it.
  void install_state(std::unique_ptr<AppState> state) { state_ = std::move(state); }
  AppState& state() { return *state_; }
  bool has_state() const { return state_ != nullptr; }

  // Registered once at start-up, before the event loop runs.
  void set_shutdown_step(ShutdownStep step, std::function<void()> work) {
    shutdown_steps_[step] = std::move(work);
  }
  const std::map<ShutdownStep, std::function<void()>>& shutdown_steps() const {
    return shutdown_steps_;
  }

  // The desktop and capture control, attached once before setup; absent in programs and tests
  // without them.
  void attach_desktop(DesktopServices* desktop) { desktop_ = desktop; }
  DesktopServices* desktop() { return desktop_; }
  void attach_capture(CaptureApp* capture) { capture_ = capture; }
  CaptureApp* capture() { return capture_; }
  // The key remapper, attached once before setup; absent in programs without one.
  void attach_key_remapper(KeyRemapper* remapper) { key_remapper_ = remapper; }
  KeyRemapper* key_remapper() { return key_remapper_; }
  // Filled once before setup by the composition root (and by tests).
  ShellPorts& ports() { return ports_; }
  ShellHooks& hooks() { return hooks_; }
  ShellSlots& slots() { return slots_; }

  void emit(std::string_view event, const JsonText& payload) {
    shell().emit(std::string(event), payload.text);
  }
  void emit_to(std::string_view label, std::string_view event, const JsonText& payload) {
    shell().emit_to(std::string(label), std::string(event), payload.text);
  }

 private:
  AppServices services_;
  CommandBridge bridge_;
  AssetScope asset_scope_;
  std::unique_ptr<AppState> state_;
  std::map<ShutdownStep, std::function<void()>> shutdown_steps_;
  DesktopServices* desktop_ = nullptr;
  CaptureApp* capture_ = nullptr;
  KeyRemapper* key_remapper_ = nullptr;
  ShellPorts ports_;
  ShellHooks hooks_;
  ShellSlots slots_;
};

// Whether the reply-sound folder holds a sound file; the settings sanitiser asks it once, for
// the one-time upgrade of the clip-by-voice settings.
bool reply_sound_folder_has_files(const platform::Environment& environment);

}  // namespace quenda::app
