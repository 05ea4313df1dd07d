// The worker's latency from microphone to cable with the "off" engine, beside PulseAudio's own
// module-loopback (latency_msec=20) on the same devices, on a daemon of our own. Clicks played
// into the microphone's feed are recorded on the feed's and the cable's monitors at once and
// cross-correlated.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_streams.hpp"
#include "platform/testing/test_services.hpp"

namespace {

using namespace std::chrono_literals;
using quenda::platform::AudioClock;
using quenda::platform::AudioFormat;
using quenda::platform::AudioPacket;
using quenda::platform::CaptureSource;
using quenda::platform::SampleFormat;

constexpr uint32_t kRate = 48000;
// Clicks 500 ms apart against a search of at most 200 ms: a delay within that range cannot be
// mistaken for a match with a neighbouring click.
constexpr uint32_t kClickEvery = kRate / 2;

// One monitor's recording placed on the facility's clock.
struct Recording {
  std::mutex mutex;
  // The time kept with each packet is taken as that of its end, not of its first sample.
  std::vector<std::pair<AudioClock, std::vector<float>>> packets;
};

// Lays the packets out as one signal whose sample 0 is at `start`. Stretches no packet covers stay
// silent, and samples outside the window are dropped, as with a packet that began before `start`.
std::vector<float> on_timeline(Recording& recording, AudioClock start, std::size_t length) {
  std::vector<float> timeline(length, 0.0f);
  std::lock_guard lock(recording.mutex);
  for (const auto& [end, samples] : recording.packets) {
    // A 480-sample packet ending 20 ms after `start` gives last = 960 and first = 480, and so
    // fills samples 480 to 959.
    long last = static_cast<long>(std::llround((end - start).count() * 1e-9 * kRate));
    long first = last - static_cast<long>(samples.size());
    for (std::size_t at = 0; at < samples.size(); ++at)
      if (first + static_cast<long>(at) >= 0 &&
          first + static_cast<long>(at) < static_cast<long>(length))
        timeline[first + at] = samples[at];
  }
  return timeline;
}

// The lag in samples at which `output` best matches `reference`.
long best_lag(const std::vector<float>& reference, const std::vector<float>& output, long most) {
  long best = 0;
  double best_sum = -1e300;
  // Both ends of the range are tried. The sum is not normalised, which is enough to rank lags of
  // the same two signals.
  for (long lag = 0; lag <= most; ++lag) {
    double sum = 0.0;
    for (std::size_t at = 0; at + lag < output.size() && at < reference.size(); ++at)
      sum += static_cast<double>(reference[at]) * output[at + lag];
    // The strict comparison keeps the smallest lag on a tie, so two silent recordings give 0.
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

// Milliseconds from the feed to the cable, over four seconds of clicks.
double measure(quenda::platform::AudioStreams& streams) {
  // The recordings, and `frame` below, are declared before the streams whose callbacks hold
  // references to them, so they outlive those streams.
  Recording feed;
  Recording cable;
  auto record = [&](const std::string& source, Recording& into) {
    return streams.open_capture({.source = CaptureSource::Device,
                                 .device = source,
                                 .format = AudioFormat{SampleFormat::F32, kRate, 1},
                                 .on_packet = [&into](const AudioPacket& packet) {
                                   // A packet without data still counts as that many frames of
                                   // silence.
                                   std::vector<float> samples(packet.frames, 0.0f);
                                   if (packet.data != nullptr)
                                     std::copy_n(static_cast<const float*>(packet.data),
                                                 packet.frames, samples.begin());
                                   // Taken after the samples are copied, so the lock covers only
                                   // the append.
                                   std::lock_guard lock(into.mutex);
                                   into.packets.emplace_back(packet.time, std::move(samples));
                                 }});
  };
  auto feed_capture = record("feed.monitor", feed);
  auto cable_capture = record("vcable.monitor", cable);
  uint64_t frame = 0;
  // `frame` runs on from one callback to the next, so the spacing of the clicks does not depend on
  // how many frames each call asks for. A click is the first 48 frames of every 24000: 1 ms of a
  // sine at half scale, about three cycles.
  auto clicks = streams.open_render({.device = "feed",
                                     .format = {SampleFormat::F32, kRate, 1},
                                     .on_fill = [&frame](void* data, uint32_t frames, AudioClock) {
                                       auto* out = static_cast<float*>(data);
                                       for (uint32_t at = 0; at < frames; ++at, ++frame)
                                         out[at] = frame % kClickEvery < 48
                                                       ? 0.5f * std::sin(frame % kClickEvery * 0.4f)
                                                       : 0.0f;
                                     }});
  // The NAN carries through the arithmetic in main and is printed in place of a figure.
  if (!feed_capture || !cable_capture || !clicks) {
    std::fprintf(stderr, "could not open the measuring streams\n");
    return NAN;
  }
  // Both recordings are placed against this one instant, so its exact position drops out of the
  // lag between them.
  const AudioClock start = streams.now();
  std::this_thread::sleep_for(4s);
  // The streams are released before the recordings are read.
  clicks->reset();
  feed_capture->reset();
  cable_capture->reset();
  const std::size_t length = 4 * kRate;
  const long lag =
      best_lag(on_timeline(feed, start, length), on_timeline(cable, start, length), kRate / 5);
  // A lag of 2400 samples comes out as 50 ms.
  return 1000.0 * static_cast<double>(lag) / kRate;
}

// Starts the worker with a pipe as its standard input and sends it the start command. `input`
// receives the writing end, which the caller keeps open for as long as the worker should run.
pid_t start_worker(const quenda::testing::TestSoundServer& server, int& input) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // Without this the worker would hold a writing end of its own input and never see it end.
    close(fds[1]);
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    execl(QUENDA_VOICE, QUENDA_VOICE, nullptr);
    // Reached only if execl fails; _exit leaves without running the parent's exit handlers or
    // flushing its copied stdio buffers.
    _exit(127);
  }
  close(fds[0]);
  input = fds[1];
  const std::string start =
      R"({"op":"start","id":1,"config":{"inputDevice":"mic","outputDevice":"vcable",)"
      R"("denoiser":"off","highPass":false,"expander":false,"compressor":false,"deEsser":false,)"
      R"("eq":false,"callEqOn":false}})"
      "\n";
  if (write(input, start.data(), start.size()) != static_cast<ssize_t>(start.size())) return -1;
  return pid;
}

}  // namespace

