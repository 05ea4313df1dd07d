#pragma once

// Clip by voice inside the running program: the host over the shell's App and the bodies the
// audio page's commands call.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "app/voicecmd/host.hpp"

namespace quenda::app {
class CaptureApp;
}

namespace quenda::voicecmd {

// What the program lends clip by voice besides the App.
struct ClipVoiceWiring {
  // Instant Replay: its state and saving; absent in programs without capture control.
  app::CaptureApp* capture = nullptr;
  std::shared_ptr<ClipVoiceAudio> audio;
  platform::ProcessLauncher* launcher = nullptr;
  // The mixer's reply outputs; without a mixer, the default output at gain 1 (what the mixer
  // gives while it is off).
  std::function<std::vector<ReplyTarget>()> reply_targets;
  // Whether Voice Studio runs; never without it.
  std::function<bool()> voice_active;
};

// Builds the host; the program's settings reach it through apply_clip_voice.
std::shared_ptr<ClipVoiceHost> install_clip_voice(app::App& app, ClipVoiceWiring wiring);

}  // namespace quenda::voicecmd
