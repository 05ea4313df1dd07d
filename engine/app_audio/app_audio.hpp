#pragma once

// Per-application audio: up to three slots, each capturing one recently heard program on an
// output channel and track of its own, with the history of which program each slot held, so
// that saves and recordings can list the programs heard. The decisions are made here; the
// sources are made through `AppSources` and the system is asked through `AppAudioQueries`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine-types/config.hpp"
#include "engine/obs/obs.hpp"
#include "engine/session.hpp"
#include "engine/system.hpp"

namespace quenda::engine {

using AppClock = std::chrono::steady_clock;

// A peak at or above this (linear) counts as audible.
inline constexpr float kAudiblePeak = 0.001f;

// The executable names of the programs behind audible streams, distinct, in the order found.
std::vector<std::string> audible_programs(SystemQueries& system);

// The executable names of the programs with a stream on `device` (empty or "default" for the
// default output), distinct, in the order found.
std::vector<std::string> session_programs(SystemQueries& system, std::string_view device);

// `names` without the programs that are never captured (the sound system's and our own).
std::vector<std::string> app_audio_filter(std::vector<std::string> names);

// What the slots ask of the system; each answers empty when it cannot tell.
struct AppAudioQueries {
  // Lower-case executable names of every running process.
  std::function<std::set<std::string>()> processes = [] { return std::set<std::string>(); };
  // `audible_programs`.
  std::function<std::vector<std::string>()> audible = [] { return std::vector<std::string>(); };
  // `session_programs`.
  std::function<std::vector<std::string>(std::string_view device)> session_programs =
      [](std::string_view) { return std::vector<std::string>(); };
};

// The slots' questions answered by `system`.
AppAudioQueries app_audio_queries(SystemQueries& system);

// The per-process capture sources of the slots, in libobs.
class AppSources {
 public:
  virtual ~AppSources() = default;
  // A capture of `exe` named for slot `number` (1 to 3); null when it cannot be made.
  virtual obs::Source* create(uint32_t number, std::string_view exe) = 0;
  // Sets the source's volume and makes it the source of output channel `channel`.
  virtual void attach(obs::Source* source, uint32_t channel, float volume) = 0;
  // Clears output channel `channel`, removes the source and releases it.
  virtual void remove(obs::Source* source, uint32_t channel) = 0;
  virtual void set_volume(obs::Source* source, float volume) = 0;
  virtual void set_mixers(obs::Source* source, uint32_t mixers) = 0;
};

struct HistoryEntry {
  AppClock::time_point start;
  std::string exe;
};

struct AppSlot {
  std::string exe;                    // empty when free
  std::vector<HistoryEntry> history;  // oldest first
  AppClock::time_point last_seen;
  obs::Source* source = nullptr;
  uint32_t track = 0;
  uint32_t channel = 0;
  uint32_t mixers = 0xFFFFFFFF;  // all ones until a mask is applied
};

class AppAudio {
 public:
  AppAudio(AppAudioQueries queries, std::function<AppClock::time_point()> now, AppSources& sources);

  // The audio set-up: with system audio on, makes the three slots when there are none (and
  // updates them at once) and gives every source `volume`; with it off, takes every slot away.
  void apply(const Config& config, float volume);
  // At most once a second: frees the slots of ended programs, gives new audible programs a
  // slot, trims the histories and routes each source's tracks.
  void update(const Config& config);
  // Per slot, the programs it held at any time over the last `seconds`.
  AppLists recent_apps(double seconds) const;
  // Removes every source and drops the slots.
  void remove_all();

  const std::vector<AppSlot>& slots() const { return slots_; }

 private:
  void free_ended_programs();
  void give_slots(const std::vector<std::string>& audible, AppClock::time_point now);
  void give(AppSlot& slot, const std::string& exe, AppClock::time_point now);
  void trim_histories(const Config& config, AppClock::time_point now);
  void route_tracks(const Config& config);

  AppAudioQueries queries_;
  std::function<AppClock::time_point()> now_;
  AppSources& sources_;
  std::vector<AppSlot> slots_;
  float volume_ = 1.0f;
  std::optional<AppClock::time_point> checked_at_;
};

// The sources of the slots made in libobs through the engine's binding.
class ObsAppSources final : public AppSources {
 public:
  explicit ObsAppSources(const obs::Obs& obs) : obs_(obs) {}
  obs::Source* create(uint32_t number, std::string_view exe) override;
  void attach(obs::Source* source, uint32_t channel, float volume) override;
  void remove(obs::Source* source, uint32_t channel) override;
  void set_volume(obs::Source* source, float volume) override;
  void set_mixers(obs::Source* source, uint32_t mixers) override;

 private:
  const obs::Obs& obs_;
};

// The per-process capture's "window" setting for an executable: "::" and the name with every
// ":" written "#3A".
std::string window_setting(std::string_view exe);

}  // namespace quenda::engine
