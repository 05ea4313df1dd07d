/*
 * Builds two answers as the UI receives them: one JSON text joining the clip-by-voice state with
 * the mixer's, and a record of the reply-sound folder and its listing.
 */
#include "app/voicecmd/audio_state.hpp"

#include "app/voicecmd/folder.hpp"
#include "common/json/utf8.hpp"

namespace quenda::voicecmd {

std::string audio_state_json(ClipVoiceHost& host, std::string_view mixer_state_json) {
  // Both parts are pasted in unquoted, so the mixer text must itself be valid JSON; an empty one
  // gives "mixer":null.
  return "{\"clipVoice\":" + clip_voice_state_json(host) +
         ",\"mixer\":" + std::string(mixer_state_json.empty() ? "null" : mixer_state_json) + "}";
}

ReplySounds list_reply_sounds(const std::filesystem::path& documents_folder) {
  const auto folder = reply_sounds_dir(documents_folder);
  return {json::sanitize_utf8(folder.string()), list_reply_sound_files(folder)};
}

}  // namespace quenda::voicecmd

namespace quenda::voicecmd {

static const auto& declaration(record::of<ReplySounds>) {
  static const auto fields = record::with_defaults<ReplySounds>(
      "ReplySounds", record::field("folder", &ReplySounds::folder),
      record::field("sounds", &ReplySounds::sounds));
  return fields;
}

const record::Codec<ReplySounds>& record_codec(record::of<ReplySounds>) {
  return record::compiled<ReplySounds>;
}

}  // namespace quenda::voicecmd
