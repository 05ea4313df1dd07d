#pragma once

// The audio state and reply-sound answers of the audio page's commands.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/voicecmd/host.hpp"
#include "common/json/record.hpp"

namespace quenda::voicecmd {

// {"clipVoice": the clip-by-voice state, "mixer": the given mixer state (JSON text; "null" when
// the program has no mixer)}.
std::string audio_state_json(ClipVoiceHost& host, std::string_view mixer_state_json);

// The answer of reply_sounds and add_reply_sounds.
struct ReplySounds {
  std::string folder;
  std::vector<std::string> sounds;
};

const record::Codec<ReplySounds>& record_codec(record::of<ReplySounds>);

// The reply-sound folder (characters that are not valid UTF-8 replaced) and its sounds.
ReplySounds list_reply_sounds(const std::filesystem::path& documents_folder);

}  // namespace quenda::voicecmd
