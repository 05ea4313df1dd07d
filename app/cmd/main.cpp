// quenda-cmd: the command bridge and the program's modules over the platform fakes, driven by
// JSON lines on standard input, for tests and reviewers. Each input line is
//   {"cmd": name, "args": {...}}                  a page call from "main" (or "label": ...)
//   {"cmd": name, "body": text, "headers": {...}}  a call with a raw body
// and the output has one line per reply, {"reply": line number, "ok": ..., "value": ...}, and
// one per event, {"event": name, "to": label or null, "payload": ...}. Settings and data go to
// the usual folders of the environment (point XDG_CONFIG_HOME and XDG_DATA_HOME elsewhere).
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/audiocap/system_streams.hpp"
#include "app/modules.hpp"
#include "app/shell/app.hpp"
#include "app/shell/startup.hpp"
#include "app/updater/app_updater.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "common/log.hpp"
#include "platform/audio_streams.hpp"
#include "platform/fake/autostart.hpp"
#include "platform/fake/clipboard.hpp"
#include "platform/fake/desktop_duplication.hpp"
#include "platform/fake/file_manager.hpp"
#include "platform/fake/monitors.hpp"
#include "platform/fake/process.hpp"
#include "platform/fake/screen_grab.hpp"
#include "platform/fake/top_windows.hpp"
#include "platform/fake/webview.hpp"

namespace {

using namespace quenda;

std::mutex output_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

std::string text_member(const json::Value& line, std::string_view key, std::string fallback) {
  const json::Value* value = line.find(key);
  return value && value->is_string() ? value->as_string() : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // A copy of the driver acts as the update helper too, so an install can be followed end to end.
  if (auto helper_exit = updater::run_update_helper_mode(args)) ::_exit(*helper_exit);
  updater::recover_interrupted_update();
  log::set_sink(log::line_sink([](std::string_view line) {
    std::lock_guard lock(output_mutex);
    std::cerr << line << std::endl;
  }));
  platform::fake::FakeWebViewShell shell;
  shell.on_event([](const platform::fake::SentEvent& sent) {
    std::string line = "{\"event\":";
    json::write_string(line, sent.event);
    line += ",\"to\":";
    if (sent.target.empty()) {
      line += "null";
    } else {
      json::write_string(line, sent.target);
    }
    line += ",\"payload\":" + sent.payload_json + "}";
    print_line(line);
  });
  auto& environment = platform::real_environment();
  auto& files = platform::real_files();
  records::SettingsStore store(
      environment, files, static_cast<std::uint32_t>(::getpid()),
      [&environment] { return app::reply_sound_folder_has_files(environment); });
  app::TaskRuntime runtime;
  app::App application(app::AppServices{shell, environment, files, store, runtime});
  // The desktop's trash is real (its folder follows XDG_DATA_HOME); no file manager opens.
  platform::fake::FakeFileManager file_manager;
  // Autostart entries are kept in memory, so the driver never starts at the user's login.
  platform::fake::FakeAutostart autostart;
  // Nothing reaches the desktop's clipboard.
  platform::fake::FakeClipboard clipboard;
  // One 1920 x 1080 display of one colour, no windows, no programs started.
  platform::fake::FakeScreenGrab screen;
  platform::fake::FakeMonitors monitors;
  monitors.displays = {{"", "screen", "", {0, 0, 1920, 1080}, true}};
  platform::fake::FakeTopWindows windows;
  platform::fake::FakeProcessLauncher shot_launcher;
  // Screen recordings run the real FFmpeg on $DISPLAY and the real sound system.
  audiocap::SystemRecordStreams record_streams(
      [] { return platform::connect_audio_streams("quenda-cmd"); });
  platform::fake::FakeDesktopDuplication duplication;
  auto& launcher = platform::real_process_launcher();
  app::Facilities facilities{
      .launcher = launcher,
      .library = {files, launcher, platform::real_trash(), file_manager, platform::real_volumes()},
      .clipboard = clipboard,
      .shots = {screen, monitors, windows, clipboard, platform::real_trash(), file_manager,
                shot_launcher, static_cast<std::uint32_t>(::getpid())},
      // No update thread: the driver checks and downloads only when asked, from the endpoint
      // given by "--update-url", "--update-key" and "--update-ca".
      .update_endpoint = updater::endpoint_from_arguments(args),
      .recorder = recorder::RecorderFacilities{launcher, record_streams, clipboard, duplication},
      .autostart = &autostart};
  app::install_modules(application, facilities);
  auto setup = app::app_setup(application, app::has_switch(args, "--background"));
  if (!setup.ok()) {
    std::cerr << "quenda-cmd: " << setup.error().text() << "\n";
    return 1;
  }

  std::atomic<int> pending = 0;
  std::atomic<bool> input_ended = false;
  auto reply_printer = [&](int number) {
    return [&, number](platform::fake::Reply reply) {
      print_line("{\"reply\":" + std::to_string(number) +
                 ",\"ok\":" + (reply.ok ? "true" : "false") + ",\"value\":" + reply.json + "}");
      if (--pending == 0 && input_ended) shell.post([&] { shell.exit(0); });
    };
  };
  std::thread reader([&] {
    std::string text;
    int number = 0;
    while (std::getline(std::cin, text)) {
      ++number;
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto line = json::parse(text);
      if (!line.ok() || !line->is_object() || !line->find("cmd")) {
        print_line("{\"reply\":" + std::to_string(number) +
                   ",\"ok\":false,\"value\":\"quenda-cmd: a line is {\\\"cmd\\\": name, "
                   "\\\"args\\\": {...}}\"}");
        continue;
      }
      ++pending;
      std::string cmd = text_member(*line, "cmd", "");
      std::string label = text_member(*line, "label", "main");
      const json::Value* body = line->find("body");
      if (body && body->is_string()) {
        std::map<std::string, std::string> headers;
        if (const json::Value* given = line->find("headers"); given && given->is_object()) {
          for (const auto& member : given->as_object()) {
            if (member.value.is_string()) headers[member.key] = member.value.as_string();
          }
        }
        shell.post([&, cmd, label, bytes = body->as_string(), headers, number] {
          shell.invoke_raw(label, cmd, bytes, headers, reply_printer(number));
        });
      } else {
        const json::Value* given = line->find("args");
        std::string call_args = given ? json::to_compact(*given) : "{}";
        shell.post([&, cmd, label, call_args, number] {
          shell.invoke(label, cmd, call_args, reply_printer(number));
        });
      }
    }
    input_ended = true;
    shell.post([&] {
      if (pending == 0) shell.exit(0);
    });
  });
  int code = shell.run();
  reader.detach();  // still reading when a "quit" ended the run
  // Not fflush(nullptr): that waits for standard input's lock, which the reader holds.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
