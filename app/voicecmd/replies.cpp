/*
 * Produces the reply sounds and plays them on the chosen devices. Spoken replies are rendered by a
 * text-to-speech program and the user's own sounds are converted by ffmpeg, both into cache files
 * whose hashed names change with their input. prepare_replies fills these caches ahead of time on
 * background threads, and play_reply then takes the sound from there, or a synthesised chime when
 * there is none. Both programs write to a work file that is renamed into place, so a cache name
 * stands for a finished file. One spoken-reply renderer runs at a time, held to that by
 * render_flag under render_mutex.
 */
#include "app/voicecmd/replies.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "app/voicecmd/folder.hpp"
#include "common/text_case.hpp"

namespace quenda::voicecmd {

namespace fs = std::filesystem;

namespace {

// The standard 64-bit FNV-1a constants. Cache file names are built from this hash, so another
// value would leave the existing cache files unfound.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr auto kPlaybackDeadline = std::chrono::seconds(20);

struct Fnv {
  std::uint64_t hash = kFnvOffset;
  // Calls simply continue the hash: adding "a" and then "b" equals adding "ab". A caller that
  // needs the boundary to count has to add a separator.
  void add(std::string_view bytes) {
    for (char c : bytes) {
      // Without the cast a char above 0x7f could be negative, and its sign bits would change the
      // upper bytes of the hash.
      hash ^= static_cast<std::uint8_t>(c);
      hash *= kFnvPrime;
    }
  }
  // Takes the bytes lowest first on any machine: 258 is hashed as 02 01 and six zeros.
  void add_little_endian(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xff;
      hash *= kFnvPrime;
    }
  }
};

// "<name>.<unique>.part.wav" beside the final file: two runs never share a work file.
fs::path unique_work_path(const fs::path& final_path) {
  // The process id keeps two processes apart, the counter two threads of one process.
  static std::atomic<std::uint64_t> counter{0};
  fs::path work = final_path;
  // "ab.wav" becomes "ab.1234-1.part.wav". The ending stays ".wav" because ffmpeg picks the output
  // format by it.
  work.replace_extension(std::to_string(::getpid()) + "-" + std::to_string(++counter) +
                         ".part.wav");
  return work;
}

// One lock per cache file, so the same sound is converted once at a time.
std::shared_ptr<std::mutex> cache_file_lock(const fs::path& path) {
  static std::mutex table_mutex;
  // Weak pointers let a mutex go once its last user is done; the next caller for that path then
  // finds an expired slot and puts a new mutex in it.
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  auto& slot = table[path.string()];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

std::int64_t unix_seconds(fs::file_time_type time) {
  using namespace std::chrono;
  // The file clock may count from another epoch than 1970, so the time is converted before its
  // seconds are taken.
  return duration_cast<seconds>(file_clock::to_sys(time).time_since_epoch()).count();
}

std::string wav_extension_lower(const std::string& name) {
  const auto dot = name.rfind('.');
  // "Ding.WAV" gives "wav"; a name without a dot, or with only a leading one such as ".wav", gives
  // an empty string.
  return dot == std::string::npos || dot == 0 ? std::string() : lower_case(name.substr(dot + 1));
}

// Blocks until the program ends. An error means that it could not be started or waited for; a
// program that ran and failed comes back as a status, so callers check both.
Result<platform::ExitStatus> run_to_end(const ClipVoiceApp& app, const fs::path& program,
                                        std::vector<std::string> arguments) {
  platform::ProgramStart start;
  start.program = program;
  start.arguments = std::move(arguments);
  start.lower_priority = true;
  auto child = app.launcher->start(start);
  if (!child) return child.take_error();
  return child->process->wait();
}

// Picks by the clock instead of a random generator: at 1000 ms with three entries, 1000 / 7 is 142
// and the index is 1. The count must not be zero, which the callers rule out.
std::size_t reply_index(std::size_t count) {
  return static_cast<std::size_t>((unix_milliseconds_now() / 7) % count);
}

// Declared ahead because the two functions call each other: preparing starts this thread, and the
// thread prepares again when it is done.
void reply_render_thread(std::shared_ptr<ClipVoiceHost> host, std::string voice,
                         std::vector<std::string> texts, std::set<fs::path> tried);

// Spoken replies still missing from the cache, leaving out those this renderer tried already.
void prepare_spoken_replies(const std::shared_ptr<ClipVoiceHost>& host,
                            const records::ClipVoiceConfig& config, std::set<fs::path> tried) {
  std::lock_guard lock(host->render_mutex);
  // Returning loses nothing: the running renderer reads the settings again at its end and picks up
  // what is missing then.
  if (host->render_flag) return;
  std::vector<std::string> texts = config.replies;
  // Must match the reply text in phrases.cpp to the letter, since the text is part of the cache
  // file's name.
  texts.emplace_back("Replay is off.");
  std::vector<std::string> missing;
  for (const std::string& text : texts) {
    const fs::path path = reply_cache_path(host->app.data_folder, config.voice, text);
    if (!is_plain_file(path) && !tried.contains(path)) missing.push_back(text);
  }
  if (missing.empty()) return;
  // Set under the same lock as the check above, so two callers cannot both start a renderer. The
  // thread clears it.
  host->render_flag = true;
  std::thread(reply_render_thread, host, config.voice, std::move(missing), std::move(tried))
      .detach();
}

void set_rendering(ClipVoiceHost& host, std::uint32_t count) {
  {
    std::lock_guard lock(host.state_mutex);
    host.state.rendering = count;
  }
  emit_clip_voice_state(host);
}

void reply_render_thread(std::shared_ptr<ClipVoiceHost> host, std::string voice,
                         std::vector<std::string> texts, std::set<fs::path> tried) {
  std::error_code ignored;
  fs::create_directories(voice_replies_dir(host->app.data_folder), ignored);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Counts the replies still to do, the current one included: 3, 2, 1 for three texts, and 0
    // after the loop.
    set_rendering(*host, static_cast<std::uint32_t>(texts.size() - i));
    const fs::path path = reply_cache_path(host->app.data_folder, voice, texts[i]);
    // Noted before the attempt, so a reply that fails is left out of the next round as well.
    tried.insert(path);
    if (auto rendered = render_reply_voice(host->app, voice, texts[i], path); !rendered)
      clip_voice_log(*host,
                     "couldn't render reply \"" + texts[i] + "\": " + rendered.error().text());
  }
  {
    std::lock_guard lock(host->state_mutex);
    host->state.rendering = 0;
  }
  {
    std::lock_guard lock(host->render_mutex);
    // Has to be cleared before the settings are copied below. A change that still found the flag
    // set was stored earlier, so the copy contains it; with the flag left set,
    // prepare_spoken_replies would return at once.
    host->render_flag = false;
  }
  emit_clip_voice_state(*host);
  // Replies changed while this ran are rendered too; the ones that failed here are not retried
  // until the next settings sync, so a broken program is not started again and again.
  const records::ClipVoiceConfig config = host->config_copy();
  if (config.enabled && config.voice != "chime" && config.voice != "sounds")
    prepare_spoken_replies(host, config, std::move(tried));
}

Error unreadable_sound(const std::string& name, const std::error_code& failed) {
  return Error("The reply sound \"" + name + "\" cannot be read").because(failed.message());
}

// Gives a sound in every case, with the chime as the fallback. The text is a file name when the
// voice is "sounds" and the words to speak otherwise. A spoken reply comes from the cache only and
// is not rendered here, so one that isn't ready yet is heard as the chime.
ReplyWav reply_sound(ClipVoiceHost& host, const records::ClipVoiceConfig& config,
                     const std::string& text) {
  if (text.empty() || config.voice == "chime") return synth_chime();
  if (config.voice == "sounds") {
    if (auto wav = convert_reply_sound(host, text)) return std::move(wav).value();
  } else if (auto wav = read_wav(reply_cache_path(host.app.data_folder, config.voice, text));
             wav && is_playable(*wav)) {
    return std::move(wav).value();
  }
  return synth_chime();
}

}  // namespace

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  Fnv fnv;
  fnv.add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return fnv.hash;
}

