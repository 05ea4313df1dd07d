// The UI smoke host: the real program's bridge and modules (on folders of its own) with one real
// WebKitGTK window showing the built UI, driven by a test script run inside the page.
//
//   quenda_ui_smoke SCRIPT.js [KIND]
//
// The script runs in the page after the UI has started, with these helpers on window.smoke:
//   until(fn, ms)   resolves once fn() is true (fails after ms, 20 s by default)
//   click(text)     clicks the first button whose text or accessible label is text
//   emit(e, p)      has the backend emit event e with payload p to every window
//   invoke(c, args) calls the program's command c
//   shell(what, p)  runs a shell entry point with payload p: "toast" {kind, title, detail},
//                   "launcher" (the launcher hotkey), "indicator" and "mic" (the replay and
//                   Voice Studio states), "recarea" {monitor, area} as [left, top, right, bottom]
//   commands        the commands the small windows called that the host stands in for
//                   (rec_state, rec_stop), with their arguments
//   exec(argv)      runs a program (xdotool, xwininfo, import) and resolves with its output
//   windowId(title) the X id of this program's window of that title (tests run side by side,
//                   each with windows of the same titles)
//   call(cmd, args) calls one of the program's commands and resolves with its reply
//   errors          the page's uncaught errors and console errors so far
//   eventAt         when the last event reached the page (performance.now())
//   lastPayload     the payload of the latest of each event the page heard, by event name
//   shots           the folder for screenshots (QUENDA_SMOKE_SHOTS), empty when not set
//   runs            how many times a benchmark repeats (QUENDA_SMOKE_RUNS), 1 when not set
//   starts          how many times the script has started: the program may reload its page
//   firstPaint(id, what, payload)  runs shell(what, payload) and resolves with the milliseconds
//                   until the X server has the window of that X id on the screen and until it
//                   shows it drawn: {onScreenMs, drawnMs} (negative: not within 10 s)
//   settled()       resolves once the page's entrance animations (those ending within a second)
//                   have played and a frame after them was drawn
//   untilDrawn(id, ms)  resolves with the milliseconds until the X server shows the window of
//                   that X id on the screen and drawn (not black), -1 when not within ms (10 s)
//   timeScale       QUENDA_TEST_TIME_SCALE, 1 when not set: tests multiply their bounds by it
//   processes()     this program and the processes it started: [{pid, name, rssKb, pssKb}]
// The shell entries also take "show" and "hide" {label}.
// and ends with smoke.done(result): the host prints the result as one JSON line and exits 0 when
// result.ok is true, else 1. A script that does not end within two minutes (or
// QUENDA_SMOKE_SECONDS), times the time scale, fails and names the waits it was in. With
// QUENDA_SMOKE_MIXER=play the audio mixer plays on the sound server (it is off otherwise, with no
// sound connection).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>

