#pragma once

// The reply after a wake phrase: the chime, the user's reply sounds (converted once by FFmpeg
// into a cache) and spoken replies rendered ahead of time by the text-to-speech program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/clip_voice.hpp"
#include "app/voicecmd/audio.hpp"
#include "app/voicecmd/host.hpp"
#include "common/error.hpp"

namespace quenda::voicecmd {

// 64-bit FNV-1a.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);
// 16 lower-case hex digits.
std::string hex16(std::uint64_t value);

// The two-tone chime: mono 16-bit PCM at 24 kHz, 8160 samples.
ReplyWav synth_chime();

// Whether the format can be handed to an output stream as it is (16-bit PCM or 32-bit float).
bool is_playable(const ReplyWav& wav);

// "voice-replies" in the data folder, and the rendered reply of a voice and a text in it.
std::filesystem::path voice_replies_dir(const std::filesystem::path& data_folder);
std::filesystem::path reply_cache_path(const std::filesystem::path& data_folder,
                                       std::string_view voice, std::string_view text);
// "sound-cache" in the data folder, and the converted copy of one state (name, size, time) of a
// reply sound in it.
std::filesystem::path sound_cache_dir(const std::filesystem::path& data_folder);
std::filesystem::path converted_sound_path(const std::filesystem::path& data_folder,
                                           std::string_view name, std::uint64_t size_bytes,
                                           std::int64_t modified_unix_seconds);

// The speaker id of a spoken voice: "butler" 9, "bright" 1, "deep" 6, any other 9.
int speaker_id(std::string_view voice);

// A reply sound (a name the folder lists) as playable data; fails when it cannot be read or
// converted.
Result<ReplyWav> convert_reply_sound(ClipVoiceHost& host, const std::string& name);
// Renders a text with the text-to-speech program into `output`.
Result<void> render_reply_voice(const ClipVoiceApp& app, std::string_view voice,
                                const std::string& text, const std::filesystem::path& output);
// Starts converting reply sounds or rendering spoken replies in the background; returns at once.
void prepare_replies(const std::shared_ptr<ClipVoiceHost>& host,
                     const records::ClipVoiceConfig& config);

// What to reply with: a reply text, or for voice "sounds" a reply-sound name; maybe empty.
std::string pick_reply_text(ClipVoiceHost& host, const records::ClipVoiceConfig& config);
// Where the reply plays: the mixer's targets, Voice Studio's output for "who" "call", without
// empty or repeated ids.
std::vector<ReplyTarget> reply_outputs(ClipVoiceHost& host, const records::ClipVoiceConfig& config);
// The samples at the gain (capped at 2); data within 0.01 of 1 and formats other than 16-bit PCM
// and 32-bit float are left as they are.
std::string scaled_samples(const ReplyWav& wav, float gain);
// Plays the reply on every output, each on a thread of its own; returns once they are started.
void play_reply(const std::shared_ptr<ClipVoiceHost>& host, const records::ClipVoiceConfig& config,
                const std::string& text);
// The body of the command preview_reply_sound: plays a listed reply sound to the user.
void preview_reply_sound(const std::shared_ptr<ClipVoiceHost>& host, const std::string& name);

}  // namespace quenda::voicecmd
