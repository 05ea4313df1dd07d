#pragma once

// The recorder of the running program: its host filled from the app, the commands rec_start,
// rec_stop and rec_state, and the shutdown step.

#include <functional>
#include <string>

#include "app/bridge/bridge.hpp"
#include "app/editor/editor.hpp"
#include "app/library/library.hpp"
#include "app/recorder/recorder.hpp"
#include "app/shell/app.hpp"
#include "app/shot/overlay.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_duplication.hpp"

namespace quenda::recorder {

// What the recorder takes of the capture overlay, which its own module owns.
struct OverlayAccess {
  std::function<PixelRect()> frozen_monitor;
  std::function<void()> reset_overlay;
  // The local time as capture file names write it.
  std::function<std::string()> stamp;
};

struct RecorderFacilities {
  platform::ProcessLauncher& launcher;
  audiocap::RecordStreams& streams;
  platform::Clipboard& clipboard;
  platform::DesktopDuplication& duplication;
  // Whether Voice Studio runs; never without it.
  std::function<bool()> voice_active;
};

RecorderHost app_recorder_host(app::App& app, library::Library& library, editor::Editor& editor,
                               RecorderFacilities facilities, OverlayAccess overlay);

void register_recorder_commands(app::CommandBridge& bridge, Recorder& recorder);

// The capture overlay's frozen monitor, its reset and the capture stamp.
OverlayAccess overlay_access(shot::Shots& shots);

// The recorder's step in opening the overlay: with the bar asked for while a recording runs,
// the recording is stopped and kept (on a task) instead.
void lend_recorder_step(app::App& app, shot::Shots& shots, Recorder& recorder);

// Makes the process's one recorder, registers its commands and stops a recording (keeping it) first
// when the program quits. Called once, before setup; the recorder lives until the process ends.
Recorder& install_recorder(app::App& app, RecorderHost host);

// All of the above for the running program.
Recorder& install_app_recorder(app::App& app, library::Library& library, editor::Editor& editor,
                               shot::Shots& shots, RecorderFacilities facilities);

}  // namespace quenda::recorder
