// The latency of a cached reply: from clip_voice_test to its first sound on the output's
// monitor, beside `paplay --latency-msec=20` of the same WAV file measured the same way, on a
// PulseAudio daemon of its own. Prints the median and 90th percentile of each.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "app/voicecmd/phrases.hpp"
#include "app/voicecmd/replies.hpp"
#include "app/voicecmd/sound_streams.hpp"
#include "common/bench_figures.hpp"
#include "platform/audio_streams.hpp"
#include "platform/testing/test_services.hpp"

namespace {

using namespace quenda;
using bench::percentile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRounds = 25;
// Used for the capture format and for turning frames into time in deliver, so the two must agree.
constexpr std::uint32_t kRate = 48000;

// The first loud sample on the monitor after arming, in the facility's clock.
struct OnsetDetector {
  std::atomic<bool> armed{false};
  std::atomic<std::int64_t> onset_ns{0};

  // Runs on the capture's side while measure polls from the main thread, hence the atomics.
  // Samples are indexed by frame, which holds only because the capture is opened with one channel.
  // After the first loud sample it disarms itself, so later packets can't move the onset.
  void deliver(const platform::AudioPacket& packet) {
    if (!armed.load() || !packet.data) return;
    const auto* samples = static_cast<const std::int16_t*>(packet.data);
    for (std::uint32_t i = 0; i < packet.frames; ++i) {
      // 300 is about 1 % of the 16-bit full scale of 32767, so near-silence doesn't count as an
      // onset.
      if (std::abs(samples[i]) < 300) continue;
      // The packet's last frame arrived at its time; earlier frames came before it.
      const auto before =
          std::chrono::nanoseconds(static_cast<std::int64_t>((packet.frames - i) * 1e9 / kRate));
      // With a 48-frame packet at 48000 Hz, a loud sample at i = 0 is dated 1 ms before the
      // packet's time, and one at i = 24 is dated 0.5 ms before it.
      onset_ns.store((packet.time - before).count());
      armed.store(false);
      return;
    }
  }
};

void write_wav(const fs::path& path, const voicecmd::ReplyWav& wav) {
  // Gives the low `bytes` bytes of v, lowest first, as WAV headers need: le(16, 4) is 10 00 00 00
  // in hex.
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  std::ofstream out(path, std::ios::binary);
  // The RIFF size leaves out its own first 8 bytes: the 44-byte header minus 8 is 36, plus the
  // samples.
  out << "RIFF" << le(static_cast<std::uint32_t>(36 + wav.data.size()), 4) << "WAVEfmt "
      << le(16, 4) << le(wav.format_tag, 2) << le(wav.channels, 2) << le(wav.sample_rate, 4)
      << le(wav.bytes_per_second, 4) << le(wav.block_size, 2) << le(wav.bits_per_sample, 2)
      << "data" << le(static_cast<std::uint32_t>(wav.data.size()), 4) << wav.data;
}

// Milliseconds from `start` to the onset, or a negative number when nothing was heard.
template <class Start>
double measure(platform::AudioStreams& streams, OnsetDetector& detector, Start start) {
  // Cleared before arming: in the other order an onset stored in between would be wiped, and the
  // detector, already disarmed, would miss the round.
  detector.onset_ns.store(0);
  detector.armed.store(true);
  // Taken before start(), so everything the action does until the sound is heard counts, including
  // the launch of a process.
  const auto began = streams.now();
  start();
  // Gives up after 300 sleeps of 10 ms, about 3 s. The polling step doesn't blur the result, since
  // the onset comes from the packet's time and not from when the loop sees it.
  for (int i = 0; i < 300 && detector.onset_ns.load() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  detector.armed.store(false);
  const auto onset = detector.onset_ns.load();
  // Let the reply finish before the next round.
  std::this_thread::sleep_for(600ms);
  // Both instants are on the streams' clock, in nanoseconds: an onset 25,000,000 ns after the
  // start gives 25.0.
  return onset == 0 ? -1.0 : static_cast<double>(onset - began.count()) / 1e6;
}

}  // namespace

int main() {
  const fs::path folder = testing::make_private_folder("quenda-reply-bench");
  testing::TestSoundServer server(
      std::vector<std::pair<std::string, std::string>>{{"speakers", "Speakers"}});
  ::setenv("PULSE_SERVER", server.server().c_str(), 1);

  // PULSE_SERVER has to be set by now, so that this connection and the reply's own streams reach
  // the private daemon.
  auto streams = platform::connect_audio_streams("Quenda reply benchmark");
  if (!streams) {
    std::fprintf(stderr, "no sound server: %s\n", streams.error().text().c_str());
    return 1;
  }
  OnsetDetector detector;
  platform::CaptureOptions capture;
  capture.source = platform::CaptureSource::Device;
  capture.device = "speakers.monitor";
  capture.format = platform::AudioFormat{platform::SampleFormat::I16, kRate, 1};
  // 48 frames are 1 ms at 48000 Hz, which keeps the packets small beside the latencies measured.
  capture.fragment_frames = 48;
  // Holds the detector by reference, so the detector is declared before the monitor and outlives
  // it.
  capture.on_packet = [&](const platform::AudioPacket& packet) { detector.deliver(packet); };
  auto monitor = (*streams)->open_capture(std::move(capture));
  if (!monitor) {
    std::fprintf(stderr, "no monitor: %s\n", monitor.error().text().c_str());
    return 1;
  }

  // The reply is already rendered: a spoken-reply cache file, which paplay plays too.
  const fs::path data = folder / "data";
  records::ClipVoiceConfig config = records::default_clip_voice_config();
  config.random = false;
  // The path is derived from the voice and the reply's text, so the host must be given this same
  // config below to find the file.
  const fs::path cached = voicecmd::reply_cache_path(data, config.voice, config.replies.front());
  fs::create_directories(cached.parent_path());
  write_wav(cached, voicecmd::synth_chime());

  auto audio = voicecmd::make_sound_stream_audio();
  voicecmd::ClipVoiceApp app;
  app.data_folder = data;
  app.resource_folder = folder / "runtime";
  app.documents_folder = folder / "Documents";
  app.launcher = &platform::real_process_launcher();
  app.audio = audio;
  app.emit = [](std::string_view, std::string_view) {};
  app.toast = [](std::string_view, std::string_view, std::string_view) {};
  // Runs the task on the calling thread before returning, so no task runtime is needed here.
  app.spawn = [](std::function<void()> task) { task(); };
  app.replay_active = [] { return true; };
  app.save_last_replay = []() -> Result<void> { return {}; };
  // The one target is the device whose monitor is captured, at full gain; a reply sent elsewhere
  // would never be heard by the detector.
  app.reply_targets = [] { return std::vector<voicecmd::ReplyTarget>{{"speakers", 1.0f}}; };
  app.active_voice_output = [] { return std::string(); };
  auto host = voicecmd::new_clip_voice_state(app);
  {
    std::lock_guard lock(host->config_mutex);
    host->config = config;
  }

  std::vector<double> ours, peer;
  // The two are measured in turn within each round, so that a change in the machine's load affects
  // both alike.
  for (int round = 0; round < kRounds; ++round) {
    const double reply = measure(**streams, detector, [&] { voicecmd::clip_voice_test(host); });
    const double paplay = measure(**streams, detector, [&] {
      // On a thread of its own, so that measure starts polling at once instead of waiting for the
      // command.
      std::thread([&] {
        server.run({"paplay", "--latency-msec=20", "--device=speakers", cached.string()});
      }).detach();
    });
    // A round in which nothing was heard is negative and left out, so the figures cover only the
    // rounds given as "heard".
    if (reply >= 0) ours.push_back(reply);
    if (paplay >= 0) peer.push_back(paplay);
  }
  monitor->reset();
  if (ours.empty() || peer.empty()) {
    std::fprintf(stderr, "nothing was heard on the monitor\n");
    return 1;
  }
  std::printf("reply latency to the first sound on the output's monitor (%d rounds)\n", kRounds);
  std::printf("  clip_voice_test (cached reply)  median %6.1f ms  p90 %6.1f ms  heard %zu\n",
              percentile(ours, 0.5), percentile(ours, 0.9), ours.size());
  std::printf("  paplay --latency-msec=20        median %6.1f ms  p90 %6.1f ms  heard %zu\n",
              percentile(peer, 0.5), percentile(peer, 0.9), peer.size());
  // Positive when the reply is slower: medians of 32.0 and 20.0 ms print +12.0. The target is only
  // printed and doesn't affect the exit code.
  std::printf("  difference of medians           %+6.1f ms (target: at most +20 ms)\n",
              percentile(ours, 0.5) - percentile(peer, 0.5));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
