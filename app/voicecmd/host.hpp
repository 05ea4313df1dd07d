#pragma once

// Clip by voice's share of the program: its state as the UI sees it ("voicecmd://state"), the
// listener slot, the reply renderer's flag and the configuration last applied, and what it
// needs of the program around it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/mixer/mixer.hpp"
#include "app/settings/clip_voice.hpp"
#include "app/voicecmd/audio.hpp"
#include "common/error.hpp"
#include "common/json/record.hpp"
#include "platform/process.hpp"

namespace quenda::voicecmd {

// One output a reply plays on, with the gain of its mixer channel.
using ReplyTarget = app::mixer::ReplyTarget;

// What clip by voice needs of the program; the shell fills it over AppState, tests with fakes.
// Every member is set; each may be called from any thread.
struct ClipVoiceApp {
  // The per-user data folder (logs, keywords file, caches) and the program's resource folder
  // (its "clipvoice" folder holds the spotter, the models and the text-to-speech program).
  std::filesystem::path data_folder;
  std::filesystem::path resource_folder;
  // The user's Documents folder; the reply sounds are in "Quenda/Reply sounds" below it.
  std::filesystem::path documents_folder;
  std::filesystem::path ffmpeg;
  platform::ProcessLauncher* launcher = nullptr;
  // Shared with the playback threads, which may outlive their caller.
  std::shared_ptr<ClipVoiceAudio> audio;
  // An event to every window.
  std::function<void(std::string_view event, std::string_view payload)> emit;
  std::function<void(std::string_view kind, std::string_view title, std::string_view detail)> toast;
  // Runs a task on the task runtime; nothing waits for it.
  std::function<void(std::function<void()>)> spawn;
  // Whether Instant Replay's state is "active", and saving its buffer as a clip.
  std::function<bool()> replay_active;
  std::function<Result<void>()> save_last_replay;
  // The mixer's reply outputs.
  std::function<std::vector<ReplyTarget>()> reply_targets;
  // Voice Studio's output device when Voice Studio is active, else empty.
  std::function<std::string()> active_voice_output;
  // The monotonic clock of the 4-second rule; steady_clock when unset.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The state the UI is shown; "available" is computed when the object is built.
struct ClipVoiceState {
  // "off", "paused", "starting", "listening" or "error".
  std::string state = "off";
  std::string message;
  std::string last_phrase;
  // Milliseconds since 1970; 0 before the first phrase.
  std::uint64_t last_at = 0;
  bool last_clipped = false;
  // Spoken replies still to be rendered.
  std::uint32_t rendering = 0;
};

// A running listener session as the slot holds it. Ending it asks its thread to stop and waits
// for it, so that no session outlives the slot or the program's exit.
struct ListenerSession {
  std::string key;
  std::jthread thread;
};

// Lives as long as the program; the threads it starts hold it shared. Each member has its own
// lock; none is taken while another is held, except that the state is set under the listener
// slot's lock.
struct ClipVoiceHost {
  explicit ClipVoiceHost(ClipVoiceApp app) : app(std::move(app)) {}

  const ClipVoiceApp app;

  std::mutex state_mutex;
  ClipVoiceState state;

  std::mutex render_mutex;
  bool render_flag = false;

  std::mutex last_accepted_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_accepted;

  std::mutex listener_mutex;
  std::optional<ListenerSession> listener;

  std::mutex config_mutex;
  records::ClipVoiceConfig config = records::default_clip_voice_config();

  records::ClipVoiceConfig config_copy() {
    std::lock_guard lock(config_mutex);
    return config;
  }
};

std::shared_ptr<ClipVoiceHost> new_clip_voice_state(ClipVoiceApp app);

// {"state", "message", "available", "lastPhrase", "lastAt", "lastClipped", "rendering"}, in that
// order.
std::string clip_voice_state_json(ClipVoiceHost& host);
// Stores the state and message, and announces them when either changed.
void set_clip_voice_state(ClipVoiceHost& host, std::string_view state, std::string_view message);
void emit_clip_voice_state(ClipVoiceHost& host);

// Appends "<unix seconds> <text>" to "clip-voice.log" in the data folder, moving a log of more
// than 64 KiB to "clip-voice.old.log" first. Never fails.
void clip_voice_log(const std::filesystem::path& data_folder, std::string_view text);
inline void clip_voice_log(ClipVoiceHost& host, std::string_view text) {
  clip_voice_log(host.app.data_folder, text);
}

// Milliseconds since 1970, 0 for a clock before it.
std::uint64_t unix_milliseconds_now();

}  // namespace quenda::voicecmd
