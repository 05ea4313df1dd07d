#pragma once

// The composition root: every module of the program installed over the facilities a program
// picks, and connected to the shell through its ports. The main program, the command driver and
// the UI smoke host differ only in their facilities.

#include <optional>

#include "app/adapters/shell_capture.hpp"
#include "app/engine_host/clock.hpp"
#include "app/library/library.hpp"
#include "app/mixer/mixer.hpp"
#include "app/recorder/app_recorder.hpp"
#include "app/shell/app.hpp"
#include "app/shell/key_remap/key_remap.hpp"
#include "app/shell/startup.hpp"
#include "app/shot/overlay.hpp"
#include "app/updater/endpoint.hpp"
#include "app/updater/updater.hpp"
#include "platform/autostart.hpp"
#include "platform/clipboard.hpp"
#include "platform/process.hpp"
#include "platform/webview.hpp"

namespace quenda::app {

// The audio mixer's sound system.
struct MixerFacilities {
  platform::AudioControl& control;
  mixer::MixerStreams& streams;
};

// What a program gives its modules. An absent optional part leaves its module out.
struct Facilities {
  // The programs the modules start: FFmpeg, the capture engine, the workers.
  platform::ProcessLauncher& launcher;
  library::LibraryFacilities library;
  platform::Clipboard& clipboard;
  shot::ShotFacilities shots;
  // The app's pages.
  platform::SchemeHandler pages = serve_pages;
  std::optional<updater::UpdateEndpoint> update_endpoint;
  // The screen recorder; whether Voice Studio runs is filled in here.
  std::optional<recorder::RecorderFacilities> recorder;
  // Voice Studio's clock.
  Clock* voice_clock = nullptr;
  std::optional<MixerFacilities> mixer;
  platform::AutostartEntries* autostart = nullptr;
  DesktopServices* desktop = nullptr;
  KeyRemapper* key_remapper = nullptr;
};

// What the program's own start-up steps use.
struct Modules {
  ShellCapture& capture;
  // Null without an update endpoint.
  updater::Updater* updater = nullptr;
};

// Installs the shell and every module the facilities allow and fills the shell's ports; once,
// before setup. The modules live until the process ends.
Modules install_modules(App& app, Facilities& facilities);

}  // namespace quenda::app
