// quenda: the main program. One instance per user; a later start hands its command line over.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/audio_ui/audio_commands.hpp"
#include "app/audiocap/system_streams.hpp"
#include "app/editor/app_editor.hpp"
#include "app/library/app_library.hpp"
#include "app/library/clip_list.hpp"
#include "app/library/library.hpp"
#include "app/mixer/mixer.hpp"
#include "app/real_desktop.hpp"
#include "app/recorder/app_recorder.hpp"
#include "app/replay/capture_control.hpp"
#include "app/replay/shell_capture.hpp"
#include "app/shell/app.hpp"
#include "app/shell/autostart.hpp"
#include "app/shell/key_remap.hpp"
#include "app/shell/startup.hpp"
#include "app/shot/commands.hpp"
#include "app/updater/app_updater.hpp"
#include "app/voice/voice.hpp"
#include "app/voicecmd/shell_clip_voice.hpp"
#include "app/voicecmd/sound_streams.hpp"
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
#include "platform/webview.hpp"

namespace {

using namespace quenda;

[[noreturn]] void end_process(int code) {
  // Threads of the runtime and the watchers end with the process, as nothing joins them.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The update helper swaps the program's files once this program has ended; nothing else runs.
  if (auto helper_exit = updater::run_update_helper_mode(args)) end_process(*helper_exit);
  updater::recover_interrupted_update();
  // QUENDA_LOG=debug also logs every command call.
  if (auto level = platform::real_environment().variable("QUENDA_LOG"); level == "debug") {
    log::set_minimum_level(log::Level::debug);
  }
  bool background = app::has_switch(args, "--background");

  std::promise<app::App*> built;
  std::shared_future<app::App*> ready = built.get_future().share();
  std::error_code ignored;
  std::string working_folder = std::filesystem::current_path(ignored).string();
  auto instance = platform::make_single_instance(app::kIdentifier);
  auto claim =
      instance->claim(args, working_folder, [ready](std::vector<std::string> later, std::string) {
        app::App* running = ready.get();  // a start during start-up waits for the app
        running->shell().post([running, later = std::move(later)] {
          app::single_instance_callback(*running, later);
        });
      });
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
  auto* store = new records::SettingsStore(
      environment, files, static_cast<std::uint32_t>(::getpid()),
      [&environment] { return app::reply_sound_folder_has_files(environment); });
  auto* runtime = new app::TaskRuntime();
  auto* application = new app::App(app::AppServices{**shell, environment, files, *store, *runtime});
  app::install_shell_hooks(*application);
  auto* self_updater = &updater::install_updater(*application, updater::built_in_endpoint());
  auto& library = library::install_library(
      *application, {files, platform::real_process_launcher(), platform::real_trash(),
                     platform::real_file_manager(), platform::real_volumes()});
  auto& editor = editor::install_editor(*application, library, platform::real_clipboard());
  auto& shots = shot::install_shots(
      *application,
      {platform::real_screen_grab(), platform::monitors(), platform::top_windows(),
       platform::real_clipboard(), platform::real_trash(), platform::real_file_manager(),
       platform::real_process_launcher(), static_cast<std::uint32_t>(::getpid())});
  auto* record_streams = new audiocap::SystemRecordStreams(
      [] { return platform::connect_audio_streams("Quenda screen recording"); });
  recorder::install_app_recorder(*application, library, editor, shots,
                                 {platform::real_process_launcher(), *record_streams,
                                  platform::real_clipboard(), platform::desktop_duplication()});
  auto* capture = new app::ShellCapture(*application);
  app::register_capture_commands(*application, *capture);
  application->set_shutdown_step(app::ShutdownStep::capture,
                                 [capture] { app::stop_capture(*capture); });
  app::voice::install_voice_studio(*application, platform::real_process_launcher(),
                                   app::real_clock());
  auto* mixer_streams = new app::mixer::MixerStreams{
      [] {
        // One connection for the program, made when first needed.
        static std::mutex mutex;
        static std::unique_ptr<platform::AudioStreams> connection;
        std::lock_guard lock(mutex);
        if (!connection) {
          if (auto connected = platform::connect_audio_streams("Quenda mixer"))
            connection = std::move(connected).value();
        }
        return connection.get();
      },
      [](platform::AudioClock wait) { std::this_thread::sleep_for(wait); }};
  auto& mixer = app::mixer::install_mixer(*application, platform::audio_control(), *mixer_streams);
  auto clip_voice = voicecmd::install_clip_voice(
      *application,
      {capture, voicecmd::make_sound_stream_audio(), &platform::real_process_launcher(),
       [&mixer] { return app::mixer::reply_targets(mixer); }});
  app::register_audio_commands(*application, clip_voice, platform::real_process_launcher());
  auto* autostart = new platform::XdgAutostart(environment, files);
  application->hooks().autostart_enabled = [autostart] {
    return app::autostart_enabled(*autostart);
  };
  application->hooks().set_autostart = [autostart](bool enabled) {
    return app::set_autostart(*autostart, enabled);
  };
  application->hooks().disk_info = [](const std::filesystem::path& folder) {
    return library::disk_info(library::process_library().clip_files(), folder);
  };
  application->hooks().prune_clip_index = [](const std::string& folder) {
    library::process_library().index().prune(folder);
  };
  application->hooks().newest_clip = [](const std::filesystem::path& folder) {
    auto newest = library::collect_clips(library::process_library().clip_files(), folder, 1);
    return newest.empty() ? std::nullopt
                          : std::optional<std::filesystem::path>(newest.front().path);
  };
  application->attach_desktop(app::make_real_desktop(**shell));
  auto keyboard_hook = platform::open_keyboard_hook();
  if (!keyboard_hook.ok())
    log::warning("Key Remap is unavailable: " + keyboard_hook.error().text());
  application->attach_key_remapper(
      new app::KeyRemapper(keyboard_hook.ok() ? keyboard_hook.value().release() : nullptr));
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
    built.set_value(application);
  });
  end_process((*shell)->run());
}
