/*
 * Gives programs that are making sound an audio source and track of their own, using three slots.
 * AppAudio::apply creates the slots or tears them down; update then runs at most once a second and
 * frees, assigns, trims and routes them in that order. What it knows of the system comes through
 * AppAudioQueries and a clock passed in, and its changes go out through AppSources, which
 * ObsAppSources carries out with OBS calls. Each slot keeps a history of its programs, from which
 * recent_apps answers. The methods take no lock of their own.
 */
#include "engine/app_audio/app_audio.hpp"

#include <algorithm>
#include <array>

#include "engine/obs/profile.hpp"

namespace quenda::engine {
namespace {

using namespace std::chrono_literals;

constexpr auto kUpdatePeriod = 1s;
constexpr auto kReusableAfter = 30s;
// The slots use tracks and output channels 3, 4 and 5, and their sources are numbered 1 to 3.
constexpr uint32_t kFirstAppTrack = 3;
constexpr size_t kSlotCount = 3;

// Keeps the order of first appearance and drops empty names, so later code can use an empty name
// to mean a free slot.
void add_distinct(std::vector<std::string>& names, std::string name) {
  if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(std::move(name));
}

}  // namespace

std::vector<std::string> audible_programs(SystemQueries& system) {
  std::vector<std::string> names;
  for (const platform::AudioSession& session : system.audio_sessions()) {
    if (!session.playing || session.peak < kAudiblePeak || session.pid == 0) continue;
    add_distinct(names, system.program(session.pid).exe);
  }
  return names;
}

std::vector<std::string> session_programs(SystemQueries& system, std::string_view device) {
  // Sessions are matched by endpoint id, so an empty device or "default" must first be turned into
  // the id of the current default output.
  std::string endpoint =
      device.empty() || device == "default" ? system.default_output() : std::string(device);
  std::vector<std::string> names;
  for (const platform::AudioSession& session : system.audio_sessions()) {
    // Unlike audible_programs, this ignores whether the session is playing, so a program's routing
    // does not flip whenever it falls silent.
    if (session.endpoint_id != endpoint || session.pid == 0) continue;
    add_distinct(names, system.program(session.pid).exe);
  }
  return names;
}

// The lambdas hold a reference to system, which must outlive the returned queries.
AppAudioQueries app_audio_queries(SystemQueries& system) {
  return {.processes = [&system] { return system.processes(); },
          .audible = [&system] { return audible_programs(system); },
          .session_programs =
              [&system](std::string_view device) { return session_programs(system, device); }};
}

std::vector<std::string> app_audio_filter(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return never_captured(name); });
  return names;
}

// OBS reads this setting as title, window class and program separated by colons; the first two
// stay empty. A colon in the name is escaped so it does not split the field: "a:b.exe" gives
// "::a#3Ab.exe".
std::string window_setting(std::string_view exe) {
  if (exe.empty()) return {};
  std::string setting = "::";
  for (char c : exe) {
    if (c == ':') {
      setting += "#3A";
    } else {
      setting += c;
    }
  }
  return setting;
}

AppAudio::AppAudio(AppAudioQueries queries, std::function<AppClock::time_point()> now,
                   AppSources& sources)
    : queries_(std::move(queries)), now_(std::move(now)), sources_(sources) {}

void AppAudio::apply(const Config& config, float volume) {
  if (!config.system_audio) {
    remove_all();
    return;
  }
  volume_ = volume;
  if (slots_.empty()) {
    AppClock::time_point now = now_();
    for (uint32_t index = 0; index < kSlotCount; ++index) {
      AppSlot slot;
      slot.last_seen = now;
      slot.track = slot.channel = kFirstAppTrack + index;
      slots_.push_back(std::move(slot));
    }
    // Clears the once-a-second limit, so the new slots are filled now even if an update ran just
    // before they were torn down.
    checked_at_.reset();
    update(config);
  }
  // Sources created just above already have this volume; the loop is for those from earlier calls.
  for (AppSlot& slot : slots_) {
    if (slot.source != nullptr) sources_.set_volume(slot.source, volume_);
  }
}

// The histories go with the slots, so recent_apps returns no lists until apply builds new ones.
void AppAudio::remove_all() {
  for (AppSlot& slot : slots_) {
    if (slot.source != nullptr) sources_.remove(slot.source, slot.channel);
  }
  slots_.clear();
}

void AppAudio::update(const Config& config) {
  if (slots_.empty()) return;
  AppClock::time_point now = now_();
  // A clock reading before the last check also counts as too early.
  if (checked_at_ && (now < *checked_at_ || now - *checked_at_ < kUpdatePeriod)) return;
  checked_at_ = now;
  // Ended programs go first so that their slots can be given away in the same pass. Routing comes
  // last because it must also reach sources created in this pass.
  free_ended_programs();
  give_slots(app_audio_filter(queries_.audible()), now);
  trim_histories(config, now);
  route_tracks(config);
}

void AppAudio::free_ended_programs() {
  std::set<std::string> running = queries_.processes();
  // A snapshot that could not be taken says nothing about who ended: keep every slot.
  if (running.empty()) return;
  for (AppSlot& slot : slots_) {
    if (slot.exe.empty() || running.contains(slot.exe)) continue;
    if (slot.source != nullptr) sources_.remove(slot.source, slot.channel);
    slot.source = nullptr;
    // Only the name is cleared: the history stays, so recent_apps can still report the program
    // after it has ended.
    slot.exe.clear();
  }
}

