/*
 * Turns what the pipeline reports about the hooked game and the foreground program into changes of
 * the captured source or the replay buffer. A refresh reads those facts once and hands them to one
 * of two sets of rules: the default mode switches scenes or merely names a game, while game mode
 * leaves the scene alone and starts, pauses or resumes the buffer. Names and counts that await
 * confirmation live in Following, so the same object has to be passed from one refresh to the
 * next.
 */
#include "engine/follow/follow.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <tuple>

namespace quenda::engine {
namespace {

// The root locale keeps the result independent of the user's language; Turkish rules, for one,
// would lower "I" to a dotless letter.
std::string trimmed_lower(std::string_view text) {
  std::string result;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .trim()
      .toLower(icu::Locale::getRoot())
      .toUTF8String(result);
  return result;
}

}  // namespace

bool is_candidate(std::string_view name) {
  std::string base = trimmed_lower(name);
  // One extension is removed, not more: "Game.EXE " is looked up as "game", "steam.exe.exe" as
  // "steam.exe", and ".exe" becomes empty and is refused.
  if (base.ends_with(".exe")) base.resize(base.size() - 4);
  if (base.empty()) return false;
  return !never_a_game(base);
}

GameHook game_hook(const obs::Obs& obs, obs::Source* game) {
  obs::ProcHandler* procedures = obs.obs_source_get_proc_handler(game);
  if (procedures == nullptr) return {};
  obs::FixedCallData call(4096);
  if (!obs.proc_handler_call(procedures, "get_hooked", call.get())) return {};
  uint8_t hooked = 0;
  if (!obs.calldata_get_data(call.get(), "hooked", &hooked, sizeof hooked) || hooked == 0) {
    return {};
  }
  const char* executable = nullptr;
  if (!obs.calldata_get_string(call.get(), "executable", &executable)) executable = nullptr;
  return {true, lower_case(obs::to_string(executable))};
}

namespace {

bool refresh_default_mode(Following& state, FollowedPipeline& pipeline, const GameHook& hook,
                          bool sized, const Foreground& front) {
  if (hook.hooked && sized && is_candidate(hook.exe) && hook.exe == front.exe) {
    state.fallback = false;
    if (state.video_now == Video::game) {
      state.active_game = state.recording_game = hook.exe;
      return false;
    }
    if (state.pending_game != hook.exe) {
      state.pending_game = hook.exe;
      state.pending_checks = 1;
      return false;
    }
    // The first sighting set the count to 1, so the second reaches 2 and switches. Sightings
    // counted by the store rule below serve here too.
    if (++state.pending_checks < 2) return false;
    state.pending_game.clear();
    pipeline.show(Video::game);
    state.video_now = Video::game;
    state.active_game = state.recording_game = hook.exe;
    return true;
  }

  bool changed = false;
  if (state.video_now == Video::game) {
    pipeline.show(Video::desktop);
    state.video_now = Video::desktop;
    state.active_game.clear();
    changed = true;
  }
  // Clearing the name is enough to restart a confirmation: the next candidate differs from the
  // empty name and sets the count back to 1.
  if (!front.fullscreen || !is_candidate(front.exe) || !on_store_path(front.path)) {
    state.pending_game.clear();
    if (state.fallback) {
      state.fallback = false;
      state.active_game.clear();
      changed = true;
    }
    return changed;
  }
  if (state.fallback && state.active_game == front.exe) return changed;
  if (state.pending_game != front.exe) {
    state.pending_game = front.exe;
    state.pending_checks = 1;
    return changed;
  }
  // Sightings one and two end here with an earlier fallback name still in place; the third takes
  // over.
  if (++state.pending_checks < 3) return changed;
  state.pending_game.clear();
  state.fallback = true;
  state.active_game = state.recording_game = front.exe;
  return true;
}

bool refresh_game_mode(Following& state, FollowedPipeline& pipeline, const GameHook& hook,
                       bool replay_wanted) {
  // Reads the pipeline afresh at each call, so the second call sees a start or pause made in
  // between, while a failed start compares equal and reports no change.
  auto facts = [&] { return std::tuple(pipeline.replay_active(), state.game_paused); };
  auto before = facts();
  std::string game_before = state.active_game;

  if (hook.hooked && is_candidate(hook.exe)) {
    state.active_game = state.recording_game = hook.exe;
    if (replay_wanted) {
      bool active = pipeline.replay_active();
      if (active && state.game_paused) {
        // A failed resume leaves the flag cleared all the same.
        pipeline.pause_replay(false);
        state.game_paused = false;
      } else if (!active) {
        pipeline.start_replay();
      }
    }
  } else if (replay_wanted && !state.game_paused && pipeline.replay_active() &&
             pipeline.pause_replay(true)) {
    // Reached only when the pause was accepted, so a refused one is asked for again at the next
    // refresh. The active game keeps its name meanwhile.
    state.game_paused = true;
  }
  return facts() != before || state.active_game != game_before;
}

}  // namespace

bool refresh_capture(Following& state, FollowedPipeline& pipeline, FollowSettings settings) {
  GameHook hook = pipeline.game_hook();
  bool sized = hook.hooked && pipeline.game_sized();
  Foreground front = pipeline.foreground();
  if (settings.game_mode) return refresh_game_mode(state, pipeline, hook, settings.replay_wanted);
  return refresh_default_mode(state, pipeline, hook, sized, front);
}

// The order decides: the game scene wins over a fallback, and a fallback over waiting.
std::string source_label(const Following& state, bool game_mode) {
  if (state.video_now == Video::game) return "game";
  if (state.fallback) return "fallback";
  if (game_mode) return "waiting";
  return "desktop";
}

}  // namespace quenda::engine
