// Round trip of get_state from a page inside WebKitGTK to the backend and back, through the real
// shell, bridge and state: 1,000 calls one after the other; prints the median and spread. The
// page's clock is coarse (1 ms), so each round trip is taken in the backend as the time from one
// call's arrival to the next one's, which the page sends as soon as the reply reached it.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>

#include "app/shell/app.hpp"
#include "app/shell/startup.hpp"
#include "common/json/parse.hpp"
#include "platform/webview.hpp"

namespace {

using namespace quenda;

// The page speaks the UI's wire contract directly, so only the bridge is measured.
constexpr char kPage[] = R"(<!doctype html><html><body><script>
if (location.hash === "#main") {
  let next = 0;
  const waiting = new Map();
  window.__quendaReceive = (m) => {
    if (m.reply === undefined) return;
    const resolve = waiting.get(m.reply);
    waiting.delete(m.reply);
    resolve(m);
  };
  const invoke = (cmd, args) => new Promise((resolve) => {
    const id = ++next;
    waiting.set(id, resolve);
    window.webkit.messageHandlers.quenda.postMessage(
        JSON.stringify({type: "invoke", id, cmd, args}));
  });
  (async () => {
    for (let i = 0; i < 100; ++i) await invoke("get_state", {});
    await invoke("bench_start", {});
    const start = performance.now();
    for (let i = 0; i < 1000; ++i) {
      const reply = await invoke("get_state", {});
      if (!reply.ok || !reply.value.settings) throw new Error("bad reply");
    }
    await invoke("bench_result", {totalMs: performance.now() - start});
  })();
}
</script></body></html>)";

}  // namespace

int main() {
  char pattern[] = "/tmp/quenda-bench-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  for (auto [name, sub] :
       {std::pair{"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"}, {"HOME", "/home"}}) {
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
  app::install_shell_hooks(application, [](const platform::SchemeRequest&) {
    platform::SchemeResponse page;
    page.content_type = "text/html";
    page.body = kPage;
    return page;
  });
  std::vector<double> round_trips;
  std::optional<std::chrono::steady_clock::time_point> last_arrival;
  bool measuring = false;
  (*shell)->set_invoke_handler([&](platform::Invocation call) {
    auto now = std::chrono::steady_clock::now();
    if (call.name == "bench_result") measuring = false;
    if (measuring && last_arrival) {
      round_trips.push_back(std::chrono::duration<double, std::milli>(now - *last_arrival).count());
    }
    last_arrival = now;
    if (call.name == "bench_start") measuring = true;
    application.bridge().handle(std::move(call));
  });
  application.bridge().add(
      "bench_start", app::CommandKind::sync,
      [](const app::CommandCall&) -> Result<app::JsonText> { return app::null_reply(); });
  application.bridge().add(
      "bench_result", app::CommandKind::sync,
      [&](const app::CommandCall& call) -> Result<app::JsonText> {
        auto total = call.required<double>("totalMs");
        if (!total.ok()) return total.take_error();
        std::vector<double> sorted = round_trips;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double share) {
          return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
        };
        std::printf(
            "get_state round trip in WebKitGTK over %zu calls: median %.3f ms, p90 %.3f ms, "
            "p99 %.3f ms, min %.3f ms; page clock: %.3f ms a call on average "
            "(target: median under 2 ms)\n",
            sorted.size(), at(0.5), at(0.9), at(0.99), sorted.front(), *total / 1000.0);
        (*shell)->exit(0);
        return app::null_reply();
      });
  auto setup = app::app_setup(application, false);
  if (!setup.ok()) {
    std::cerr << setup.error().text() << "\n";
    return 1;
  }
  int code = (*shell)->run();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::fflush(nullptr);
  ::_exit(code);
}
