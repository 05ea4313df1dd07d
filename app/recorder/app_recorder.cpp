/*
 * Joins the screen recorder to the running app. install_app_recorder is the way in: it takes the
 * overlay's functions from the shots module, builds a RecorderHost whose callbacks reach into the
 * app, library and editor, installs the recorder with its commands and shutdown step, and last
 * gives the shots module a step that can stop a recording. The callbacks keep references, so the
 * app and those modules must outlive the recorder.
 */
#include "app/recorder/app_recorder.hpp"

#include <chrono>

#include "app/editor/online.hpp"
#include "app/replay/capture_app.hpp"
#include "app/replay/replay_state.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/tray/tray.hpp"
#include "app/shot/screenshot.hpp"

namespace quenda::recorder {

namespace {

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives a negative count, which would wrap to a huge unsigned
  // number; it becomes 0 instead. For example, 1.5 s after the epoch gives 1500 and 5 ms before it
  // gives 0.
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  // A missing key and a value that is not text both give an empty string, so callers cannot tell
  // them apart.
  return found && found->is_string() ? found->as_string() : std::string();
}

}  // namespace

RecorderHost app_recorder_host(app::App& app, library::Library& library, editor::Editor& editor,
                               RecorderFacilities facilities, OverlayAccess overlay) {
  RecorderHost host;
  host.ffmpeg = library.media().ffmpeg_path();
  // The facilities are a by-value parameter, but this member is a reference, so the address is
  // that of the caller's launcher and stays valid after the return. The same holds for the
  // streams, duplication and clipboard used below.
  host.launcher = &facilities.launcher;
  host.streams = &facilities.streams;
  host.work_dir = [&library] {
    const std::filesystem::path folder = library.media().cache_dir() / "recording";
    // A failure to make the folder is not reported here; the path is returned all the same, and a
    // later write into it would fail.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
  };
  host.picture_input = [&app, &duplication = facilities.duplication](const PixelRect& monitor) {
    return PictureInput{
        duplication.output_index({monitor.left, monitor.top, monitor.right, monitor.bottom}),
        app.environment().variable("DISPLAY").value_or(":0"), ""};
  };
  host.unix_millis = unix_millis_now;
  host.stamp = std::move(overlay.stamp);
  host.settings = [&app] { return app.state().settings(); };
  host.encoder_family = [&app] {
    // The lock covers the read of the cache. The result is a string of its own, so nothing points
    // into the cache once the lock is gone.
    std::lock_guard lock(app.state().caps_mutex);
    return text_member(app.state().caps_cache, "vendor");
  };
  // Copied into the lambda, since the parameter ends with this call. The function may be empty,
  // when there is no Voice Studio, and that counts as not running.
  host.voice_active = [voice_active = facilities.voice_active] {
    return voice_active && voice_active();
  };
  host.frozen_monitor = std::move(overlay.frozen_monitor);
  host.reset_overlay = std::move(overlay.reset_overlay);
  host.show_rec_area = [&app](const PixelRect& monitor, const PixelRect& region) {
    // The posted work can run after this call has returned, so both rectangles are captured by
    // value.
    app.shell().post([&app, monitor, region] { app::show_rec_area(app, monitor, region); });
  };
  host.hide_rec_overlays = [&app] {
    app.shell().post([&app] { app::set_rec_overlays_visible(app); });
  };
  host.emit = [&app](std::string_view event, const json::Value& payload) {
    app.emit(event, app::value_reply(payload));
  };
  host.refresh_tray = [&app] {
    // Looked up at each call and allowed to be null; the tray then gets a default JSON value in
    // place of the replay state.
    app::CaptureApp* capture = app.capture();
    app::schedule_update_tray(app,
                              capture ? app::replay_state_json(capture->replay()) : json::Value());
  };
  host.toast = [&app](std::string_view kind, std::string_view title, std::string_view detail) {
    app::toast(app, kind, title, detail);
  };
  host.toast_with_image = [&app](std::string_view kind, std::string_view title,
                                 std::string_view detail, std::string_view image) {
    app::toast_with_image(app, kind, title, detail, image);
  };
  host.copy_to_clipboard = [&clipboard = facilities.clipboard](const std::filesystem::path& file) {
    return clipboard.copy_files({file}).ok();
  };
  host.probe = [&library](const std::filesystem::path& file) {
    return library.probes().probe_clip(file.string());
  };
  host.encode_for_online = [&editor](const editor::OnlineEncode& encode,
                                     const editor::Progress& progress) {
    return editor::encode_for_online(editor, encode, progress);
  };
  host.run_blocking = [&app](std::function<void()> work) {
    // get() holds the calling thread until the work is done, so the caller can rely on its results
    // afterwards.
    app.runtime().spawn_blocking(std::move(work)).get();
  };
  return host;
}

