#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host/testing/fake_clock.hpp"
#include "app/replay/capture_app.hpp"
#include "app/replay/replay_state.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/fake/process.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::app::testing {

// How the played engine answers one request.
struct EngineAnswer {
  std::optional<json::Value> result;  // success with this result
  std::optional<std::string> error;   // or failure with this text
  bool exit_after = false;            // then the engine ends
  static EngineAnswer ok(json::Value result) { return {std::move(result), {}, false}; }
  static EngineAnswer fail(std::string text) { return {{}, std::move(text), false}; }
  static EngineAnswer silence() { return {}; }
};

struct Toast {
  std::string kind, title, detail;
  friend bool operator==(const Toast&, const Toast&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Toast& toast) {
    return out << toast.kind << " | " << toast.title << " | " << toast.detail;
  }
};

struct Emission {
  std::string window;  // empty: every window
  std::string event;
  json::Value payload;
};

struct Filing {
  std::string path, game, mode;
  json::Value apps;
};

// The program around capture control, recording what capture control asks of it. Engines are
// fake children played by threads of this app, answering by op from a table the test changes.
class FakeCaptureApp final : public CaptureApp {
 public:
  // Sleeps (exit checks, recovery delays) end at once, time jumping over them, unless the test
  // says otherwise; reply waits end only when the test advances the clock.
  explicit FakeCaptureApp(Clock* clock = nullptr)
      : engines_{launcher_,
                 [] { return Result<std::filesystem::path>("/opt/quenda/quenda-engine"); },
                 clock ? *clock : clock_,
                 [this](std::function<void()> work) { spawn(std::move(work)); }} {
    clock_.set_jump_sleeps(true);
    settings_.output_dir = (folder_ / "clips").string();
    launcher_.on_start([this](const std::shared_ptr<platform::fake::FakeChild>& child) {
      std::lock_guard lock(mutex_);
      players_.emplace_back([this, child] { play(child); });
    });
    answer("start", EngineAnswer::ok(json::parse(R"({"caps":{"codecs":["h264"]},
        "status":{"bufferedSeconds":30,"codec":"h264","source":"desktop"}})")
                                         .value()));
    answer("stop", EngineAnswer{json::Object{{"stopped", json::Value(true)}}, {}, true});
  }

  ~FakeCaptureApp() override { finish(); }

  // Ends every engine and waits for the threads of this app.
  void finish() {
    {
      // The engines' end must not start a recovery.
      std::lock_guard lock(replay_.mutex);
      replay_.stopping = true;
    }
    for (;;) {
      for (auto& child : launcher_.children())
        if (!child->ended()) child->exit(platform::ExitStatus{0, {}});
      // Dropping the engine waits for its reader, whose exit hands a task to this app: without
      // it the reader could outlive this app on a slow machine.
      std::unique_ptr<EngineHost> engine;
      {
        std::lock_guard lock(replay_.mutex);
        engine = std::move(replay_.engine);
      }
      engine.reset();
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(players_);
        threads.insert(threads.end(), std::make_move_iterator(tasks_.begin()),
                       std::make_move_iterator(tasks_.end()));
        tasks_.clear();
      }
      if (threads.empty()) return;
      for (auto& thread : threads)
        thread.join();
    }
  }

  void answer(const std::string& op, EngineAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[op] = std::move(answer);
  }

  // ---- CaptureApp
  ReplayState& replay() override { return replay_; }
  EngineSetup& engines() override { return engines_; }
  platform::Files& files() override { return platform::real_files(); }
  records::Settings current_settings() override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void commit_settings(const std::function<void(records::Settings&)>& change) override {
    std::lock_guard lock(mutex_);
    change(settings_);
    ++commits_;
  }
  void reload_caps(const json::Value& caps) override {
    std::lock_guard lock(mutex_);
    reloaded_caps_.push_back(caps);
  }
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    emissions_.push_back({"", std::string(event), payload});
  }
  void emit_to(std::string_view window, std::string_view event,
               const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    emissions_.push_back({std::string(window), std::string(event), payload});
  }
  void replay_state_published(const json::Value&) override {
    std::lock_guard lock(mutex_);
    ++published_;
  }
  void toast(std::string_view kind, std::string_view title, std::string_view detail) override {
    std::lock_guard lock(mutex_);
    toasts_.push_back({std::string(kind), std::string(title), std::string(detail)});
  }
  std::string file_saved_clip(std::string_view path, std::string_view game,
                              const records::Settings&, std::string_view mode,
                              const json::Value& apps) override {
    std::lock_guard lock(mutex_);
    filings_.push_back({std::string(path), std::string(game), std::string(mode), apps});
    return std::string(path);
  }
  std::string game_display_name(std::string_view executable) override {
    return "Game " + std::string(executable);
  }
  std::optional<double> media_duration(std::string_view path) override {
    std::lock_guard lock(mutex_);
    auto found = durations_.find(std::string(path));
    if (found == durations_.end()) return 3600.0;
    return found->second;
  }
  bool volume_full(std::string_view) override {
    std::lock_guard lock(mutex_);
    return volume_full_;
  }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back(std::move(task));
  }

  // A file's duration as media (none: it does not read); files not named last an hour.
  void set_duration(const std::string& path, std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    durations_[path] = seconds;
  }
  void set_volume_full(bool full) {
    std::lock_guard lock(mutex_);
    volume_full_ = full;
  }

  // ---- what happened
  void change_settings(const std::function<void(records::Settings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
  }
  std::vector<Toast> toasts() {
    std::lock_guard lock(mutex_);
    return toasts_;
  }
  Toast last_toast() {
    std::lock_guard lock(mutex_);
    return toasts_.empty() ? Toast{} : toasts_.back();
  }
  std::vector<Emission> emissions() {
    std::lock_guard lock(mutex_);
    return emissions_;
  }
  // The "state" of every "replay://state" emitted, in order.
  std::vector<std::string> published_states() {
    std::vector<std::string> states;
    for (const auto& emission : emissions())
      if (emission.event == "replay://state")
        states.push_back(emission.payload.find("state")->as_string());
    return states;
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> payloads;
    for (const auto& emission : emissions())
      if (emission.event == name) payloads.push_back(json::to_compact(emission.payload));
    return payloads;
  }
  std::vector<Filing> filings() {
    std::lock_guard lock(mutex_);
    return filings_;
  }
  std::vector<json::Value> reloaded_caps() {
    std::lock_guard lock(mutex_);
    return reloaded_caps_;
  }
  int commits() {
    std::lock_guard lock(mutex_);
    return commits_;
  }
  // Every request the engines were sent, as written, oldest first.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> ops() {
    std::vector<std::string> names;
    for (const auto& line : requests())
      names.push_back(json::parse(line)->find("op")->as_string());
    return names;
  }
  std::size_t engines_started() { return launcher_.children().size(); }
  std::shared_ptr<platform::fake::FakeChild> engine(std::size_t index) {
    return launcher_.children().at(index);
  }
  void set_recording(bool recording) {
    std::lock_guard lock(replay_.mutex);
    replay_.recording = recording;
  }
  std::uint64_t generation() {
    std::lock_guard lock(replay_.mutex);
    return replay_.generation;
  }
  std::string state() {
    std::lock_guard lock(replay_.mutex);
    return replay_.state;
  }

  // Waits in real time until the condition holds; false after the limit.
  bool eventually(const std::function<bool()>& condition,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    return quenda::testing::eventually(condition, limit);
  }

  // Writes a line to the engine's output as if the engine wrote it.
  void engine_writes(std::size_t index, const std::string& line) {
    engine(index)->write_output(line + "\n");
  }

  std::filesystem::path folder() const { return folder_.path(); }

  platform::fake::FakeProcessLauncher launcher_;
  FakeClock clock_;

 private:
  void play(const std::shared_ptr<platform::fake::FakeChild>& child) {
    while (!child->ended()) {
      auto line = child->take_input_line(std::chrono::milliseconds(20));
      if (!line) {
        // The engine ends by itself at the end of its input.
        if (child->input_closed()) child->exit(platform::ExitStatus{0, {}});
        continue;
      }
      auto request = json::parse(*line);
      if (!request) continue;
      std::string op = request->find("op")->as_string();
      std::uint64_t id = request->find("id")->as_unsigned();
      EngineAnswer reply;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*line);
        auto found = answers_.find(op);
        reply = found != answers_.end() ? found->second : EngineAnswer::ok(json::Value());
      }
      json::Object out{{"id", json::Value(id)}};
      if (reply.result) {
        out.set("ok", json::Value(true));
        out.set("result", *reply.result);
      } else if (reply.error) {
        out.set("ok", json::Value(false));
        out.set("error", json::Value(*reply.error));
      }
      if (reply.result || reply.error)
        child->write_output(json::to_compact(json::Value(std::move(out))) + "\n");
      if (reply.exit_after) child->exit(platform::ExitStatus{0, {}});
    }
  }

  platform::testing::TemporaryFolder folder_;
  EngineSetup engines_;
  ReplayState replay_;
  std::mutex mutex_;
  records::Settings settings_;
  std::map<std::string, EngineAnswer> answers_;
  std::map<std::string, std::optional<double>> durations_;
  bool volume_full_ = false;
  std::vector<std::string> requests_;
  std::vector<Toast> toasts_;
  std::vector<Emission> emissions_;
  std::vector<Filing> filings_;
  std::vector<json::Value> reloaded_caps_;
  int commits_ = 0;
  int published_ = 0;
  std::vector<std::thread> players_;
  std::vector<std::thread> tasks_;
};

// Readers of ended engines may still call into their app after a test has finished with it, so
// each app lives until the process ends.
inline FakeCaptureApp& new_capture_app(Clock* clock = nullptr) {
  static std::mutex mutex;
  static auto* kept = new std::vector<FakeCaptureApp*>();  // never destroyed: stays reachable
  auto* app = new FakeCaptureApp(clock);
  std::lock_guard lock(mutex);
  kept->push_back(app);
  return *app;
}

}  // namespace quenda::app::testing
