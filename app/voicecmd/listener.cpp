/*
 * Keeps one background listener in step with the settings. apply_clip_voice decides whether it
 * should run, and its thread runs one session after another, pausing after a failure, until a stop
 * is requested. A session writes the keywords file, starts the spotter as a child process and
 * feeds it microphone samples through the speech gate. A second thread reads the spotter's JSON
 * lines, which set the "listening" state or hand a heard phrase to on_phrase_heard. The two
 * threads of a session share one flag that tells the sampling loop the spotter's output has ended.
 */
#include "app/voicecmd/listener.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/voicecmd/folder.hpp"
#include "app/voicecmd/phrases.hpp"
#include "app/voicecmd/replies.hpp"
#include "common/json/parse.hpp"

namespace quenda::voicecmd {

namespace fs = std::filesystem;

namespace {

constexpr auto kCapturePoll = std::chrono::milliseconds(20);
constexpr auto kRetryDelay = std::chrono::seconds(3);

// The spotter's output, read line by line until it ends.
void kws_reader(std::shared_ptr<ClipVoiceHost> host, std::vector<std::string> phrases,
                std::unique_ptr<platform::ChildOutput> output,
                std::shared_ptr<std::atomic<bool>> alive) {
  for (;;) {
    auto line = output->read_line();
    // A read error and the end of the output both end the loop.
    if (!line || !*line) break;
    std::string text = std::move(**line);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    auto value = json::parse(text);
    // A line that is not JSON is skipped, so stray output from the spotter does not end the
    // session.
    if (!value) continue;
    if (const json::Value* ready = value->find("ready");
        ready && ready->is_bool() && ready->as_bool()) {
      set_clip_voice_state(*host, "listening", "");
    }
    if (const json::Value* keyword = value->find("keyword"); keyword && keyword->is_string())
      on_phrase_heard(host, phrase_of_tag(phrases, keyword->as_string()));
  }
  output.reset();
  // This makes the loop in start_kws_helper return its error, which leads to a new attempt.
  alive->store(false);
}

// Ends the spotter on every way out of a session once it has started, then waits for the thread
// reading its output, which the spotter's end ends.
struct SpotterGuard {
  // Only a reference: the child has to be declared before the guard, so that it is still there
  // when the guard's destructor runs.
  platform::Child& child;
  std::thread reader;
  ~SpotterGuard() {
    // The order matters: the reader blocks in read_line while the spotter lives, so joining before
    // the kill could wait forever.
    if (child.input) child.input->close();
    (void)child.process->kill();
    (void)child.process->wait();
    // Not joinable when the session failed before its reader was started.
    if (reader.joinable()) reader.join();
  }
};

Result<void> send_samples(platform::ChildInput& input, std::span<const std::int16_t> samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t sample : samples) {
    // The unsigned form keeps the sign out of the shift below. Samples go out low byte first: -2
    // is 0xFFFE and is sent as FE FF.
    const auto bits = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<char>(bits & 0xff));
    bytes.push_back(static_cast<char>(bits >> 8));
  }
  if (!input.write(bytes)) return Error(kHelperStoppedText);
  return {};
}

Result<std::string> read_model(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(std::error_code(errno, std::generic_category()).message());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Result<void> write_keywords(const fs::path& path, const std::string& text) {
  std::error_code ignored;
  // A failure here needs no report of its own, as opening the file then fails and is reported.
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Error(std::error_code(errno, std::generic_category()).message());
  out << text;
  // Closing flushes the buffered text, so a full disk may show only now; hence the second check.
  out.close();
  if (!out) return Error(std::error_code(errno, std::generic_category()).message());
  return {};
}

// Waits for the delay, or less when a stop is requested; whether no stop was requested.
bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds delay) {
  // Nothing notifies this condition: the wait ends by the stop token or by the timeout. The
  // predicate stays false in both cases, so the final stop_requested decides the result.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  return !woken.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

void clip_voice_thread(std::stop_token stop, std::shared_ptr<ClipVoiceHost> host,
                       records::ClipVoiceConfig config, std::string microphone) {
  ::pthread_setname_np(::pthread_self(), "clip-voice");
  // The first session starts without a wait. A session ends without an error only after a stop, so
  // the delay set by a failure never needs resetting.
  std::chrono::milliseconds delay(0);
  while (wait_unless_stopped(stop, delay)) {
    auto session = start_kws_helper(host, config, microphone, stop);
    // A stopped session leaves the state to the apply that stopped it.
    if (!session && !stop.stop_requested()) {
      set_clip_voice_state(*host, "error", session.error().text());
      delay = kRetryDelay;
    }
  }
}

}  // namespace

fs::path clip_voice_folder(const fs::path& resource_folder) {
  return resource_folder / "clipvoice";
}

fs::path spotter_program(const fs::path& resource_folder) {
  return clip_voice_folder(resource_folder) / "quenda-kws";
}

fs::path spotter_model_folder(const fs::path& resource_folder) {
  return clip_voice_folder(resource_folder) / "kws";
}

fs::path keywords_file_path(const fs::path& data_folder) {
  return data_folder / "clip-voice-keywords.txt";
}