void register_recorder_commands(app::CommandBridge& bridge, Recorder& recorder) {
  bridge.add("rec_start", app::CommandKind::task,
             [&recorder](const app::CommandCall& call) -> Result<app::JsonText> {
               auto request = call.required<records::StartReq>("req");
               if (!request) return request.take_error();
               if (auto started = recorder.start(*request); !started) return started.take_error();
               return app::null_reply();
             });
  bridge.add("rec_stop", app::CommandKind::task,
             [&recorder](const app::CommandCall& call) -> Result<app::JsonText> {
               // With discard left out the recording is kept. An argument that cannot be read
               // returns its error before the recorder is touched.
               auto discard = call.optional<bool>("discard");
               if (!discard) return discard.take_error();
               recorder.stop(discard->value_or(false));
               return app::null_reply();
             });
  bridge.add("rec_state", app::CommandKind::sync,
             [&recorder](const app::CommandCall&) -> Result<app::JsonText> {
               return app::value_reply(recorder.state_json());
             });
}

Recorder& install_recorder(app::App& app, RecorderHost host) {
  // Built on the first call only: a second call would ignore its host and return the same
  // recorder. Being static, it can be used by the shutdown step below without a capture.
  static Recorder recorder(std::move(host));
  register_recorder_commands(app.bridge(), recorder);
  app.set_shutdown_step(app::ShutdownStep::screen_recording, [] {
    if (recorder.active()) recorder.stop(false);
  });
  return recorder;
}

}  // namespace quenda::recorder

namespace quenda::recorder {

OverlayAccess overlay_access(shot::Shots& shots) {
  // The order must match the fields of OverlayAccess: frozen monitor, reset, stamp. The rectangle
  // is copied edge by edge from the shots module's type into the recorder's.
  return {[&shots] {
            const shot::MonitorRect frozen = shots.frozen_monitor_rect();
            return PixelRect{frozen.left, frozen.top, frozen.right, frozen.bottom};
          },
          [&shots] { (void)shots.reset_capture_overlay(); }, shot::capture_stamp};
}

void lend_recorder_step(app::App& app, shot::Shots& shots, Recorder& recorder) {
  shots.set_recorder_step([&app, &recorder](bool bar) {
    // False lets the overlay open as usual; true says that the request was used up by stopping the
    // recording. The stop is spawned, so the caller gets its answer without waiting for it.
    if (!bar || !recorder.active()) return false;
    app.runtime().spawn([&recorder] { recorder.stop(false); });
    return true;
  });
}

Recorder& install_app_recorder(app::App& app, library::Library& library, editor::Editor& editor,
                               shot::Shots& shots, RecorderFacilities facilities) {
  Recorder& recorder = install_recorder(
      app, app_recorder_host(app, library, editor, facilities, overlay_access(shots)));
  // Comes last because the step needs the finished recorder, while the recorder's host already
  // needed the shots module.
  lend_recorder_step(app, shots, recorder);
  return recorder;
}

}  // namespace quenda::recorder