#include "app/engine_host/clock.hpp"
#include "app/modules.hpp"
#include "app/real_desktop.hpp"
#include "app/shell/app.hpp"
#include "app/shell/hotkeys/hotkeys.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/windows/windows.hpp"
#include "app/smoke/paint_watch.hpp"
#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "platform/audio_control.hpp"
#include "platform/audio_streams.hpp"
#include "platform/clipboard.hpp"
#include "platform/fake/file_manager.hpp"
#include "platform/fake/process.hpp"
#include "platform/fake/trash.hpp"
#include "platform/file_manager.hpp"
#include "platform/monitors.hpp"
#include "platform/process.hpp"
#include "platform/screen_grab.hpp"
#include "platform/testing/process_memory.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/top_windows.hpp"
#include "platform/trash.hpp"
#include "platform/volume_space.hpp"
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
  // What the script waits for now, told when it does not finish in time.
  const pending = new Set();
  const waitingFor = async (what, promise) => {
    pending.add(what);
    try {
      return await promise;
    } finally {
      pending.delete(what);
    }
  };
  const call = (cmd, args) => waitingFor(`${cmd} ${JSON.stringify(args)}`, new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, { resolve, reject });
    window.webkit.messageHandlers.quenda.postMessage(JSON.stringify({ type: 'invoke', id, cmd, args }));
  }));
  // Replies to the smoke's own calls; everything else goes to the UI's transport.
  let uiReceive;
  Object.defineProperty(window, '__quendaReceive', {
    configurable: true,
    get: () => (m) => {
      if (m.event !== undefined) {
        window.smoke.eventAt = performance.now();
        window.smoke.lastPayload[m.event] = m.payload;
      }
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
    lastPayload: {},
    // Bounds are written for a quiet machine; a small or busy one's CI stretches them.
    timeScale: window.__smokeTimeScale || 1,
    async until(fn, ms = 20000) {
      const end = Date.now() + ms * window.smoke.timeScale;
      await waitingFor(String(fn), (async () => {
        while (!fn()) {
          if (Date.now() > end) throw new Error('timed out waiting for ' + fn);
          await sleep(50);
        }
      })());
    },
    click(text) {
      const button = [...document.querySelectorAll('button')].find(
        (b) => b.getAttribute('aria-label') === text || b.textContent.trim() === text);
      if (!button) throw new Error('no button ' + text);
      button.click();
    },
    emit: (event, payload) => call('smoke_emit', { event, payload: JSON.stringify(payload) }),
    invoke: (cmd, args) => call(cmd, args || {}),
    shell: (what, payload) => call('smoke_shell', { what, payload: JSON.stringify(payload ?? null) }),
    commands: () => call('smoke_commands', {}),
    exec: (argv) => call('smoke_exec', { argv }),
    // The first made, the lowest id, which for "Quenda" is the main window (the tray's comes
    // later; a window manager's reparenting changes the order a search lists them in). A page can
    // run before a loaded machine's X server has its window's name.
    async windowId(title) {
      const end = Date.now() + 20000 * window.smoke.timeScale;
      for (;;) {
        const found = await call('smoke_exec', { argv: ['xdotool', 'search', '--all', '--pid', String(window.__smokePid), '--name', `^${title}$`] });
        const id = found.trim().split('\n').filter(Boolean).sort((a, b) => Number(a) - Number(b))[0];
        if (id) return id;
        if (Date.now() > end) throw new Error(`no window "${title}" of this program`);
        await sleep(100);
      }
    },
    call,
    shots: window.__smokeShots || '',
    runs: window.__smokeRuns || 1,
    firstPaint: (id, what, payload) =>
      call('smoke_first_paint', { id, what, payload: JSON.stringify(payload ?? null) }),
    // Once the entrances have played and a frame after them was drawn: the animations that end
    // within a second, not the endless pulses nor a toast's life, whose end hides the window.
    async settled() {
      const entrances = document.getAnimations().filter((a) => {
        const timing = a.effect?.getComputedTiming();
        return a.playState === 'running' && timing && timing.endTime - (a.currentTime ?? 0) < 1000;
      });
      await waitingFor('the entrance animations', Promise.all(entrances.map((a) => a.finished.catch(() => {}))));
      for (let i = 0; i < 2; ++i) await new Promise((r) => requestAnimationFrame(r));
    },
    // Milliseconds until the X server shows the window drawn, -1 past the bound.
    untilDrawn: (id, ms = 10000) => call('smoke_until_drawn', { id, ms: ms * window.smoke.timeScale }),
    processes: () => call('smoke_processes', {}),
    done: (result) => call('smoke_done', { ok: result.ok === true, result: JSON.stringify(result) }),
  };
  // Every window loads the UI; only the one of the chosen kind runs the script.
  const kind = location.hash.replace(/^#/, '').split('?')[0] || 'main';
  if (kind !== window.__smokeKind) return;
  setTimeout(() => window.smoke.done({ ok: false, error: 'the script did not finish in time',
    waiting: [...pending], errors }), window.__smokeSeconds * 1000);
  window.addEventListener('load', async () => {
    try {
      // Asked for at each start, so the host counts the starts.
      await import(`./smoke.js?${Date.now()}`);
    } catch (e) {
      // WebKit's stack leaves out the message, which names the check that failed.
      await window.smoke.done({ ok: false, error: `${e}\n${e && e.stack}`, errors });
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

app::PixelRect rect_of(const json::Value* edges) {
  if (!edges) return {};
  auto read = record::read_value<std::vector<std::int32_t>>(*edges);
  if (!read.ok() || read->size() != 4) return {};
  return {(*read)[0], (*read)[1], (*read)[2], (*read)[3]};
}

std::string text_of(const json::Value& object, const char* key) {
  const json::Value* value = object.find(key);
  return value && value->is_string() ? value->as_string() : "";
}

// The shell's entry points the small windows are shown through, as the rest of the program calls
// them.
Result<void> run_shell_entry(app::App& application, const std::string& what,
                             const json::Value& payload) {
  if (what == "toast") {
    app::toast(application, text_of(payload, "kind"), text_of(payload, "title"),
               text_of(payload, "detail"));
  } else if (what == "launcher") {
    application.shell().post([&application] { app::launcher_press(application); });
  } else if (what == "indicator") {
    app::push_indicator_state(application, payload);
  } else if (what == "mic") {
    app::push_mic_indicator(application, payload);
  } else if (what == "recarea") {
    app::PixelRect monitor = rect_of(payload.find("monitor"));
    app::PixelRect area = rect_of(payload.find("area"));
    application.shell().post(
        [&application, monitor, area] { app::show_rec_area(application, monitor, area); });
  } else if (what == "show") {
    return application.shell().show(text_of(payload, "label"));
  } else if (what == "hide") {
    return application.shell().hide(text_of(payload, "label"));
  } else {
    return Error("no shell entry " + what);
  }
  return {};
}

// A shell entry a call names: "what", and "payload" as JSON text.
struct ShellEntry {
  std::string what;
  json::Value payload;
};

Result<ShellEntry> shell_entry_of(const app::CommandCall& call) {
  auto what = call.required<std::string>("what");
  if (!what.ok()) return what.take_error();
  auto payload = call.required<std::string>("payload");
  if (!payload.ok()) return payload.take_error();
  auto value = json::parse(*payload);
  if (!value.ok()) return value.take_error();
  return ShellEntry{*what, std::move(value).value()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quenda_ui_smoke SCRIPT.js [KIND]\n";
    return 2;
  }
  std::string script = read_file(argv[1]);
  std::string kind = argc > 2 ? argv[2] : "main";
  const char* runs_text = std::getenv("QUENDA_SMOKE_RUNS");
  const int runs = std::max(1, runs_text ? std::atoi(runs_text) : 1);
  const double time_scale = quenda::testing::time_scale();
  // The script's time, stretched as its waits are; benchmarks that run longer set
  // QUENDA_SMOKE_SECONDS.
  const char* limit_text = std::getenv("QUENDA_SMOKE_SECONDS");
  const int limit_seconds = static_cast<int>(
      (limit_text && std::atoi(limit_text) > 0 ? std::atoi(limit_text) : 120) * time_scale);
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
  std::atomic<int> starts = 0;
  auto pages = [&](const platform::SchemeRequest& request) {
    if (request.path == "/smoke.js") {
      platform::SchemeResponse response;
      response.content_type = "text/javascript";
      response.body = "window.smoke.starts = " + std::to_string(++starts) + ";\n" + script;
      return response;
    }
    platform::SchemeResponse response = app::serve_pages(request);
    if (request.path == "/index.html" || request.path == "/") {
      auto head = response.body.find("<head>");
      const char* shots = std::getenv("QUENDA_SMOKE_SHOTS");
      std::string folder = "<script>window.__smokeShots=" +
                           json::to_compact(json::Value(std::string(shots ? shots : ""))) +
                           ";window.__smokeKind=" + json::to_compact(json::Value(kind)) +
                           ";window.__smokePid=" + std::to_string(::getpid()) +
                           ";window.__smokeRuns=" + std::to_string(runs) +
                           ";window.__smokeTimeScale=" + std::to_string(time_scale) +
                           ";window.__smokeSeconds=" + std::to_string(limit_seconds) + "</script>";
      if (head != std::string::npos) response.body.insert(head + 6, folder + kHarness);
    }
    return response;
  };
  // The screen, its windows and the clipboard are real; nothing is thrown away or started.
  platform::fake::FakeTrash trash(root + "/trash");
  platform::fake::FakeFileManager file_manager;
  platform::fake::FakeProcessLauncher shot_launcher;
  // The audio modules on the machine's sound server, and capture control for the device lists;
  // the mixer plays only with QUENDA_SMOKE_MIXER=play (the benchmarks that measure it running).
  const char* mixer_mode = std::getenv("QUENDA_SMOKE_MIXER");
  const bool mixer_plays = mixer_mode && std::string_view(mixer_mode) == "play";
  std::unique_ptr<platform::AudioStreams> sound_connection;
  if (mixer_plays) {
    auto connected = platform::connect_audio_streams("Quenda mixer");
    if (!connected.ok()) {
      std::cerr << connected.error().text() << "\n";
      return 1;
    }
    sound_connection = std::move(connected).value();
  }
  app::mixer::MixerStreams mixer_streams{
      [&sound_connection] { return sound_connection.get(); },
      [](platform::AudioClock wait) { std::this_thread::sleep_for(wait); }};
  auto& launcher = platform::real_process_launcher();
  app::Facilities facilities{
      .launcher = launcher,
      .library = {platform::real_files(), launcher, platform::real_trash(),
                  platform::real_file_manager(), platform::real_volumes()},
      .clipboard = platform::real_clipboard(),
      .shots = {platform::real_screen_grab(), platform::monitors(), platform::top_windows(),
                platform::real_clipboard(), trash, file_manager, shot_launcher,
                static_cast<std::uint32_t>(::getpid())},
      .pages = pages,
      .voice_clock = &app::real_clock(),
      .mixer = app::MixerFacilities{platform::audio_control(), mixer_streams},
      .desktop = app::make_real_desktop(**shell)};
  app::install_modules(application, facilities);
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
  bridge.add("smoke_shell", app::CommandKind::sync,
             [&](const app::CommandCall& call) -> Result<app::JsonText> {
               auto entry = shell_entry_of(call);
               if (!entry.ok()) return entry.take_error();
               auto ran = run_shell_entry(application, entry->what, entry->payload);
               if (!ran.ok()) return ran.take_error();
               return app::null_reply();
             });
  bridge.add("smoke_first_paint", app::CommandKind::task,
             [&](const app::CommandCall& call) -> Result<app::JsonText> {
               auto id = call.required<std::string>("id");
               if (!id.ok()) return id.take_error();
               auto entry = shell_entry_of(call);
               if (!entry.ok()) return entry.take_error();
               Result<void> ran;
               auto times = smoke::time_to_painted(
                   std::strtoul(id->c_str(), nullptr, 0),
                   [&] { ran = run_shell_entry(application, entry->what, entry->payload); }, 10000);
               if (!ran.ok()) return ran.take_error();
               return app::value_reply(
                   json::Object{{"onScreenMs", times.on_screen_ms}, {"drawnMs", times.drawn_ms}});
             });
  bridge.add("smoke_until_drawn", app::CommandKind::task,
             [](const app::CommandCall& call) -> Result<app::JsonText> {
               auto id = call.required<std::string>("id");
               if (!id.ok()) return id.take_error();
               auto bound = call.required<double>("ms");
               if (!bound.ok()) return bound.take_error();
               return app::value_reply(json::Value(smoke::time_until_drawn(
                   std::strtoul(id->c_str(), nullptr, 0), static_cast<int>(*bound))));
             });
  bridge.add("smoke_processes", app::CommandKind::sync,
             [](const app::CommandCall&) -> Result<app::JsonText> {
               json::Array list;
               for (const auto& process : testing::process_tree())
                 list.push_back(json::Object{{"pid", static_cast<std::int64_t>(process.pid)},
                                             {"name", process.name},
                                             {"rssKb", static_cast<std::int64_t>(process.rss_kb)},
                                             {"pssKb", static_cast<std::int64_t>(process.pss_kb)}});
               return app::value_reply(json::Value(list));
             });
  // Stand-ins for the screen recorder's commands, which the bar calls; a program that has the
  // recorder registers its own over them during setup.
  std::mutex commands_mutex;
  json::Array commands;
  for (const char* name : {"rec_state", "rec_stop"}) {
    bridge.add(
        name, app::CommandKind::sync,
        [&, name = std::string(name)](const app::CommandCall& call) -> Result<app::JsonText> {
          std::lock_guard lock(commands_mutex);
          auto discard = call.optional<bool>("discard");
          json::Value given = discard.ok() && *discard ? json::Value(**discard) : json::Value();
          commands.push_back(json::Object{{"cmd", name}, {"discard", given}});
          if (name == "rec_stop") return app::null_reply();
          return app::value_reply(json::Object{{"phase", "recording"}, {"startedAt", 0}});
        });
  }
  bridge.add("smoke_commands", app::CommandKind::sync,
             [&](const app::CommandCall&) -> Result<app::JsonText> {
               std::lock_guard lock(commands_mutex);
               return app::value_reply(json::Value(commands));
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
  // The small windows are shown by the shell entry points the script runs.
  if (kind == "editor") app::create_editor_window(application, "", false);
  if (kind == "main" || kind == "editor") {
    (void)(*shell)->resize(kind, 1280, 800);
    (void)(*shell)->show(kind);
  }
  // The page ends a script past its time and says what it waited for; this ends a page that no
  // longer runs.
  std::thread([&shell, limit_seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(limit_seconds + 30));
    (*shell)->post([&shell] {
      std::cout << "{\"ok\":false,\"error\":\"the script did not finish in time\"}" << std::endl;
      (*shell)->exit(1);
    });
  }).detach();
  code = (*shell)->run();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::fflush(nullptr);
  ::_exit(code);
}
