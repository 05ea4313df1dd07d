// The mixer's control side: the PC sound cable, the default devices, the defaults saved before
// a cable install, and bringing the mixer thread in line with the settings.
#include <pthread.h>

#include "app/bridge/events.hpp"
#include "app/mixer/mixer.hpp"
#include "app/mixer/pump.hpp"
#include "app/settings/store.hpp"
#include "app/shell/app.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "common/json/record.hpp"
#include "voice-types/cable.hpp"

namespace quenda::app::mixer {
namespace {

using platform::AudioDirection;
using platform::AudioRole;

// The order is a preference: find_pc_cable tries these keys from left to right, so a machine with
// both "hi-fi cable" and "cable-a" gets the first. They are lower case because cable_key compares
// them with a lowered name.
constexpr const char* kCableKeys[] = {"hi-fi cable", "cable-a", "cable-b", "cable-c", "cable-d"};

// Changes only the bytes A to Z, so the result doesn't depend on the locale and multi-byte UTF-8
// characters in device names stay whole.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Looks at the name alone, so put_back_pre_cable_defaults can use it on inputs as well.
bool is_real_output(const platform::AudioEndpoint& endpoint) {
  return !cable_key(endpoint.name) && !voice_types::is_virtual_bridge(endpoint.name);
}

bool listed(const std::vector<platform::AudioEndpoint>& endpoints, const std::string& id) {
  for (const auto& endpoint : endpoints)
    if (endpoint.id == id) return true;
  return false;
}

// Gives the cable's recording side the playback side's rate; a toast tells when it did.
void even_out_rates(MixerHost& host, const records::CableInfo& cable) {
  platform::AudioStreams* streams = host.streams.connection ? host.streams.connection() : nullptr;
  if (!streams) return;
  auto playback = streams->endpoint_format(AudioDirection::Output, cable.render_id);
  auto recording = streams->endpoint_format(AudioDirection::Input, cable.capture_id);
  // Equal rates end here, so applying the same settings again neither sets the format nor shows
  // the toast a second time.
  if (!playback || !recording || playback->rate == recording->rate) return;
  // Starts from the recording side's own format so that only the rate changes: with playback at
  // 48000 and recording at 44100, recording is set to 48000 and keeps its other fields.
  platform::AudioFormat wanted = *recording;
  wanted.rate = playback->rate;
  if (host.control.set_format(AudioDirection::Input, cable.capture_id, wanted))
    toast(host.app, "success", "Audio",
          "Fixed " + cable.name + ": both sides now run at the same sample rate");
}

// The mixer thread of the given run.
void start_thread(MixerHost& host) {
  // Both flags are shared with the thread's lambda, which holds its own copies: after a detach the
  // MixerThread record is dropped while the thread still reads `stop` and later sets `ended`.
  MixerThread running{
      {}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
  running.thread = std::thread([&host, stop = running.stop, ended = running.ended] {
    ::pthread_setname_np(::pthread_self(), "audio-mixer");
    mixer_thread_main(host, *stop);
    // Set only once mixer_thread_main has returned, so apply_mixer can join a thread marked as
    // ended without a noticeable wait.
    ended->store(true);
  });
  host.thread = std::move(running);
}

// Asks the thread to stop, then either waits for it or lets it wind down alone. Both ways leave
// the std::thread no longer joinable, which the callers need before they reset host.thread:
// destroying a joinable one ends the process.
void stop_thread(MixerThread& running, bool wait) {
  running.stop->store(true);
  if (wait) {
    if (running.thread.joinable()) running.thread.join();
  } else {
    running.thread.detach();
  }
}

// The saved file works as a one-time marker: it is removed at the end, so later calls return
// early. Without a cable, or when the text can't be read as a record, the file stays and nothing
// is changed.
void put_back_pre_cable_defaults(MixerHost& host, const std::optional<records::CableInfo>& cable,
                                 const voice_types::Config& voice, bool cable_mode,
                                 const std::string& starting_default) {
  platform::Files& files = host.app.files();
  std::filesystem::path path = pre_cable_path(host.app);
  auto text = files.read(path);
  if (!text || !cable) return;
  auto saved = record::read_text<records::PreCable>(*text);
  if (!saved) return;
  auto& control = host.control;
  std::vector<platform::AudioEndpoint> inputs = list_endpoints(control, AudioDirection::Input);
  // The default input is touched only while it is the cable's recording side; another device
  // chosen since then is kept.
  if (default_capture_id(control).value_or("") == cable->capture_id) {
    std::optional<std::string> chosen;
    for (const std::string* candidate :
         std::initializer_list<const std::string*>{&saved->input, &voice.recording_device}) {
      // The saved input is tried before the voice's recording device. Either one counts only if it
      // is set, isn't the cable and is still listed.
      if (!candidate->empty() && *candidate != cable->capture_id && listed(inputs, *candidate)) {
        chosen = *candidate;
        break;
      }
    }
    if (!chosen) {
      for (const auto& input : inputs) {
        if (is_real_output(input)) {
          chosen = input.id;
          break;
        }
      }
    }
    if (chosen) {
      for (AudioRole role : all_roles())
        (void)control.set_default_endpoint(AudioDirection::Input, *chosen, role);
    }
  }
  // `starting_default` is the output from before apply_mixer switched anything. In cable mode the
  // cable has to stay the default, so the saved output is put back only outside it, and then it
  // overrides what restore_default_output may just have set.
  if (!cable_mode && starting_default == cable->render_id && !saved->output.empty() &&
      saved->output != cable->render_id)
    (void)set_default_endpoint(control, saved->output, all_roles());
  (void)files.remove(path);
}

}  // namespace

const std::vector<AudioRole>& all_roles() {
  static const std::vector<AudioRole> roles = {AudioRole::console, AudioRole::multimedia,
                                               AudioRole::communications};
  return roles;
}

std::vector<platform::AudioEndpoint> list_endpoints(platform::AudioControl& control,
                                                    AudioDirection direction) {
  return control.endpoints(direction);
}

// "hi-fi cable" may stand anywhere in the name, the other keys only at its start and followed by a
// space. "CABLE-A Output" gives "cable-a", while "CABLE Output (VB-Audio Virtual Cable)" gives
// nothing.
std::optional<std::string> cable_key(std::string_view name) {
  std::string lower = ascii_lower(name);
  if (lower.find("hi-fi cable") != std::string::npos) return std::string("hi-fi cable");
  for (const char* key : kCableKeys) {
    std::string prefix = std::string(key) + " ";
    if (prefix != "hi-fi cable " && lower.starts_with(prefix)) return std::string(key);
  }
  return std::nullopt;
}

// Returns the first key, in kCableKeys order, that has both a playback and a recording side; a
// cable with only one side is passed over.
std::optional<records::CableInfo> find_pc_cable(platform::AudioControl& control) {
  auto outputs = list_endpoints(control, AudioDirection::Output);
  auto inputs = list_endpoints(control, AudioDirection::Input);
  for (const char* key : kCableKeys) {
    const platform::AudioEndpoint* render = nullptr;
    const platform::AudioEndpoint* capture = nullptr;
    for (const auto& output : outputs) {
      if (cable_key(output.name) == key) {
        render = &output;
        break;
      }
    }
    for (const auto& input : inputs) {
      if (cable_key(input.name) == key) {
        capture = &input;
        break;
      }
    }
    if (!render || !capture) continue;
    // Cuts the name at its first " (": "CABLE-A Input (VB-Audio Cable A)" becomes "CABLE-A Input".
    // A name without one is kept whole, since substr takes npos as "to the end".
    std::string name = std::string(key) == "hi-fi cable"
                           ? std::string("Hi-Fi Cable")
                           : render->name.substr(0, render->name.find(" ("));
    return records::CableInfo{render->id, capture->id, std::move(name)};
  }
  return std::nullopt;
}

std::optional<std::string> default_render_id(platform::AudioControl& control) {
  // The console role stands for the default device here; the other roles can differ, which is why
  // apply_mixer checks communications separately.
  return control.default_endpoint(AudioDirection::Output, AudioRole::console);
}

std::optional<std::string> default_capture_id(platform::AudioControl& control) {
  return control.default_endpoint(AudioDirection::Input, AudioRole::console);
}

bool is_cable_output(platform::AudioControl& control, const std::string& id) {
  for (const auto& output : list_endpoints(control, AudioDirection::Output)) {
    if (output.id == id)
      return cable_key(output.name).has_value() || voice_types::is_virtual_bridge(output.name);
  }
  return false;
}

// Goes on to the remaining roles after a failure and returns the last error, so one refused role
// doesn't hold back the others.
Result<void> set_default_endpoint(platform::AudioControl& control, const std::string& id,
                                  const std::vector<AudioRole>& roles) {
  Result<void> outcome;
  for (AudioRole role : roles) {
    if (auto set = control.set_default_endpoint(AudioDirection::Output, id, role); !set)
      outcome = std::move(set);
  }
  return outcome;
}

// Falls back to the first real output when the saved device is gone; with neither, the default
// stays as it is.
void restore_default_output(platform::AudioControl& control, const std::string& saved_id) {
  auto outputs = list_endpoints(control, AudioDirection::Output);
  std::optional<std::string> target;
  if (listed(outputs, saved_id)) {
    target = saved_id;
  } else {
    for (const auto& output : outputs) {
      if (is_real_output(output)) {
        target = output.id;
        break;
      }
    }
  }
  if (target) (void)set_default_endpoint(control, *target, all_roles());
}

std::filesystem::path pre_cable_path(App& app) {
  return records::data_dir(app.environment()) / "pre-cable-defaults.json";
}

void save_pre_cable_defaults(App& app, platform::AudioControl& control) {
  // "" stands for no device: the record's reader takes only texts.
  records::PreCable saved;
  // A cable or virtual bridge is left out, so that putting the defaults back never selects the
  // very device being replaced.
  if (auto output = default_render_id(control); output && !is_cable_output(control, *output))
    saved.output = *output;
  if (auto input = default_capture_id(control)) {
    bool cable = false;
    for (const auto& endpoint : list_endpoints(control, AudioDirection::Input))
      if (endpoint.id == *input && cable_key(endpoint.name)) cable = true;
    if (!cable) saved.input = *input;
  }
  std::filesystem::path path = pre_cable_path(app);
  (void)app.files().create_folders(path.parent_path());
  (void)app.files().replace_atomically(path, record::to_compact(saved));
}

// Settles the devices first, then publishes the settings, then handles the thread, so a newly
// started thread finds the new settings in place. Returns the settings when devices had to be
// filled in, for the caller to keep, and nullopt when they are unchanged.
std::optional<records::MixerConfig> apply_mixer(MixerHost& host, const records::MixerConfig& config,
                                                const voice_types::Config& voice,
                                                bool voice_active) {
  auto& control = host.control;
  records::MixerConfig working = config;
  std::optional<records::CableInfo> cable = find_pc_cable(control);
  // Read before any switch below, because the later decisions depend on where the default was on
  // entry.
  const std::string starting_default = default_render_id(control).value_or("");
  {
    std::lock_guard lock(host.cable_mutex);
    host.cable = cable;
  }
  if (cable) even_out_rates(host, *cable);

  const bool cable_mode = config.enabled && config.cable_mode && cable.has_value();
  if (cable_mode) {
    if (working.restore_device.empty() && !working.speakers.id.empty())
      working.restore_device = working.speakers.id;
    // With "speakers" as default and no speakers chosen, restore_device and speakers.id both
    // become "speakers" before the cable takes over as default.
    if (starting_default != cable->render_id) {
      if (!starting_default.empty() && !is_cable_output(control, starting_default))
        working.restore_device = starting_default;
      // The cable is replaced as the speakers too, since the mixer would otherwise play into its
      // own source.
      if ((working.speakers.id.empty() || working.speakers.id == cable->render_id) &&
          !working.restore_device.empty())
        working.speakers.id = working.restore_device;
      if (auto switched = set_default_endpoint(control, cable->render_id, all_roles()); !switched)
        toast(host.app, "error", "Audio",
              "The sound server didn't switch to the PC sound cable: " + switched.error().text());
    } else {
      // The console role is already on the cable, but communications can still point elsewhere.
      auto communications =
          control.default_endpoint(AudioDirection::Output, AudioRole::communications);
      if (communications && *communications != cable->render_id)
        (void)set_default_endpoint(control, cable->render_id, {AudioRole::communications});
    }
  } else if (cable && starting_default == cable->render_id && !working.restore_device.empty()) {
    restore_default_output(control, working.restore_device);
  }

  put_back_pre_cable_defaults(host, cable, voice, cable_mode, starting_default);

  // Built as a new object and swapped in under the lock, so a reader holding the previous pointer
  // keeps a consistent set.
  auto shared = std::make_shared<MixerShared>();
  shared->config = working;
  shared->me_source = voice_active ? voice.recording_device : std::string();
  shared->excluded.push_back(voice.output_device);
  if (cable) shared->excluded.push_back(cable->render_id);
  {
    std::lock_guard lock(host.shared_mutex);
    host.shared = std::move(shared);
  }
  {
    std::lock_guard lock(host.thread_mutex);
    if (config.enabled) {
      if (!host.thread) {
        start_thread(host);
      } else if (host.thread->ended->load()) {
        // The finished thread must be joined before start_thread assigns over it, as replacing a
        // joinable std::thread ends the process.
        host.thread->thread.join();
        start_thread(host);
      }
    } else {
      if (host.thread) {
        // Detached rather than joined, so that switching the mixer off doesn't block the caller.
        stop_thread(*host.thread, false);
        host.thread.reset();
      }
      std::lock_guard status(host.status_mutex);
      host.status = std::make_shared<MixerStatus>();
    }
  }
  host.app.emit(events::mixer_state, value_reply(mixer_state_json(host)));
  if (working == config) return std::nullopt;
  return working;
}

// Unlike switching off through apply_mixer, this waits for the thread, and only then moves the
// default output off the cable.
void stop_mixer(MixerHost& host) {
  {
    std::lock_guard lock(host.thread_mutex);
    if (host.thread) {
      // The join runs with thread_mutex held, so the mixer thread must never take that mutex.
      stop_thread(*host.thread, true);
      host.thread.reset();
    }
  }
  std::string restore;
  {
    std::lock_guard lock(host.shared_mutex);
    restore = host.shared->config.restore_device;
  }
  auto cable = find_pc_cable(host.control);
  auto current = default_render_id(host.control);
  // An output picked by someone in the meantime is left alone: only a default still on the cable
  // is moved.
  if (cable && current && *current == cable->render_id && !restore.empty())
    restore_default_output(host.control, restore);
}

}  // namespace quenda::app::mixer
