#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/json/parse.hpp"
#include "platform/process.hpp"

namespace quenda::app::testing {

// The command driver as a child: commands in, replies and events out, one JSON line each.
class CommandDriver {
 public:
  explicit CommandDriver(const std::filesystem::path& program) {
    platform::ProgramStart start;
    start.program = program;
    start.input = platform::StreamSetup::piped;
    start.output = platform::StreamSetup::piped;
    auto child = platform::real_process_launcher().start(start);
    if (!child) throw std::runtime_error(child.error().text());
    child_ = std::move(*child);
  }
  ~CommandDriver() {
    child_.input->close();
    (void)child_.process->wait();
  }

  bool send(std::string_view line) { return child_.input->write(std::string(line) + "\n").ok(); }

  // Reads output lines until one satisfies the test; nothing at the end of the output.
  std::optional<json::Value> read_until(const std::function<bool(const json::Value&)>& wanted) {
    for (;;) {
      auto line = child_.output->read_line();
      if (!line.ok() || !line->has_value()) return std::nullopt;
      auto value = json::parse(**line);
      if (value && wanted(*value)) return *value;
    }
  }

  std::optional<json::Value> reply(int number) {
    return read_until([number](const json::Value& line) {
      const json::Value* reply = line.find("reply");
      return reply && *reply == json::Value(number);
    });
  }

 private:
  platform::Child child_;
};

// Settings for a small capture (720p, 30 fps, separate tracks) with clips in `home`/clips, and the
// environment that the programs started afterwards inherit: the display, the sound server and
// `home` for settings and data.
inline void prepare_capture_home(const std::filesystem::path& home, const std::string& display,
                                 const std::string& pulse_server) {
  std::filesystem::create_directories(home / "config" / "Quenda");
  std::ofstream(home / "config" / "Quenda" / "settings.json")
      << R"({"replayEnabled":false,"fps":30,"resolution":"720p","bufferSeconds":15,)"
      << R"("audioTracks":"separate","outputDir":")" << (home / "clips").string() << "\"}";
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("PULSE_SERVER", pulse_server.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
}

}  // namespace quenda::app::testing