void AppAudio::give_slots(const std::vector<std::string>& audible, AppClock::time_point now) {
  for (const std::string& exe : audible) {
    auto held = std::find_if(slots_.begin(), slots_.end(),
                             [&](const AppSlot& slot) { return slot.exe == exe; });
    if (held != slots_.end()) {
      held->last_seen = now;
      continue;
    }
    // If no slot qualifies the program goes without, and a later update tries again while it is
    // still audible.
    AppSlot* chosen = nullptr;
    // A held slot may be taken only after more than 30 seconds of silence. With one slot free and
    // two silent for 35 and 40 seconds, the free one is chosen; without it, the one at 40.
    for (AppSlot& slot : slots_) {
      bool free = slot.exe.empty();
      if (!free && !(now > slot.last_seen && now - slot.last_seen > kReusableAfter)) continue;
      // Free slots first, then the one silent longest, then the first in slot order.
      if (chosen == nullptr ||
          std::pair(!free, slot.last_seen) < std::pair(!chosen->exe.empty(), chosen->last_seen)) {
        chosen = &slot;
      }
    }
    if (chosen != nullptr) give(*chosen, exe, now);
  }
}

void AppAudio::give(AppSlot& slot, const std::string& exe, AppClock::time_point now) {
  if (slot.source != nullptr) sources_.remove(slot.source, slot.channel);
  slot.source = sources_.create(slot.track - 2, exe);
  slot.exe = exe;
  slot.last_seen = now;
  // No mask computed by route_tracks has all bits set, so the next routing is sure to differ and
  // be sent.
  slot.mixers = 0xFFFFFFFF;
  slot.history.push_back({now, exe});
  // A source that could not be created leaves the slot held by the program, and the other steps
  // skip its null pointer.
  if (slot.source != nullptr) sources_.attach(slot.source, slot.channel, volume_);
}

void AppAudio::trim_histories(const Config& config, AppClock::time_point now) {
  // Twice the replay buffer, counted as at least 60 seconds: 300 gives 600, and 0 gives 120.
  auto horizon = 2 * std::chrono::seconds(std::max<uint32_t>(config.buffer_seconds, 60));
  for (AppSlot& slot : slots_) {
    auto& history = slot.history;
    auto keep = history.begin();
    // An entry ends where the next one starts, so it is dropped once that start is older than the
    // horizon; the newest entry stays. With starts at 0, 100 and 900, now 1000 and a horizon of
    // 600, only the first goes.
    while (history.end() - keep >= 2 && now > (keep + 1)->start &&
           now - (keep + 1)->start > horizon) {
      ++keep;
    }
    history.erase(history.begin(), keep);
  }
}

void AppAudio::route_tracks(const Config& config) {
  std::vector<std::string> on_system_device = queries_.session_programs(config.system_device);
  bool separate = config.audio_tracks == "separate";
  for (AppSlot& slot : slots_) {
    if (slot.source == nullptr) continue;
    // A program heard through the captured device is in the system audio already.
    bool in_system_audio = std::find(on_system_device.begin(), on_system_device.end(), slot.exe) !=
                           on_system_device.end();
    // Bit 0 is the shared mix and bit slot.track the program's own track. On track 3 with separate
    // tracks the mask is 9, or 8 if the program is already in the system audio. Without separate
    // tracks that second case gives 0, so it is not mixed in twice.
    uint32_t mixers = in_system_audio ? 0 : 1;
    if (separate) mixers |= 1u << slot.track;
    if (mixers == slot.mixers) continue;
    slot.mixers = mixers;
    sources_.set_mixers(slot.source, mixers);
  }
}

// Returns one list per slot in slot order, empty ones included. Negative seconds count as zero.
AppLists AppAudio::recent_apps(double seconds) const {
  AppClock::time_point now = now_();
  auto span = std::chrono::duration_cast<AppClock::duration>(
      std::chrono::duration<double>(std::max(seconds, 0.0)));
  AppClock::time_point from = now - span;
  AppLists lists;
  for (const AppSlot& slot : slots_) {
    std::vector<std::string> names;
    for (size_t index = 0; index < slot.history.size(); ++index) {
      const HistoryEntry& entry = slot.history[index];
      AppClock::time_point end =
          index + 1 < slot.history.size() ? slot.history[index + 1].start : now;
      // An entry counts if its time overlaps the span. Over 60 seconds, a program that started 300
      // seconds ago and was replaced 20 seconds ago is listed along with its successor.
      if (end >= from && entry.start <= now) add_distinct(names, entry.exe);
    }
    lists.push_back(std::move(names));
  }
  return lists;
}

obs::Source* ObsAppSources::create(uint32_t number, std::string_view exe) {
  obs::Data settings(obs_);
  settings.text("window", window_setting(exe)).integer("priority", 2);
  std::string name = "Quenda App Audio " + std::to_string(number);
  return obs_.obs_source_create(obs::profile::app_audio_capture.data(), name.c_str(),
                                settings.get(), nullptr);
}

void ObsAppSources::attach(obs::Source* source, uint32_t channel, float volume) {
  // Set before the source goes on its channel, so it does not start at another volume.
  obs_.obs_source_set_volume(source, volume);
  obs_.obs_set_output_source(channel, source);
}

void ObsAppSources::remove(obs::Source* source, uint32_t channel) {
  obs_.obs_set_output_source(channel, nullptr);
  obs_.obs_source_remove(source);
  // Releasing comes last, since the source may be destroyed once this reference is given up.
  obs_.obs_source_release(source);
}

void ObsAppSources::set_volume(obs::Source* source, float volume) {
  obs_.obs_source_set_volume(source, volume);
}

void ObsAppSources::set_mixers(obs::Source* source, uint32_t mixers) {
  obs_.obs_source_set_audio_mixers(source, mixers);
}

}  // namespace quenda::engine
