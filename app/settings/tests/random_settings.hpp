/*
 * Builds one settings record per call by drawing from a random engine that the caller owns. The
 * record starts from the defaults, and small helpers then overwrite many of its members, each
 * helper mixing plausible values with ones the sanitisers must repair. Since every draw comes from
 * that one engine, a fixed seed repeats the same records, and adding or moving a draw changes all
 * that follow.
 */
#pragma once

// Settings with random members, a mix of allowed values, near misses and garbage, for the tests
// that check properties over many records.

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"

namespace quenda::records {

class RandomSettings {
 public:
  // Keeps a reference, so the engine must outlive this object; each draw advances the caller's
  // engine, and the next record differs.
  explicit RandomSettings(std::mt19937_64& random) : random_(random) {}

  Settings make() {
    Settings s = default_settings();
    s.replay_enabled = coin();
    s.mode = word({"replay", "recording"});
    s.buffer_seconds = number({15, 30, 45, 300, 1200});
    s.max_size_mb = number({0, 100, 250, 10000});
    s.capture_source = word({"desktop", "game"});
    // Half the time a small index from 0 to 69, otherwise any 64-bit value, to reach far beyond
    // every plausible monitor.
    s.monitor_index = coin() ? below(70) : random_();
    s.codec = word({"h264", "hevc", "av1"});
    s.bitrate_mbps = number({0, 10, 25, 120});
    s.fps = number({30, 59, 60, 240});
    s.resolution = word({"source", "720p", "2160p", "4k"});
    s.audio_tracks = word({"separate", "mixed"});
    s.system_audio = coin();
    s.system_volume = number({0, 100, 200, 201});
    s.system_device = text(30);
    s.mic_volume = number({0, 200, 250});
    s.mic_boost_db = number({0, 20, 21});
    s.mic_device = text(30);
    s.audio_codec = word({"aac", "opus"});
    s.audio_bitrate = number({128, 192, 224, 320});
    s.output_dir = folder();
    s.shot_dir = folder();
    s.indicator_corner = word({"top-left", "bottom-right", "center"});
    s.hotkey_save = hotkey();
    s.hotkey_toggle = hotkey();
    s.hotkey_launcher = hotkey();
    s.hotkey_edit_last = hotkey();
    s.hotkey_record = hotkey();
    s.player_volume = number({0, 100, 101});
    s.key_remaps = key_rules();
    s.hotkey_shot_full = hotkey();
    s.hotkey_shot_area = hotkey();
    s.shot_dir = folder();
    s.launcher_style = word({"radial", "grid"});
    s.hotkey_capture = hotkey();
    s.hotkey_rec_screen = hotkey();
    s.capture_mode = word({"shot", "record"});
    s.rec_fps = number({15, 24, 30, 60});
    s.rec_format = word({"mp4", "gif"});
    s.rec_online = word({"", "discord", "messenger", "nitro"});
    s.hotkey_displays_off = hotkey();
    s.voice.denoiser = word({"off", "rnnoise", "deepfilternet3"});
    // The cast comes before the subtraction so that it is done on signed numbers; the range is
    // -100 to 99.
    s.voice.input_channel = static_cast<std::int32_t>(below(200)) - 100;
    s.voice.gate_db = real();
    s.voice.ratio = real();
    s.voice.call_eq = bands();
    s.voice.monitor = coin();
    s.mirror.enabled = coin();
    // The count, 0 to 5, is drawn once when the loop starts. The braces below evaluate their
    // members from left to right, which keeps the draws in a fixed order.
    for (std::uint64_t i = below(6); i > 0; --i) {
      s.mirror.targets.push_back({device_id(), number({0, 100, 300}), coin()});
    }
    s.audio = mixer();
    return s;
  }

 private:
  bool coin() { return random_() % 2 == 0; }
  // Gives 0 to n - 1; n must not be 0, as the remainder would then be undefined.
  std::uint64_t below(std::uint64_t n) { return random_() % n; }

  // One of the given values, or something near it.
  std::string word(std::vector<std::string> allowed) {
    std::string value = allowed[below(allowed.size())];
    // One time in four unrelated text, one in four a changed first character, and half the time
    // the value as it is.
    switch (below(4)) {
      case 0:
        return text(10);
      case 1:
        // Flipping this bit swaps the case of an ASCII letter, "replay" becoming "Replay", while a
        // digit turns into a control character, '7' (0x37) into 0x17. The empty word is left out
        // because it has no first character to change.
        if (!value.empty()) value[0] = static_cast<char>(value[0] ^ 0x20);
        return value;
      default:
        return value;
    }
  }

  std::uint32_t number(std::vector<std::uint32_t> samples) {
    // One draw in five is any 32-bit number, which mostly lies far above the samples.
    if (below(5) == 0) return static_cast<std::uint32_t>(random_());
    return samples[below(samples.size())];
  }

