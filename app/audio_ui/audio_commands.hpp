#pragma once

// The commands of the Audio page and its Voice Studio view: Voice Studio, the mixer, the cable
// installers and clip by voice's reply sounds.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/audio_ui/audio_ports.hpp"
#include "app/shell/app.hpp"
#include "common/error.hpp"
#include "platform/process.hpp"

namespace quenda::voicecmd {
struct ClipVoiceHost;
}

namespace quenda::app {

// The cable vendor's VB-CABLE page, opened by `voice_vendor`.
inline constexpr char kCableVendorPage[] = "https://vb-audio.com/Cable/";

// Registers the fourteen Voice Studio and mixer commands and the five clip-by-voice commands.
// A program without Voice Studio or the mixer refuses their commands; without clip by voice its
// five commands are not registered. The launcher starts the desktop's programs (the file manager,
// the browser, the sound settings).
void register_audio_commands(App& app, AudioPorts ports,
                             std::shared_ptr<voicecmd::ClipVoiceHost> clip_voice,
                             platform::ProcessLauncher& launcher);

// Copies each file into the folder under its own name, in order; the first failure ends the
// copying with "Couldn't add {path}: {reason}". A path without a file name (empty, "." or "..")
// is skipped; a file that already is the folder's own is left as it is.
Result<void> add_files_to_folder(platform::Files& files, const std::vector<std::string>& paths,
                                 const std::filesystem::path& folder);

}  // namespace quenda::app
