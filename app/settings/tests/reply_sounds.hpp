#pragma once

#include "app/settings/clip_voice.hpp"

namespace quenda::records::testing {

// What the sounds folder answers: the reply sounds are missing, or some are there.
inline const ReplySoundCheck kNoSounds = [] { return false; };
inline const ReplySoundCheck kSomeSounds = [] { return true; };

}  // namespace quenda::records::testing
