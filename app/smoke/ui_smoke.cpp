// The UI smoke host: the real program's bridge and modules (on folders of its own) with one real
// WebKitGTK window showing the built UI, driven by a test script run inside the page.
//
//   quenda_ui_smoke SCRIPT.js [KIND]
//
// The script runs in the page after the UI has started, with these helpers on window.smoke:
//   until(fn, ms)   resolves once fn() is true (fails after ms, 20 s by default)
//   click(text)     clicks the first button whose text or accessible label is text
//   emit(e, p)      has the backend emit event e with payload p to every window
//   exec(argv)      runs a program (xdotool, xwininfo, import) and resolves with its output
//   errors          the page's uncaught errors and console errors so far
//   eventAt         when the last event reached the page (performance.now())
//   shots           the folder for screenshots (QUENDA_SMOKE_SHOTS), empty when not set
// and ends with smoke.done(result): the host prints the result as one JSON line and exits 0 when
// result.ok is true, else 1. A script that does not end within two minutes fails.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/audio_ui/audio_commands.hpp"
#include "app/engine_host/clock.hpp"
#include "app/mixer/mixer.hpp"
#include "app/replay/shell_capture.hpp"
#include "app/shell/app.hpp"
#include "app/shell/startup.hpp"
#include "app/voice/voice.hpp"
#include "app/voicecmd/shell_clip_voice.hpp"
#include "app/voicecmd/sound_streams.hpp"
#include "platform/audio_control.hpp"
#include "platform/process.hpp"
#include "platform/webview.hpp"

