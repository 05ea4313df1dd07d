#pragma once

// Voice Studio's host in the main program: the worker link (start, requests and replies by id,
// the reader thread), the host state with its supervision, the recording input, and the
// VB-CABLE installer. Each operation takes the one `VoiceStudio` of the program.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/engine_host/clock.hpp"
#include "app/runtime/fifo_mutex.hpp"
#include "app/settings/settings.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/audio_control.hpp"
#include "platform/process.hpp"
#include "voice-types/config.hpp"

namespace quenda::app {

class App;

namespace voice {

// A request's reply: its value, or the error text; completed once.
class ReplySlot {
 public:
  void complete(Result<json::Value> outcome);
  bool done();
  // Waits on `clock` until completed or the deadline passes; nothing then.
  std::optional<Result<json::Value>> wait_until(Clock& clock, Clock::TimePoint deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result<json::Value>> outcome_;
};

// The requests waiting for a reply, shared by the host and the reader thread.
struct PendingTable {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> slots;
};

// The running worker. Destroying it ends the worker and waits for it.
struct VoiceLink {
  std::unique_ptr<platform::ChildProcess> child;
  std::unique_ptr<platform::ChildInput> input;
  std::shared_ptr<PendingTable> pending;
  std::uint64_t next_id = 0;

  VoiceLink() = default;
  VoiceLink(const VoiceLink&) = delete;
  VoiceLink& operator=(const VoiceLink&) = delete;
  ~VoiceLink();
};

// The main program's picture of Voice Studio, under `mutex`.
struct VoiceHost {
  std::mutex mutex;
  std::unique_ptr<VoiceLink> link;
  std::string state = "disabled";
  std::string message;
  std::optional<voice_types::Config> active_config;
  Clock::TimePoint retry_at;
  Clock::TimePoint last_event;
  json::Value devices;
  json::Value meters;
  std::uint64_t generation = 0;
  std::uint32_t failures = 0;
  bool enabled = false;
  // Serialises whole Voice Studio operations, granted in arrival order.
  FifoMutex op_lock;
};

// Where the worker program is looked for: "quenda-voice" in `program_folder`, then
// "voice/quenda-voice" in `resource_folder`.
struct WorkerLocation {
  std::filesystem::path program_folder;
  std::filesystem::path resource_folder;
};

// The program's location: the running program's folder and its resource folder.
WorkerLocation program_worker_location(App& app);

// Voice Studio of one program: the host and what it is run with. Lives as long as the program
// (reader threads and the watchdog hold it by reference).
struct VoiceStudio {
  VoiceStudio(App& app, WorkerLocation location, platform::ProcessLauncher& launcher, Clock& clock);

  App& app;
  WorkerLocation location;
  platform::ProcessLauncher& launcher;
  Clock& clock;
  // How long a request waits for its reply.
  Clock::Duration reply_limit = std::chrono::seconds(40);
  VoiceHost host;

  // Reader threads still running; tests wait for them before the program's parts go.
  void wait_for_readers();
  void reader_started();
  void reader_ended();

 private:
  std::mutex readers_mutex_;
  std::condition_variable readers_changed_;
  int readers_ = 0;
};

// After this many failed starts in a row the host is in "error", else "recovering", and tries
// again after the delay.
inline constexpr std::uint32_t kFailuresForError = 5;
inline constexpr auto kRetryDelay = std::chrono::seconds(3);

// Texts the host gives and the UI shows.
inline constexpr std::string_view kWorkerExited = "The microphone worker exited";
inline constexpr std::string_view kWorkerTimedOut = "Microphone worker timed out";
inline constexpr std::string_view kNoCableInput =
    "Select the matching cable recording endpoint in Voice Studio setup first";

// --- The link ---

// Starts the worker and its reader thread; called with the host mutex held.
Result<std::unique_ptr<VoiceLink>> spawn_voice_worker(VoiceStudio& studio,
                                                      std::uint64_t generation);
// Writes one request; the slot its reply completes. Called with the host mutex held.
Result<std::shared_ptr<ReplySlot>> voice_request(VoiceLink& link, std::string_view op,
                                                 json::Object params);
// One request and its reply, starting the worker when none runs; waits without a lock.
Result<json::Value> voice_call(VoiceStudio& studio, std::string_view op, json::Object params);
// The reader thread's body; returns when the worker's output ends.
void voice_reader(VoiceStudio& studio, std::unique_ptr<platform::ChildOutput> output,
                  std::shared_ptr<PendingTable> pending, std::uint64_t generation);

// --- The host ---

// {"state", "message", "enabled", "devices", "meters", "activeConfig"}.
json::Value voice_state_json(VoiceStudio& studio);
// Emits "voice://state", updates the microphone indicator and the tray.
void emit_voice_state(VoiceStudio& studio);
void on_voice_event(VoiceStudio& studio, std::uint64_t generation, const json::Value& event);
// The body of the command `voice_enable`; the state object or the error text.
Result<json::Value> set_voice_enabled(VoiceStudio& studio, bool enabled);
// The worker's device lists ({"inputs", "outputs"}), kept as the host's `devices`.
Result<json::Value> voice_probe(VoiceStudio& studio);
// One supervision pass of the watchdog; `active_since` is the watchdog's own instant.
void voice_watchdog_pass(VoiceStudio& studio, Clock::TimePoint& active_since);
// The watchdog: a pass every second, for ever.
void voice_watchdog(VoiceStudio& studio);
// Starts the watchdog on a thread of its own, once.
void start_voice_watchdog(VoiceStudio& studio);
// Turns Voice Studio on at start-up; the outcome is shown by the state alone.
void start_voice_at_launch(VoiceStudio& studio);
// The seconds before a retry after that many consecutive failures: 3, 5, 10, 30, 30.
std::chrono::seconds retry_backoff(std::uint32_t failures);
// Ends the worker for good at quit: Voice Studio off, the link discarded.
void shutdown_voice_studio(VoiceStudio& studio);

// --- The recording input ---

// What the cable's recording endpoint means for the capture microphone.
struct Unchanged {};
using RecordingInputOutcome = std::variant<records::Settings, Unchanged, Error>;
RecordingInputOutcome find_cable_recording_input(const records::Settings& settings,
                                                 const json::Value& probe,
                                                 const std::optional<std::string>& expected);
// The body of the command `voice_use_recording`.
Result<void> voice_use_recording(VoiceStudio& studio,
                                 const std::optional<std::string>& expected_mic_device);

// --- The VB-CABLE installer ---

// Makes the cable Voice Studio plays into, when the sound server lacks it.
Result<void> voice_install(platform::AudioControl& control);
// The message for a cable the sound server refused to make.
std::string installer_error_text(int code, const std::string& detail);

// The program's Voice Studio: built, its hooks and shutdown step set.
VoiceStudio& install_voice_studio(App& app, platform::ProcessLauncher& launcher, Clock& clock);

}  // namespace voice
}  // namespace quenda::app