int main() {
  quenda::testing::TestSoundServer server(
      std::vector<std::pair<std::string, std::string>>{{"feed", "MicrophoneFeed"}});
  // Set before connecting, since PulseAudio clients take their server from this variable.
  setenv("PULSE_SERVER", server.server().c_str(), 1);
  server.run({"pactl", "load-module", "module-null-sink", "sink_name=vcable", "rate=48000",
              "sink_properties='device.description=\"CABLE Input (VB-Audio Virtual Cable)\"'"});
  // The microphone is a remap of the feed's monitor, so the clicks played into the feed are what
  // the worker and the loopback hear.
  server.run({"pactl", "load-module", "module-remap-source", "master=feed.monitor",
              "source_name=mic", "source_properties=device.description=Mic"});
  auto streams = quenda::platform::connect_audio_streams("Quenda latency bench");
  if (!streams) {
    std::fprintf(stderr, "%s\n", streams.error().text().c_str());
    return 1;
  }

  int input = -1;
  pid_t worker = start_worker(server, input);
  // Idle null sinks take up to two seconds to follow the streams' low latency.
  std::this_thread::sleep_for(3s);
  const double ours = measure(**streams);
  // Closing the pipe ends the worker's input, and the wait lets it exit before the loopback is
  // loaded; with both running, the cable would carry two copies of each click.
  close(input);
  waitpid(worker, nullptr, 0);

  server.run(
      {"pactl", "load-module", "module-loopback", "source=mic", "sink=vcable", "latency_msec=20"});
  std::this_thread::sleep_for(3s);
  const double loopback = measure(**streams);

  // With 70 ms for the worker and 35 ms for the loopback, aligned is 40 and the difference 5 ms; a
  // positive difference means the worker is slower. The target is only printed and does not affect
  // the exit code.
  const double aligned = ours - 30.0;
  std::printf("voice worker (off)          %7.1f ms\n", ours);
  std::printf("  less the 30 ms alignment  %7.1f ms\n", aligned);
  std::printf("module-loopback (20 ms)     %7.1f ms\n", loopback);
  std::printf("difference                  %7.1f ms (target: within 25 ms)\n", aligned - loopback);
  return 0;
}