namespace {

using namespace quenda;

// Loaded before the UI's own module: collects errors and offers the helpers.
constexpr char kHarness[] = R"(<script>
(() => {
  const errors = [];
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push('rejected: ' + String(e.reason)));
  const consoleError = console.error.bind(console);
  console.error = (...args) => { errors.push(args.map(String).join(' ')); consoleError(...args); };
  let next = 1e9;
  const waiting = new Map();
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, { resolve, reject });
    window.webkit.messageHandlers.quenda.postMessage(JSON.stringify({ type: 'invoke', id, cmd, args }));
  });
  // Replies to the smoke's own calls; everything else goes to the UI's transport.
  let uiReceive;
  Object.defineProperty(window, '__quendaReceive', {
    configurable: true,
    get: () => (m) => {
      if (m.event !== undefined) window.smoke.eventAt = performance.now();
      const mine = m.reply !== undefined && waiting.get(m.reply);
      if (!mine) return uiReceive && uiReceive(m);
      waiting.delete(m.reply);
      m.ok ? mine.resolve(m.value) : mine.reject(m.value);
    },
    set: (fn) => { uiReceive = fn; },
  });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  window.smoke = {
    errors,
    sleep,
    async until(fn, ms = 20000) {
      const end = Date.now() + ms;
      while (!fn()) {
        if (Date.now() > end) throw new Error('timed out waiting for ' + fn);
        await sleep(50);
      }
    },
    click(text) {
      const button = [...document.querySelectorAll('button')].find(
        (b) => b.getAttribute('aria-label') === text || b.textContent.trim() === text);
      if (!button) throw new Error('no button ' + text);
      button.click();
    },
    emit: (event, payload) => call('smoke_emit', { event, payload: JSON.stringify(payload) }),
    exec: (argv) => call('smoke_exec', { argv }),
    shots: window.__smokeShots || '',
    done: (result) => call('smoke_done', { ok: result.ok === true, result: JSON.stringify(result) }),
  };
  // Every window loads the UI; only the one of the chosen kind runs the script.
  const kind = location.hash.replace(/^#/, '').split('?')[0] || 'main';
  if (kind !== window.__smokeKind) return;
  window.addEventListener('load', async () => {
    try {
      await import('./smoke.js');
    } catch (e) {
      await window.smoke.done({ ok: false, error: String(e && e.stack || e), errors });
    }
  });
})();
</script>)";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program's standard output; the test's own tools only.
std::string run_program(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    line += "'";
    for (char c : arg)
      line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "' ";
  }
  std::string output;
  if (FILE* pipe = ::popen((line + "2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quenda_ui_smoke SCRIPT.js [KIND]\n";
    return 2;
  }
  std::string script = read_file(argv[1]);
  std::string kind = argc > 2 ? argv[2] : "main";
  char pattern[] = "/tmp/quenda-smoke-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  for (auto [name, sub] :
       {std::pair{"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"}, {"HOME", "/home"}}) {
    std::filesystem::create_directories(root + sub);
    ::setenv(name, (root + sub).c_str(), 1);
  }
  auto shell = platform::make_webview_shell();
  if (!shell.ok()) {
    std::cerr << shell.error().text() << "\n";
    return 1;
  }
  auto& environment = platform::real_environment();
  records::SettingsStore store(environment, platform::real_files(), ::getpid(),
                               [] { return false; });
  app::TaskRuntime runtime;
  app::App application(
      app::AppServices{**shell, environment, platform::real_files(), store, runtime});
  app::install_shell_hooks(application, [&](const platform::SchemeRequest& request) {
    if (request.path == "/smoke.js") {
      platform::SchemeResponse response;
      response.content_type = "text/javascript";
      response.body = script;
      return response;
    }
    platform::SchemeResponse response = app::serve_pages(request);
    if (request.path == "/index.html" || request.path == "/") {
      auto head = response.body.find("<head>");
      const char* shots = std::getenv("QUENDA_SMOKE_SHOTS");
      std::string folder = "<script>window.__smokeShots=" +
                           json::to_compact(json::Value(std::string(shots ? shots : ""))) +
                           ";window.__smokeKind=" + json::to_compact(json::Value(kind)) +
                           "</script>";
      if (head != std::string::npos) response.body.insert(head + 6, folder + kHarness);
    }
    return response;
  });
  // The audio modules on the machine's sound server, and capture control for the device lists;
  // the mixer never plays here.
  app::ShellCapture capture(application);
  auto& launcher = platform::real_process_launcher();
  app::voice::install_voice_studio(application, launcher, app::real_clock());
  app::mixer::MixerStreams no_streams{[] { return nullptr; }, [](platform::AudioClock) {}};
  app::mixer::install_mixer(application, platform::audio_control(), no_streams);
  auto clip_voice = voicecmd::install_clip_voice(
      application, {&capture, voicecmd::make_sound_stream_audio(), &launcher, {}});
  app::register_audio_commands(application, clip_voice, launcher);
  int code = 1;
  auto& bridge = application.bridge();
  bridge.add("smoke_emit", app::CommandKind::sync,
             [&](const app::CommandCall& call) -> Result<app::JsonText> {
               auto event = call.required<std::string>("event");
               if (!event.ok()) return event.take_error();
               auto payload = call.required<std::string>("payload");
               if (!payload.ok()) return payload.take_error();
               (*shell)->emit(*event, *payload);
               return app::null_reply();
             });
  bridge.add("smoke_exec", app::CommandKind::sync,
             [&](const app::CommandCall& call) -> Result<app::JsonText> {
               auto args = call.required<std::vector<std::string>>("argv");
               if (!args.ok()) return args.take_error();
               return app::value_reply(json::Value(run_program(*args)));
             });
  bridge.add("smoke_done", app::CommandKind::sync,
             [&](const app::CommandCall& call) -> Result<app::JsonText> {
               auto ok = call.required<bool>("ok");
               if (!ok.ok()) return ok.take_error();
               auto result = call.required<std::string>("result");
               if (!result.ok()) return result.take_error();
               std::cout << *result << std::endl;
               code = *ok ? 0 : 1;
               (*shell)->exit(code);
               return app::null_reply();
             });
  auto setup = app::app_setup(application, false);
  if (!setup.ok()) {
    std::cerr << setup.error().text() << "\n";
    return 1;
  }
  (void)(*shell)->resize(kind, 1280, 800);
  (void)(*shell)->show(kind);
  std::thread([&shell] {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    (*shell)->post([&shell] {
      std::cout << "{\"ok\":false,\"error\":\"the script did not finish within two minutes\"}"
                << std::endl;
      (*shell)->exit(1);
    });
  }).detach();
  code = (*shell)->run();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::fflush(nullptr);
  ::_exit(code);
}
