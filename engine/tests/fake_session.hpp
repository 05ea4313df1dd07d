/*
 * `FakeBackend` creates `FakeSession` objects, and each session hands out its replay, recording
 * and following parts. All of them hold a reference to the same `Script`, so a test sets answers
 * and reads back calls in one place. Answers are read at the moment of the call, so a test may
 * change them midway. The script must be declared before the backend that refers to it.
 */
#pragma once

// A capture engine that records what the loop asks of it and answers as a test scripts it.

#include <memory>
#include <string>
#include <vector>

#include "engine/session.hpp"

namespace quenda::engine::testing {

// Outlives the sessions it describes: what they were asked, and their scripted answers.
struct Script {
  // Holds the noted calls in order. Plain getters such as `status`, `caps` and `buffered_seconds`
  // leave no entry, so they do not disturb a comparison of the list.
  std::vector<std::string> calls;
  Capabilities caps{"29.0.2", "llvmpipe", "", {"h264"}};
  Result<void> load = {};
  // When set, `init` fails with it, but only after `init_config` has been filled.
  std::optional<Error> init_error;
  std::optional<Config> init_config;  // what the last init was given
  Result<void> start = {};
  PipelineChoice pipeline{"obs_x264", "h264", 12};
  json::Value status = json::Object{{"active", true}};
  Result<bool> live = true;
  std::optional<Config> applied;
  Result<void> replay = {};
  // Stays empty until `set_enabled` is called, so a test can tell "not asked" from "switched off".
  std::optional<bool> replay_enabled;
  bool capture_changed = false;
  std::string source = "desktop";
  std::string game;
  std::optional<std::string> fault;
  // Serves both `buffered_seconds` and a successful `begin_save`: with 30 here, both give 30.
  uint32_t buffered = 0;
  std::vector<uint32_t> apps_spans;  // the spans recent_apps was asked for
  AppLists apps;
  Result<void> save = {};
  // While this is empty, `saved_path` answers with an error.
  std::string replay_path;
  StopCheck replay_stop = StopCheck::as_asked;
  bool save_muxer_stuck = false;  // a save's muxer runs past the save's bound
  Result<std::string> recording = std::string("/clips/Recording.mp4");
  bool recording_active = false;
  std::optional<uint32_t> recording_seconds;
  StoppedRecording stopped{"/clips/Recording.mp4", "game.exe"};
  Result<void> written = {};
  StopCheck recording_stop = StopCheck::as_asked;
  bool recording_muxer_stuck = false;
};

// Each part notes its calls in the script and answers from it.
class ScriptedPart {
 public:
  explicit ScriptedPart(Script& script) : script_(script) {}

 protected:
  // Can be const although it records a call: `script_` is a reference, and the constness of the
  // part does not reach the object behind it. The answer is returned as a copy, so it stays in the
  // script for the next call.
  template <class T>
  T note(const char* call, const T& answer) const {
    script_.calls.push_back(call);
    return answer;
  }

  Script& script_;
};

// `ScriptedPart` is a private base, so callers see the control interface and not the script.
class FakeReplay final : public ReplayControl, ScriptedPart {
 public:
  using ScriptedPart::ScriptedPart;
  Result<void> set_enabled(bool enabled) override {
    script_.replay_enabled = enabled;
    return note("set_replay", script_.replay);
  }
  uint32_t buffered_seconds() const override { return script_.buffered; }
  Result<uint32_t> begin_save() override {
    // The call is noted before the answer is looked at, so a refused save appears in `calls` as
    // well.
    if (Result<void> noted = note("begin_save", script_.save); !noted) return noted.take_error();
    return script_.buffered;
  }
  void end_save() override { script_.calls.push_back("end_save"); }
  Result<std::string> saved_path() override {
    if (script_.replay_path.empty()) return Error("The saved replay path is missing");
    return script_.replay_path;
  }
  // Noted under a name of its own, since the recording part has a method of the same name and both
  // write to one list.
  bool end_stuck_muxer() override { return note("end_save_muxer", script_.save_muxer_stuck); }
  StopCheck check_stop() const override { return script_.replay_stop; }
};

class FakeRecording final : public RecordingControl, ScriptedPart {
 public:
  using ScriptedPart::ScriptedPart;
  Result<std::string> start() override { return note("start_recording", script_.recording); }
  bool active() const override { return script_.recording_active; }
  std::optional<uint32_t> seconds() const override { return script_.recording_seconds; }
  StoppedRecording stop() override { return note("stop_recording", script_.stopped); }
  StopCheck check_stop() const override { return script_.recording_stop; }
  Result<void> written() const override { return script_.written; }
  bool end_stuck_muxer() override {
    return note("end_recording_muxer", script_.recording_muxer_stuck);
  }
};

class FakeFollowing final : public FollowingControl, ScriptedPart {
 public:
  using ScriptedPart::ScriptedPart;
  bool refresh_capture() override { return note("refresh_capture", script_.capture_changed); }
  void update_app_audio() override { script_.calls.push_back("update_app_audio"); }
  std::string source_label() const override { return script_.source; }
  std::string active_game() const override { return script_.game; }
  AppLists recent_apps(uint32_t seconds) const override {
    // Goes to a list of its own and leaves no entry in `calls`.
    script_.apps_spans.push_back(seconds);
    return script_.apps;
  }
};

class FakeSession final : public Session, ScriptedPart {
 public:
  // All three parts get the same script, so their calls interleave in one ordered list.
  explicit FakeSession(Script& script)
      : ScriptedPart(script), replay_(script), recording_(script), following_(script) {}

  const Capabilities& caps() const override { return script_.caps; }
  Result<void> start() override { return note("start", script_.start); }
  PipelineChoice pipeline() const override { return script_.pipeline; }
  bool shutdown() override {
    script_.calls.push_back("shutdown");
    return true;
  }
  json::Value status() override { return script_.status; }
  Result<bool> apply_live(const Config& config) override {
    // Stored before the answer is given, so `applied` is set even when the scripted result is an
    // error.
    script_.applied = config;
    return note("apply_live", script_.live);
  }
  std::optional<std::string> health() override { return note("health", script_.fault); }
  ReplayControl& replay() override { return replay_; }
  RecordingControl& recording() override { return recording_; }
  FollowingControl& following() override { return following_; }

 private:
  FakeReplay replay_;
  FakeRecording recording_;
  FakeFollowing following_;
};

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(Script& script) : script_(script) {}

  Result<void> load(const obs::Paths&) override {
    script_.calls.push_back("load");
    return script_.load;
  }

  // Each init appends to the same script, so the calls of a second session follow those of the
  // first. The configuration is stored before the error check, so that of a failed init can be
  // inspected too.
  Result<std::unique_ptr<Session>> init(Config config, const obs::Paths&) override {
    script_.calls.push_back("init");
    script_.init_config = std::move(config);
    if (script_.init_error) return *script_.init_error;
    return std::unique_ptr<Session>(std::make_unique<FakeSession>(script_));
  }

 private:
  Script& script_;
};

}  // namespace quenda::engine::testing