bool clip_voice_files_present(const fs::path& resource_folder) {
  return is_plain_file(spotter_program(resource_folder)) &&
         is_plain_file(spotter_model_folder(resource_folder) / "tokens.txt");
}

Result<void> start_kws_helper(const std::shared_ptr<ClipVoiceHost>& host,
                              const records::ClipVoiceConfig& config, const std::string& microphone,
                              std::stop_token stop) {
  const ClipVoiceApp& app = host->app;
  // Paths handed to the spotter are made absolute because it runs in another working folder, where
  // a relative path would point elsewhere.
  const fs::path models = fs::absolute(spotter_model_folder(app.resource_folder));
  auto model_bytes = read_model(models / "bpe.model");
  if (!model_bytes) return model_bytes.take_error();
  const auto model = voice_types::SpmModel::load(*model_bytes);
  if (!model) return Error("The wake phrase model is damaged");
  auto keywords = keywords_file_text(*model, config);
  if (!keywords) return keywords.take_error();
  const fs::path keywords_path = fs::absolute(keywords_file_path(app.data_folder));
  if (auto written = write_keywords(keywords_path, *keywords); !written) return written;

  const SpotterTuning tuning = sensitivity_tuning(config.sensitivity);
  platform::ProgramStart start;
  start.program = fs::absolute(spotter_program(app.resource_folder));
  start.working_folder = fs::absolute(clip_voice_folder(app.resource_folder));
  // These are the sensitivity's plain values; the raised threshold of a short phrase is found only
  // in its line of the keywords file.
  start.arguments = {models.string(), keywords_path.string(), shortest_decimal(tuning.threshold),
                     shortest_decimal(tuning.score)};
  start.input = platform::StreamSetup::piped;
  start.output = platform::StreamSetup::piped;
  start.lower_priority = true;
  auto child = app.launcher->start(start);
  if (!child) return Error("Couldn't start listening: " + child.error().text());
  // Set up before any further check, so each return below also ends the spotter. Locals declared
  // after it are destroyed first: the microphone stream is closed before the spotter is killed.
  SpotterGuard guard{*child};
  if (!child->input) return Error("Listening helper has no input");
  if (!child->output) return Error("Listening helper has no output");

  auto alive = std::make_shared<std::atomic<bool>>(true);
  // Reading starts before the microphone is opened, so the spotter's messages are taken in
  // meanwhile. The reader owns the output from here on.
  guard.reader = std::thread(kws_reader, host, config.phrases, std::move(child->output), alive);

  clip_voice_log(*host, "listening on " + (microphone.empty() ? "default microphone" : microphone));
  auto stream = app.audio->open_microphone(microphone);
  if (!stream) return stream.take_error();
  // Catches a stop that was requested while the spotter or the microphone was starting.
  if (stop.stop_requested()) return {};

  platform::ChildInput& input = *child->input;
  // Both callbacks hold references, which is fine because the gate is destroyed before the input
  // and the host pointer.
  SpeechGate gate(
      [&input](std::span<const std::int16_t> samples) { return send_samples(input, samples); },
      [&host](const std::string& line) { clip_voice_log(*host, line); });
  std::vector<std::int16_t> captured;
  // Room for one second, at 160 samples per 10 ms; clear() in the loop keeps the memory.
  captured.reserve(16000);
  while (alive->load()) {
    std::this_thread::sleep_for(kCapturePoll);
    captured.clear();
    if (auto taken = (*stream)->take_captured(captured); !taken) return taken;
    if (auto gated = gate.push(captured); !gated) return gated;
    // Checked once per pass, so a stop is noticed after about one poll of 20 ms plus the time the
    // send takes.
    if (stop.stop_requested()) return {};
  }
  return Error(kHelperStoppedText);
}

void apply_clip_voice(const std::shared_ptr<ClipVoiceHost>& host,
                      const records::ClipVoiceConfig& config, const std::string& microphone,
                      bool replay_active) {
  {
    // Stored before anything else, because reply tasks and the renderer read the settings through
    // config_copy even when the listener itself stays as it is.
    std::lock_guard lock(host->config_mutex);
    host->config = config;
  }
  prepare_replies(host, config);
  const bool files = clip_voice_files_present(host->app.resource_folder);
  const bool wanted = config.enabled && replay_active && files;
  const std::string key = session_key(config, microphone);

  // Held to the end, so two calls cannot both start a listener, and the state set below belongs to
  // the listener left behind.
  std::lock_guard lock(host->listener_mutex);
  if (host->listener) {
    // An unchanged session goes on undisturbed and keeps its current state.
    if (wanted && host->listener->key == key) return;
    // Destroying the jthread requests a stop and joins, so the old session has let go of the
    // spotter and the microphone before a new one starts.
    host->listener.reset();
  }
  if (!config.enabled) {
    set_clip_voice_state(*host, "off", "");
  } else if (!files) {
    set_clip_voice_state(*host, "error", kFilesMissingText);
  } else if (!replay_active) {
    set_clip_voice_state(*host, "paused", kPausedText);
  } else {
    // Set before the thread exists; afterwards it could overwrite the "listening" or "error" of
    // the new session.
    set_clip_voice_state(*host, "starting", "");
    host->listener.emplace(key, std::jthread(clip_voice_thread, host, config, microphone));
  }
}

}  // namespace quenda::voicecmd
