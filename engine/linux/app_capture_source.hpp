#pragma once

// The per-application audio source the engine registers with libobs under the profile's
// per-process audio type id. Its "window" setting ("::" and the executable, ":" written "#3A")
// names the program; every PulseAudio stream (sink input) of a process with that executable
// name is captured through a monitor stream of that one sink input, the streams are mixed,
// and the sound is given to libobs at 48 kHz stereo float. Streams that appear later are
// added and ended ones dropped. All of it runs on a PulseAudio threaded main loop of its own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/obs/obs.hpp"

namespace quenda::engine {

// The engine's name of a process (its executable, as the process set names it).
using ProgramOf = std::function<std::string(uint32_t pid)>;

// Registers the type; call after libobs has started. libobs keeps `obs` until it shuts down.
void register_app_audio_capture(const obs::Obs& obs, ProgramOf program_of);

// The executable that a "window" setting names: the part after its second ":", with "#3A"
// read as ":".
std::string program_of_window_setting(std::string_view setting);

}  // namespace quenda::engine
