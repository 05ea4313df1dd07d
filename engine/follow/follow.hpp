#pragma once

// Following the foreground game: whether output channel 0 shows the display or the game scene,
// which game is named, and in game mode whether the replay buffer runs. The decisions are made
// here against the narrow `FollowedPipeline`; the engine object carries them out in libobs.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/obs/obs.hpp"
#include "engine/system.hpp"

namespace quenda::engine {

// What output channel 0 shows.
enum class Video { desktop, game };

// Whether `name` (an executable file name) may be a game: not empty and not on the skip list.
bool is_candidate(std::string_view name);

struct GameHook {
  bool hooked = false;
  std::string exe;  // lower-cased; may be empty even when hooked
};

// Asks the game capture source which game it has hooked ("get_hooked"); not hooked when the
// source has no such procedure or its answer cannot be read.
GameHook game_hook(const obs::Obs& obs, obs::Source* game);

// The state of following, owned by the engine object.
struct Following {
  Video video_now = Video::desktop;
  std::string pending_game;  // the name being confirmed
  uint32_t pending_checks = 0;
  std::string active_game;     // named in status and source reports; empty when none
  std::string recording_game;  // the last game detected; never cleared
  bool fallback = false;       // a full-screen store game named while the display stays on
  bool game_paused = false;    // game mode paused the replay buffer for want of a game
};

// What a refresh reads of the pipeline and changes in it.
class FollowedPipeline {
 public:
  virtual ~FollowedPipeline() = default;
  virtual GameHook game_hook() = 0;
  // The game capture has a picture (width and height both non-zero).
  virtual bool game_sized() = 0;
  virtual Foreground foreground() = 0;
  // Makes `video` the source of output channel 0.
  virtual void show(Video video) = 0;
  // The replay buffer exists and runs.
  virtual bool replay_active() = 0;
  // Pauses or resumes the replay buffer; false when libobs refuses.
  virtual bool pause_replay(bool paused) = 0;
  // Starts the replay buffer; a failure is dropped (the next refresh tries again).
  virtual void start_replay() = 0;
};

struct FollowSettings {
  bool game_mode = false;      // "captureSource" is exactly "game"
  bool replay_wanted = false;  // "replay"
};

// One refresh of the running pipeline; true when the captured source, the fallback, or (in game
// mode) the replay buffer's running or paused state or the active game changed.
bool refresh_capture(Following& state, FollowedPipeline& pipeline, FollowSettings settings);

// "game", "fallback", "waiting" or "desktop".
std::string source_label(const Following& state, bool game_mode);

}  // namespace quenda::engine