std::string hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit to the first and keeps leading zeros, so names have a fixed length:
  // 255 gives fourteen zeros and "ff".
  for (int i = 15; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
  return out;
}

fs::path voice_replies_dir(const fs::path& data_folder) {
  return data_folder / "voice-replies";
}

fs::path reply_cache_path(const fs::path& data_folder, std::string_view voice,
                          std::string_view text) {
  Fnv fnv;
  fnv.add(voice);
  // The zero byte keeps voice "ab" with text "c" apart from voice "a" with text "bc". Its length
  // is given because a view made from the bare literal would be empty.
  fnv.add(std::string_view("\0", 1));
  fnv.add(text);
  return voice_replies_dir(data_folder) / (hex16(fnv.hash) + ".wav");
}

fs::path sound_cache_dir(const fs::path& data_folder) {
  return data_folder / "sound-cache";
}

// An edit that changes the size or the modification second gives a new name, so the sound is
// converted again instead of served from the earlier file. The name needs no separator, as the two
// numbers after it have a fixed width.
fs::path converted_sound_path(const fs::path& data_folder, std::string_view name,
                              std::uint64_t size_bytes, std::int64_t modified_unix_seconds) {
  Fnv fnv;
  fnv.add(name);
  fnv.add_little_endian(size_bytes);
  fnv.add_little_endian(static_cast<std::uint64_t>(modified_unix_seconds));
  return sound_cache_dir(data_folder) / (hex16(fnv.hash) + ".wav");
}