  float real() {
    // NaN and the infinities matter because JSON has no number for them. NaN also differs from
    // itself, so a raw record holding one may not even equal its own copy.
    static const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     0.1f,
                                     2.5f,
                                     -2.5f};
    if (coin()) return specials[below(std::size(specials))];
    return std::uniform_real_distribution<float>(-100.0f, 100.0f)(random_);
  }

  std::array<float, 6> bands() {
    std::array<float, 6> gains{};
    for (float& gain : gains)
      gain = real();
    return gains;
  }

  // Text built from pieces that the sanitisers treat specially: white space of several kinds,
  // control characters, letters in both cases and multi-byte characters.
  std::string text(std::uint64_t max_pieces) {
    // Pieces are added whole, so a multi-byte character is never split here and the text stays
    // valid.
    static const char* pieces[] = {" ",      "\t", "\u00a0", "\u3000", "\x01",   "\x7f",
                                   "\u0085", "a",  "A",      "Clip",   "\u00e9", "\u00c9",
                                   "x",      ",",  "\u2028", "\"",     "\\",     "\n"};
    std::string out;
    // The + 1 makes max_pieces itself reachable, and a draw of 0 gives empty text.
    for (std::uint64_t i = below(max_pieces + 1); i > 0; --i)
      out += pieces[below(std::size(pieces))];
    return out;
  }

  std::string folder() {
    // A quarter are short texts that are mostly not absolute paths, a quarter are relative names
    // of 1020 to 1029 characters, and half start at the root but may hold control characters.
    switch (below(4)) {
      case 0:
        return text(5);
      case 1:
        return std::string(1020 + below(10), 'f');
      default:
        return "/srv/" + text(5);
    }
  }

  std::string hotkey() {
    switch (below(3)) {
      case 0:
        return text(4);
      case 1:
        return std::string(60 + below(10), 'k');
      default:
        return "Ctrl+" + text(2);
    }
  }

  std::string device_id() {
    // So few ids make repeats and clashes with the speakers common, and "A" and "a" test that case
    // counts. The long ids run from 510 to 514 characters, on both sides of the limit of 512.
    static const char* ids[] = {"", "A", "a", "B", "C", "D", "S"};
    if (below(10) == 0) return std::string(510 + below(5), 'i');
    return ids[below(std::size(ids))];
  }

  std::vector<KeyRule> key_rules() {
    std::vector<KeyRule> rules;
    // Up to 39 rules, more than the 32 that are kept, with codes up to 299, beyond the last key
    // code 255, and 0 among them.
    for (std::uint64_t i = below(40); i > 0; --i) {
      rules.push_back(
          {static_cast<std::uint32_t>(below(300)), static_cast<std::uint32_t>(below(300)), coin()});
    }
    return rules;
  }

  std::vector<std::string> texts(std::uint64_t max_count, std::uint64_t max_pieces) {
    std::vector<std::string> out;
    for (std::uint64_t i = below(max_count + 1); i > 0; --i)
      out.push_back(text(max_pieces));
    return out;
  }

  Channel channel() {
    Channel c;
    c.id = device_id();
    c.volume = number({0, 100, 200, 300});
    c.muted = coin();
    c.pc = coin();
    c.me = coin();
    c.eq_on = coin();
    c.eq_preset = word({"flat", "", "warm", "a-very-long-preset-name"});
    c.eq = bands();
    return c;
  }

  // The lists may be longer than the sanitisers allow, such as up to 6 devices where three are
  // kept, so cutting is exercised as well as cleaning.
  MixerConfig mixer() {
    MixerConfig m = default_mixer_config();
    m.enabled = coin();
    m.view = word({"mixer", "simple"});
    m.pc_volume = number({0, 100, 250});
    m.speakers = channel();
    for (std::uint64_t i = below(7); i > 0; --i)
      m.devices.push_back(channel());
    m.cable_mode = coin();
    // One character more than the longest id that is kept.
    m.restore_device = coin() ? device_id() : std::string(513, 'r');
    m.clip_voice.phrases = texts(12, 60);
    m.clip_voice.replies = texts(14, 80);
    m.clip_voice.voice = word({"sounds", "butler", "bright", "deep", "chime"});
    m.clip_voice.who = word({"me", "call", "nobody"});
    m.clip_voice.sensitivity = word({"relaxed", "balanced", "strict"});
    m.clip_voice.sounds = texts(5, 10);
    // Revisions 0 to 3 fall on both sides of 2, where the upgrade stops running.
    m.clip_voice.revision = static_cast<std::uint32_t>(below(4));
    m.migrated = coin();
    return m;
  }

  std::mt19937_64& random_;
};

inline Settings random_settings(std::mt19937_64& random) {
  return RandomSettings(random).make();
}

// Failed comparisons show the record as its settings file would hold it.
inline void PrintTo(const Settings& settings, std::ostream* out) {
  *out << record::to_pretty(settings);
}

}  // namespace quenda::records
