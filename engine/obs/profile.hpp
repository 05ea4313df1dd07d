#pragma once

// What differs between the platforms libobs runs on, in one place: this is the Linux profile.

#include <array>
#include <string_view>

namespace quenda::obs::profile {

// The library whose presence marks a runtime folder, loaded by absolute path.
inline constexpr std::string_view library_name = "libobs.so.0";

// The release the engine is built and tested against; compared on major.minor.patch.
inline constexpr std::string_view required_version = "29.0.2";

// libobs appends ".so" to a bare module name, so the versioned name is given.
inline constexpr std::string_view graphics_module = "libobs-opengl.so.1";

// The plug-ins the engine loads, by module name (see load_plugins).
inline constexpr std::array<std::string_view, 4> plugin_allow_list = {
    "linux-capture", "linux-pulseaudio", "obs-ffmpeg", "obs-x264"};

// libobs 29's muxer helper writes every audio track as AAC, so Opus packets would make files
// that cannot be opened: Opus is asked for, AAC is encoded (the container stays MKV).
inline constexpr bool muxer_carries_opus = false;

// libobs's X11 EGL platform (enum obs_nix_platform_type).
inline constexpr int nix_platform_x11_egl = 1;

// Source type ids. The game capture and the per-process audio capture are the engine's own
// sources, registered with libobs at start-up (engine/capture/game_capture_source,
// engine/linux/app_capture_source).
inline constexpr std::string_view display_capture = "xshm_input";
inline constexpr std::string_view game_capture = "game_capture";
inline constexpr std::string_view system_audio_capture = "pulse_output_capture";
inline constexpr std::string_view microphone_capture = "pulse_input_capture";
inline constexpr std::string_view app_audio_capture = "pulse_app_output_capture";

}  // namespace quenda::obs::profile
