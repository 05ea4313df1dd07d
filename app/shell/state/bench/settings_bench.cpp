// set_settings with a change that leaves capture unchanged (the indicator corner), median of 200
// page calls through the bridge over the fake windows and a fake running engine, beside
// save_settings of the same record alone, into real files of a temporary folder. Run by hand.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "app/replay/tests/fake_capture_app.hpp"
#include "app/shell/app.hpp"
#include "app/shell/startup.hpp"
#include "common/bench_figures.hpp"
#include "common/json/write.hpp"
#include "platform/fake/environment.hpp"
#include "platform/fake/webview.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace {

using namespace quenda;
using bench::Clock;
using bench::median;
using bench::ms_since;
constexpr int kCalls = 200;

}  // namespace

int main() {
  platform::testing::TemporaryFolder folder;
  platform::fake::FakeEnvironment environment;
  environment.set_folder(platform::KnownFolder::settings, folder / "config");
  environment.set_folder(platform::KnownFolder::data, folder / "data");
  environment.set_folder(platform::KnownFolder::documents, folder / "Documents");
  auto& files = platform::real_files();
  records::SettingsStore store{environment, files, 4242, [] { return false; }};
  app::TaskRuntime runtime;
  platform::fake::FakeWebViewShell shell;
  app::App application{app::AppServices{shell, environment, files, store, runtime}};
  app::install_shell_hooks(application);
  app::testing::FakeCaptureApp capture;
  application.attach_capture(&capture);
  records::Settings settings;
  settings.output_dir = (folder / "clips").string();
  application.install_state(std::make_unique<app::AppState>(settings, json::Value()));

  auto call = [&](const std::string& args) {
    // Shared: the replying thread may still be inside set_value when the caller goes on.
    auto done = std::make_shared<std::promise<platform::fake::Reply>>();
    shell.invoke("main", "set_settings", args,
                 [done](platform::fake::Reply reply) { done->set_value(reply); });
    return done->get_future().get();
  };
  auto args_with_corner = [&](const char* corner) {
    json::Value next = record::to_value(application.state().settings());
    next.as_object().set("indicatorCorner", json::Value(corner));
    return "{\"next\":" + json::to_compact(next) + "}";
  };
  // The first call starts the fake engine; every later one leaves capture unchanged.
  auto first = call(args_with_corner("top-left"));
  if (first.json != R"({"outcome":"started"})") {
    std::fprintf(stderr, "settings_bench: the first call replied %s\n", first.json.c_str());
    return 1;
  }
  // Interleaved, so both feel the same load of the disk.
  const char* corners[] = {"top-right", "bottom-left"};
  std::vector<double> command_ms, save_ms;
  for (int i = 0; i < kCalls; ++i) {
    std::string args = args_with_corner(corners[i % 2]);
    auto start = Clock::now();
    auto reply = call(args);
    command_ms.push_back(ms_since(start));
    if (reply.json != R"({"outcome":"unchanged"})") {
      std::fprintf(stderr, "settings_bench: call %d replied %s\n", i, reply.json.c_str());
      return 1;
    }
    shell.run_posted();
    records::Settings record = application.state().settings();
    start = Clock::now();
    auto saved = store.save_settings(record);
    save_ms.push_back(ms_since(start));
    if (!saved) {
      std::fprintf(stderr, "settings_bench: %s\n", saved.error().text().c_str());
      return 1;
    }
  }
  double command = median(command_ms);
  double save = median(save_ms);
  std::printf("set_settings (capture unchanged), median of %d: %.3f ms\n", kCalls, command);
  std::printf("save_settings of the same record alone, median of %d: %.3f ms\n", kCalls, save);
  std::printf("the command adds %.3f ms to the save (target: under 5 ms)\n", command - save);
  capture.finish();
  return 0;
}