int speaker_id(std::string_view voice) {
  if (voice == "bright") return 1;
  if (voice == "deep") return 6;
  // Any other voice name gets this speaker, so an unknown one is still spoken.
  return 9;
}

Result<ReplyWav> convert_reply_sound(ClipVoiceHost& host, const std::string& name) {
  const fs::path source = fs::absolute(reply_sounds_dir(host.app.documents_folder) / name);
  std::error_code failed;
  const auto size = fs::file_size(source, failed);
  if (failed) return unreadable_sound(name, failed);
  const auto modified = fs::last_write_time(source, failed);
  if (failed) return unreadable_sound(name, failed);
  // A WAV in a format an output takes as it is plays directly; others (8 or 24 bits, or a
  // WAVE_FORMAT_EXTENSIBLE header) are converted like any other sound.
  if (wav_extension_lower(name) == "wav") {
    if (auto wav = read_wav(source); wav && is_playable(*wav)) return wav;
  }
  const fs::path cached =
      fs::absolute(converted_sound_path(host.app.data_folder, name, size, unix_seconds(modified)));
  // Can be checked without the lock because a converted file appears under this name only by the
  // rename below.
  if (is_plain_file(cached)) return read_wav(cached);
  // Keeps the mutex alive through the conversion: the table holds only a weak pointer, and this
  // one is destroyed after the guard.
  const auto lock = cache_file_lock(cached);
  std::lock_guard converting(*lock);
  // Another conversion of the same sound may have finished while this one waited.
  if (is_plain_file(cached)) return read_wav(cached);
  fs::create_directories(cached.parent_path(), failed);
  const fs::path work = unique_work_path(cached);
  // Converts to 16-bit stereo at 48 kHz. "-y" lets ffmpeg overwrite without asking a question.
  auto status = run_to_end(host.app, host.app.ffmpeg,
                           {"-loglevel", "error", "-y", "-i", source.string(), "-ac", "2", "-ar",
                            "48000", "-c:a", "pcm_s16le", work.string()});
  bool moved = false;
  if (status && status->success()) {
    fs::rename(work, cached, failed);
    moved = !failed;
  }
  if (!moved) {
    // Clears away what a failed run or rename left behind; it is no error when there is no such
    // file.
    fs::remove(work, failed);
    clip_voice_log(host, "couldn't convert sound \"" + name + "\"");
    return Error("The reply sound \"" + name + "\" could not be converted");
  }
  return read_wav(cached);
}

Result<void> render_reply_voice(const ClipVoiceApp& app, std::string_view voice,
                                const std::string& text, const fs::path& output) {
  const fs::path folder = app.resource_folder / "clipvoice";
  const fs::path kokoro = folder / "kokoro";
  const fs::path work = unique_work_path(fs::absolute(output));
  // "--" ends the options, so a reply such as "--output-filename=..." is only ever spoken.
  auto status = run_to_end(app, folder / "sherpa-onnx-offline-tts",
                           {"--kokoro-model=" + (kokoro / "model.int8.onnx").string(),
                            "--kokoro-voices=" + (kokoro / "voices.bin").string(),
                            "--kokoro-tokens=" + (kokoro / "tokens.txt").string(),
                            "--kokoro-data-dir=" + (kokoro / "espeak-ng-data").string(),
                            "--num-threads=1", "--sid=" + std::to_string(speaker_id(voice)),
                            "--output-filename=" + work.string(), "--", text});
  if (!status) return status.take_error();
  std::error_code failed;
  // A success status alone is not enough: the file must exist as well before it can be moved into
  // the cache.
  if (!status->success() || !is_plain_file(work)) {
    fs::remove(work, failed);
    return Error("Reply voice could not be rendered");
  }
  // The work file lies in the same folder, so the rename replaces the target in one step and a
  // reader never meets half a file.
  fs::rename(work, output, failed);
  if (failed) {
    fs::remove(work, failed);
    return Error(failed.message());
  }
  return {};
}

