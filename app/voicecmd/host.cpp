/*
 * Keeps the clip-by-voice state, turns it into the JSON the UI receives, and writes a small log. A
 * change goes through set_clip_voice_state, which stores it under the state lock and then emits a
 * fresh snapshot. The snapshot takes the same lock, so it must be built after the setter has
 * released it.
 */
#include "app/voicecmd/host.hpp"

#include <fstream>
#include <system_error>

#include "app/bridge/events.hpp"
#include "app/voicecmd/listener.hpp"

namespace quenda::voicecmd {

namespace fs = std::filesystem;

namespace {

// The state as sent: the stored fields and "available" in their published order.
struct StateObject {
  std::string state;
  std::string message;
  bool available = false;
  std::string last_phrase;
  std::uint64_t last_at = 0;
  bool last_clipped = false;
  std::uint32_t rendering = 0;
};

constexpr std::uintmax_t kLogLimitBytes = 65'536;

inline const auto& declaration(record::of<StateObject>) {
  using S = StateObject;
  static const auto fields = record::with_defaults<S>(
      "ClipVoiceState", record::field("state", &S::state), record::field("message", &S::message),
      record::field("available", &S::available), record::field("lastPhrase", &S::last_phrase),
      record::field("lastAt", &S::last_at), record::field("lastClipped", &S::last_clipped),
      record::field("rendering", &S::rendering));
  return fields;
}

}  // namespace

std::shared_ptr<ClipVoiceHost> new_clip_voice_state(ClipVoiceApp app) {
  return std::make_shared<ClipVoiceHost>(std::move(app));
}

std::string clip_voice_state_json(ClipVoiceHost& host) {
  // Looked up before the lock is taken, so that the state isn't held during file checks.
  const bool available = clip_voice_files_present(host.app.resource_folder);
  StateObject object;
  {
    std::lock_guard lock(host.state_mutex);
    const ClipVoiceState& state = host.state;
    // Filled by position, so the order must match the fields of StateObject, with `available`
    // third.
    object = {state.state,   state.message,      available,      state.last_phrase,
              state.last_at, state.last_clipped, state.rendering};
  }
  return record::to_compact(object);
}

void emit_clip_voice_state(ClipVoiceHost& host) {
  host.app.emit(app::events::voicecmd_state, clip_voice_state_json(host));
}

void set_clip_voice_state(ClipVoiceHost& host, std::string_view state, std::string_view message) {
  {
    std::lock_guard lock(host.state_mutex);
    // Repeating the current state and message sends no event.
    if (host.state.state == state && host.state.message == message) return;
    host.state.state = state;
    host.state.message = message;
  }
  // Outside the block above: the lock isn't recursive, and building the JSON takes it again.
  emit_clip_voice_state(host);
}

void clip_voice_log(const fs::path& data_folder, std::string_view text) {
  const fs::path path = data_folder / "clip-voice.log";
  std::error_code failed;
  const auto size = fs::file_size(path, failed);
  // A missing log sets `failed`, so nothing is moved. A log of exactly 65,536 bytes stays; one
  // byte more moves it over the previous old log. If the move fails, lines go on being added to
  // the same file.
  if (!failed && size > kLogLimitBytes)
    fs::rename(path, data_folder / "clip-voice.old.log", failed);
  std::ofstream log(path, std::ios::app | std::ios::binary);
  if (!log) return;
  log << unix_milliseconds_now() / 1000 << ' ' << text << '\n';
}

std::uint64_t unix_milliseconds_now() {
  using namespace std::chrono;
  const auto since = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Checked before the cast, since a negative count would become a huge unsigned number.
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace quenda::voicecmd
