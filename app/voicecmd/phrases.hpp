#pragma once

// A heard wake phrase: the 4-second rule, saving the replay, the state and the reply.

#include <memory>
#include <string>

#include "app/voicecmd/host.hpp"

namespace quenda::voicecmd {

// Called by the spotter's reader for each phrase; a phrase within 4 s of the last accepted one
// is ignored. Returns at once; the save and the reply run as a task.
void on_phrase_heard(const std::shared_ptr<ClipVoiceHost>& host, std::string phrase);

// Saves the replay when Instant Replay is active, records the outcome and plays the reply.
void clip_by_voice(const std::shared_ptr<ClipVoiceHost>& host, const std::string& phrase);

// The body of the command clip_voice_test: the reply of a successful save, without saving.
void clip_voice_test(const std::shared_ptr<ClipVoiceHost>& host);

}  // namespace quenda::voicecmd
