#pragma once

// Clip by voice's microphone and reply playback over the platform's sound streams.

#include <memory>

#include "app/voicecmd/audio.hpp"

namespace quenda::voicecmd {

// Each microphone and each playback opens its own connection to the sound system, so that a
// reply never waits for another and a restarted sound server is found again.
std::shared_ptr<ClipVoiceAudio> make_sound_stream_audio();

}  // namespace quenda::voicecmd