void prepare_replies(const std::shared_ptr<ClipVoiceHost>& host,
                     const records::ClipVoiceConfig& config) {
  if (config.voice == "chime" || !config.enabled) return;
  if (config.voice == "sounds") {
    // Runs apart from the caller, as each conversion waits for ffmpeg. The thread holds its own
    // shared pointer, so the host outlives it. A result is dropped because play_reply converts
    // again on demand.
    std::thread([host] {
      for (const std::string& name :
           list_reply_sound_files(reply_sounds_dir(host->app.documents_folder)))
        (void)convert_reply_sound(*host, name);
    }).detach();
    return;
  }
  // Starts with nothing marked as tried, so a settings sync gives replies that failed earlier
  // another chance.
  prepare_spoken_replies(host, config, {});
}

std::string pick_reply_text(ClipVoiceHost& host, const records::ClipVoiceConfig& config) {
  if (config.voice == "sounds") {
    std::vector<std::string> files =
        list_reply_sound_files(reply_sounds_dir(host.app.documents_folder));
    // An empty selection means every sound in the folder. Otherwise only selected files remain,
    // and a selected name that is no longer in the folder drops out.
    if (!config.sounds.empty()) {
      std::erase_if(files, [&](const std::string& file) {
        return std::find(config.sounds.begin(), config.sounds.end(), file) == config.sounds.end();
      });
    }
    // An empty text makes reply_sound play the chime.
    if (files.empty()) return {};
    return config.random ? files[reply_index(files.size())] : files.front();
  }
  if (config.replies.empty()) return {};
  if (config.random && config.replies.size() > 1)
    return config.replies[reply_index(config.replies.size())];
  return config.replies.front();
}

std::vector<ReplyTarget> reply_outputs(ClipVoiceHost& host,
                                       const records::ClipVoiceConfig& config) {
  std::vector<ReplyTarget> targets = host.app.reply_targets();
  if (config.who == "call") {
    std::string call = host.app.active_voice_output();
    // Added last and at full gain. If the same device is already among the targets, the earlier
    // entry and its gain win below.
    if (!call.empty()) targets.push_back({std::move(call), 1.0f});
  }
  // Every repeated device is dropped, not only a neighbour: a reply plays once per device.
  std::vector<ReplyTarget> kept;
  for (ReplyTarget& target : targets) {
    if (target.id.empty()) continue;
    const bool repeated = std::any_of(kept.begin(), kept.end(),
                                      [&](const ReplyTarget& t) { return t.id == target.id; });
    if (!repeated) kept.push_back(std::move(target));
  }
  return kept;
}

void play_reply(const std::shared_ptr<ClipVoiceHost>& host, const records::ClipVoiceConfig& config,
                const std::string& text) {
  if (config.who == "nobody") return;
  // Prepared once, before the threads start. With the voice "sounds" this can wait for a
  // conversion.
  const ReplyWav sound = reply_sound(*host, config, text);
  const std::vector<ReplyTarget> targets = reply_outputs(*host, config);
  clip_voice_log(*host,
                 "reply \"" + text + "\" on " + std::to_string(targets.size()) + " device(s)");
  for (const ReplyTarget& target : targets) {
    ReplyWav copy = sound;
    // Scaled from the original for each device, so one target's gain does not carry over to the
    // next.
    copy.data = scaled_samples(sound, target.gain);
    // The thread takes its own id and samples, because the locals here are gone before playback
    // ends.
    std::thread([host, id = target.id, copy = std::move(copy)] {
      auto played = host->app.audio->play(id, copy, kPlaybackDeadline);
      clip_voice_log(*host, "played on " + id + ": " + (played ? "ok" : played.error().text()));
    }).detach();
  }
}

void preview_reply_sound(const std::shared_ptr<ClipVoiceHost>& host, const std::string& name) {
  // Only a sound the folder lists: a name like "../x" would read and play any file.
  auto listed = listed_reply_sound(reply_sounds_dir(host->app.documents_folder), name);
  if (!listed) return;
  records::ClipVoiceConfig config = host->config_copy();
  config.voice = "sounds";
  // Plays the preview even when replies are set to "nobody", and leaves out the call's output.
  // Only the local copy is changed, not the stored settings.
  config.who = "me";
  play_reply(host, config, *listed);
}

}  // namespace quenda::voicecmd
