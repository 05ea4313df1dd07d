#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine_host/engine_host.hpp"
#include "app/settings/settings.hpp"
#include "common/json/value.hpp"
#include "platform/files.hpp"

namespace quenda::app {

struct ReplayState;

// What capture control needs of the program around it: the shared state, settings, windows,
// toasts and the clip library. The shell implements it over AppState.
class CaptureApp {
 public:
  virtual ~CaptureApp() = default;

  virtual ReplayState& replay() = 0;
  virtual EngineSetup& engines() = 0;
  virtual platform::Files& files() = 0;

  // A copy of the live settings.
  virtual records::Settings current_settings() = 0;
  // Changes the live settings, then sanitises, saves and announces them.
  virtual void commit_settings(const std::function<void(records::Settings&)>& change) = 0;
  // New engine capabilities: the cache, "caps.json" and "app://caps".
  virtual void reload_caps(const json::Value& caps) = 0;

  // An event to every window, or to the one window named.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  virtual void emit_to(std::string_view window, std::string_view event,
                       const json::Value& payload) = 0;
  // The replay indicator and the tray follow a newly published replay state.
  virtual void replay_state_published(const json::Value& state) = 0;
  // kind: "saving", "success", "recording", "warning", "error", "neutral".
  virtual void toast(std::string_view kind, std::string_view title, std::string_view detail) = 0;

  // Files a saved replay or recording in the clip library; where the clip is afterwards.
  virtual std::string file_saved_clip(std::string_view path, std::string_view game,
                                      const records::Settings& settings, std::string_view mode,
                                      const json::Value& apps) = 0;
  virtual std::string game_display_name(std::string_view executable) = 0;
  // The media file's duration in seconds; nothing when it does not read as media.
  virtual std::optional<double> media_duration(std::string_view path) = 0;
  // Whether the volume that holds the file `path` is full.
  virtual bool volume_full(std::string_view path) = 0;

  // Starts a task on the task runtime; nothing waits for it.
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace quenda::app
