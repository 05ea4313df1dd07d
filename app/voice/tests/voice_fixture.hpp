#pragma once

// Voice Studio over the program's shell with fakes, its worker the scripted stand-in run as a
// real child from a folder of its own.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host/testing/fake_clock.hpp"
#include "app/shell/tests/fixture.hpp"
#include "app/voice/voice.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::app::testing {

class VoiceFixture : public ShellFixture {
 public:
  explicit VoiceFixture(Clock* use_clock = nullptr)
      : studio(app, {worker_folder(), folder / "runtime"}, platform::real_process_launcher(),
               use_clock ? *use_clock : real_clock()) {
    app.install_state(std::make_unique<AppState>(store.load_settings(), json::Value()));
  }
  ~VoiceFixture() {
    {
      std::unique_ptr<voice::VoiceLink> link;
      {
        std::lock_guard lock(studio.host.mutex);
        studio.host.generation += 1;
        link = std::move(studio.host.link);
      }
    }
    studio.wait_for_readers();
    runtime.wait_until_idle();
  }

  // The stand-in's script for every worker started from now on.
  void script(const json::Value& value) {
    std::ofstream(folder / "script.json") << json::to_compact(value);
    ::setenv("QUENDA_FAKE_ENGINE_SCRIPT", (folder / "script.json").c_str(), 1);
  }
  std::filesystem::path log_path() { return folder / "requests.log"; }
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // Waits in real time for the condition, at most 20 s.
  template <class F>
  bool eventually(F done) {
    return quenda::testing::eventually(done);
  }

  std::string host_state() {
    std::lock_guard lock(studio.host.mutex);
    return studio.host.state;
  }

  std::filesystem::path worker_folder() {
    std::filesystem::path bin = folder / "bin";
    std::filesystem::create_directories(bin);
    std::error_code ignored;
    std::filesystem::create_symlink(QUENDA_FAKE_WORKER, bin / "quenda-voice", ignored);
    return bin;
  }

  voice::VoiceStudio studio;
};

}  // namespace quenda::app::testing
