// quenda: the main program. One instance per user; a later start hands its command line over.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/audiocap/system_streams.hpp"
#include "app/engine_host/clock.hpp"
#include "app/modules.hpp"
#include "app/real_desktop.hpp"
#include "app/shell/app.hpp"
#include "app/shell/key_remap/key_remap.hpp"
#include "app/shell/startup.hpp"
#include "app/updater/app_updater.hpp"
#include "common/log.hpp"
#include "platform/audio_control.hpp"
#include "platform/audio_streams.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_duplication.hpp"
#include "platform/file_manager.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/monitors.hpp"
#include "platform/process.hpp"
#include "platform/screen_grab.hpp"
#include "platform/single_instance.hpp"
#include "platform/top_windows.hpp"
#include "platform/trash.hpp"
#include "platform/volume_space.hpp"
#include "platform/webview.hpp"

namespace {

using namespace quenda;

// Flushes the C streams by hand because _exit skips what a normal exit does: main's locals and the
// statics are not destroyed and no atexit handler runs. Whatever has to reach the disk must be
// written before this call.
[[noreturn]] void end_process(int code) {
  // Threads of the runtime and the watchers end with the process, as nothing joins them.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // Copied once here, as the helper check, the switches and the instance claim below all read the
  // same list.
  std::vector<std::string> args(argv, argv + argc);
  // The update helper swaps the program's files once this program has ended; nothing else runs.
  if (auto helper_exit = updater::run_update_helper_mode(args)) end_process(*helper_exit);
  updater::recover_interrupted_update();
  // QUENDA_LOG=debug also logs every command call.
  if (auto level = platform::real_environment().variable("QUENDA_LOG"); level == "debug") {
    log::set_minimum_level(log::Level::debug);
  }
  bool background = app::has_switch(args, "--background");

  // A later start can reach the claim's callback before the App exists, so the callback holds a
  // future of it. The shared form can be read by several later starts, where a plain future gives
  // its value once.
  std::promise<app::App*> built;
  std::shared_future<app::App*> ready = built.get_future().share();
  std::error_code ignored;
  // With the error code given, a working folder that no longer exists yields an empty string
  // instead of an exception.
  std::string working_folder = std::filesystem::current_path(ignored).string();
  auto instance = platform::make_single_instance(app::kIdentifier);
  auto claim =
      instance->claim(args, working_folder, [ready](std::vector<std::string> later, std::string) {
        app::App* running = ready.get();  // a start during start-up waits for the app
        // The callback only waits and posts; the command line is moved into the task so that it
        // outlives the callback.
        running->shell().post([running, later = std::move(later)] {
          app::single_instance_callback(*running, later);
        });
      });
  // A failed claim is only logged and the start goes on as if it were the first. After a hand-over
  // the running instance has the command line, so this process ends before it makes a shell.
  if (!claim.ok()) {
    log::warning("Quenda cannot tell whether it already runs: " + claim.error().text());
  } else if (*claim == platform::SingleInstance::Claim::handed_over) {
    return 0;
  }
  // A "--quit" start that found no running instance.
  if (app::has_switch(args, "--quit")) return 0;

  auto shell = platform::make_webview_shell();
  if (!shell.ok()) {
    std::cerr << "error while building Quenda: " << shell.error().text() << "\n";
    return 101;
  }
  auto& environment = platform::real_environment();
  auto& files = platform::real_files();
  // The objects made with new from here on are not deleted: tasks and threads may use them until
  // end_process ends everything at once.
  auto* store = new records::SettingsStore(
      environment, files, static_cast<std::uint32_t>(::getpid()),
      [&environment] { return app::reply_sound_folder_has_files(environment); });
  auto* runtime = new app::TaskRuntime();
  auto* application = new app::App(app::AppServices{**shell, environment, files, *store, *runtime});
  auto* record_streams = new audiocap::SystemRecordStreams(
      [] { return platform::connect_audio_streams("Quenda screen recording"); });
  auto* mixer_streams = new app::mixer::MixerStreams{
      [] {
        // One connection for the program, made when first needed.
        static std::mutex mutex;
        // Static, so that every call shares one connection, and locked, so that two first calls
        // cannot both connect. After a failed connect it stays null: that call returns null and
        // the next one tries again. The caller gets a borrowed pointer.
        static std::unique_ptr<platform::AudioStreams> connection;
        std::lock_guard lock(mutex);
        if (!connection) {
          if (auto connected = platform::connect_audio_streams("Quenda mixer"))
            connection = std::move(connected).value();
        }
        return connection.get();
      },
      [](platform::AudioClock wait) { std::this_thread::sleep_for(wait); }};
  // Failure is not fatal: the KeyRemapper below then gets a null hook. On success release() gives
  // the pointer away, so keyboard_hook no longer frees it.
  auto keyboard_hook = platform::open_keyboard_hook();
  if (!keyboard_hook.ok())
    log::warning("Key Remap is unavailable: " + keyboard_hook.error().text());
  auto& launcher = platform::real_process_launcher();
  // C++ wants designated members in the order the type declares them, so a new one goes in at its
  // declared place.
  auto* facilities = new app::Facilities{
      .launcher = launcher,
      .library = {files, launcher, platform::real_trash(), platform::real_file_manager(),
                  platform::real_volumes()},
      .clipboard = platform::real_clipboard(),
      .shots = {platform::real_screen_grab(), platform::monitors(), platform::top_windows(),
                platform::real_clipboard(), platform::real_trash(), platform::real_file_manager(),
                launcher, static_cast<std::uint32_t>(::getpid())},
      .update_endpoint = updater::built_in_endpoint(),
      .recorder =
          recorder::RecorderFacilities{launcher, *record_streams, platform::real_clipboard(),
                                       platform::desktop_duplication()},
      .voice_clock = &app::real_clock(),
      .mixer = app::MixerFacilities{platform::audio_control(), *mixer_streams},
      .autostart = new platform::XdgAutostart(environment, files),
      .desktop = app::make_real_desktop(**shell),
      .key_remapper =
          new app::KeyRemapper(keyboard_hook.ok() ? keyboard_hook.value().release() : nullptr)};
  app::Modules modules = app::install_modules(*application, *facilities);
  // Tasks use this pointer long after the line has run. That works because main does not leave
  // this scope: it ends in end_process, which does not return.
  app::ShellCapture* capture = &modules.capture;
  updater::Updater* self_updater = modules.updater;
  (*shell)->post([application, capture, background, &built, self_updater] {
    auto setup = app::app_setup(*application, background);
    if (!setup.ok()) {
      std::cerr << "error while running Quenda: " << setup.error().text() << "\n";
      end_process(101);
    }
    app::remember_first_run(*application);
    updater::spawn_update_thread(*self_updater);
    application->runtime().spawn([application, capture] {
      app::startup_capture(*capture);
      app::prepare_hidden_editor(*application);
    });
    // Comes last, as it releases the later starts waiting in the claim's callback; they find an
    // app whose setup has succeeded. A promise takes a value once, so this task must run once.
    built.set_value(application);
  });
  // The loop's result becomes the exit code. Returning it instead would destroy main's locals
  // while other threads may still use them.
  end_process((*shell)->run());
}
