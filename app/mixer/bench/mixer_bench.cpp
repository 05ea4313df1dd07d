// Mixer benchmark: the time and allocations of one pump pass (96 frames into four outputs,
// simulated devices) on a quiet machine and with every core loaded, and the cable-to-output
// latency on a PulseAudio daemon of its own beside module-loopback (latency_msec=40) on the same
// sinks.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/mixer/tests/mixer_fixture.hpp"
#include "common/busy_loops.hpp"
#include "platform/testing/test_services.hpp"
#include "voice-types/bench/counted_allocations.hpp"

namespace {

using namespace quenda;
using platform::AudioDirection;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

records::Channel channel(std::string id) {
  records::Channel made = records::default_channel();
  made.id = std::move(id);
  made.eq = {3, -2, 1, 0, 2, -1};
  made.me = true;
  return made;
}

// The scheduling the mixer thread asks for (a modest SCHED_FIFO priority); false when refused.
bool take_pump_priority(bool wanted) {
  sched_param priority{};
  priority.sched_priority = wanted ? 10 : 0;
  return pthread_setschedparam(pthread_self(), wanted ? SCHED_FIFO : SCHED_OTHER, &priority) == 0;
}

void pass_times(const char* label) {
  app::testing::MixerFixture mixer;
  mixer.connection = &mixer.streams;
  for (const char* id : {"speakers", "a", "b", "c"})
    mixer.output(id, id);
  mixer.output("hifi", "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)");
  mixer.streams.add_endpoint({.id = "hifi_out",
                              .direction = AudioDirection::Input,
                              .signal = [](uint64_t frame, uint16_t) {
                                return 0.3f * std::sin(0.0575f * static_cast<float>(frame));
                              }});
  mixer.control.add(AudioDirection::Input, "hifi_out", "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)");
  mixer.input("voice", "CABLE Output (VB-Audio Virtual Cable)");
  mixer.default_output("hifi");
  records::MixerConfig config = records::default_mixer_config();
  config.enabled = config.cable_mode = true;
  config.speakers = channel("speakers");
  for (const char* id : {"a", "b", "c"})
    config.devices.push_back(channel(id));
  {
    std::lock_guard lock(mixer.host.shared_mutex);
    mixer.host.shared->config = config;
    mixer.host.shared->me_source = "voice";
  }
  // Wall time, and the thread's own CPU time, which a loaded machine's preemption leaves out.
  std::vector<double> passes, cpu;
  std::atomic<bool> stop{false};
  Clock::time_point woke{};
  double woke_cpu = 0;
  long allocations = 0, woke_allocations = 0;
  auto thread_cpu_us = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
  };
  mixer.host.streams.sleep = [&](platform::AudioClock wait) {
    Clock::time_point now = Clock::now();
    double now_cpu = thread_cpu_us();
    long now_allocations = counted_allocations_here();
    if (woke != Clock::time_point{} && mixer.streams.now() > std::chrono::seconds(2)) {
      passes.push_back(std::chrono::duration<double, std::micro>(now - woke).count());
      cpu.push_back(now_cpu - woke_cpu);
      allocations += now_allocations - woke_allocations;
    }
    mixer.streams.advance(wait);
    // What the simulated devices played is dropped, so that their record stays small.
    for (const char* id : {"speakers", "a", "b", "c"})
      (void)mixer.streams.take_played(id);
    if (passes.size() >= 20000) stop.store(true);
    woke_allocations = counted_allocations_here();
    woke = Clock::now();
    woke_cpu = thread_cpu_us();
  };
  (void)app::mixer::mixer_pump(mixer.host, stop);
  std::sort(passes.begin(), passes.end());
  std::sort(cpu.begin(), cpu.end());
  double load[3] = {};
  getloadavg(load, 3);
  std::printf(
      "pump pass (96 frames, 4 outputs, voice, EQ on), %s (load average %.1f), %zu passes: wall "
      "median %.1f us, p99 %.1f us; thread CPU median %.1f us, p99 %.1f us (target p99 under "
      "50 us); %.2f allocations per pass\n",
      label, load[0], passes.size(), passes[passes.size() / 2], passes[passes.size() * 99 / 100],
      cpu[cpu.size() / 2], cpu[cpu.size() * 99 / 100],
      static_cast<double>(allocations) / static_cast<double>(passes.size()));
}

// Onsets of clicks in one capture, as times on the stream clock: when the server captured them,
// once it has told its timing, since a delivery's own time moves with the client's wake-ups.
struct Onsets {
  std::mutex mutex;
  std::vector<double> times;
  double last = -1.0;
  void take(const platform::AudioPacket& packet) {
    if (!packet.data) return;
    const auto* samples = static_cast<const float*>(packet.data);
    const double frames_seconds = static_cast<double>(packet.frames) / 48000.0;
    const double first = packet.captured
                             ? std::chrono::duration<double>(*packet.captured).count()
                             : std::chrono::duration<double>(packet.time).count() - frames_seconds;
    std::lock_guard lock(mutex);
    for (uint32_t i = 0; i < packet.frames; ++i) {
      double at = first + static_cast<double>(i) / 48000.0;
      if (std::fabs(samples[2 * i]) > 0.2f && at - last > 0.3) {
        times.push_back(at);
        last = at;
      }
    }
  }
};

constexpr std::size_t kClicks = 9;

struct Latency {
  double mean_ms = -1;
  double median_ms = -1;
  int clicks = 0;
  // The onsets each side saw of the clicks played.
  std::size_t on_cable = 0;
  std::size_t on_output = 0;
};

// The delay from the cable's monitor to the speakers' monitor for each click; `each_block` runs
// every 10 ms meanwhile.
Latency measure_latency(platform::AudioStreams& streams, const std::function<void()>& each_block) {
  Onsets cable, speakers;
  auto capture = [&](const char* device, Onsets& onsets) {
    platform::CaptureOptions options;
    options.source = platform::CaptureSource::Device;
    options.device = device;
    options.format = platform::AudioFormat{};
    options.fragment_frames = 96;
    options.on_packet = [&onsets](const platform::AudioPacket& packet) { onsets.take(packet); };
    return streams.open_capture(std::move(options));
  };
  auto cable_capture = capture("hifi_cable.monitor", cable);
  auto speakers_capture = capture("speakers.monitor", speakers);
  // The clicks are played by the server's requests: a player written by this thread ran dry
  // under load, and the data written after it made the sink re-render what its monitor had
  // already delivered, so that the cable's capture lost clicks (or parts of them) the mixer played.
  constexpr std::uint64_t kClickFrames = 48, kClickEvery = 28800;  // 1 ms every 600 ms
  std::atomic<std::uint64_t> played{0};
  platform::RenderOptions render;
  render.device = "hifi_cable";
  render.target_frames = 2400;
  render.on_fill = [&played](void* data, std::uint32_t frames, platform::AudioClock) {
    auto* out = static_cast<float*>(data);
    std::uint64_t frame = played.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < frames; ++i, ++frame) {
      const std::uint64_t click = frame / kClickEvery;
      const bool loud = click >= 1 && click <= kClicks && frame % kClickEvery < kClickFrames;
      out[2 * i] = out[2 * i + 1] = loud ? 0.8f : 0.0f;
    }
    played.store(frame, std::memory_order_relaxed);
  };
  auto player = streams.open_render(std::move(render));
  if (!cable_capture || !speakers_capture || !player) return {};
  // Bounded at three times the clicks' own 6 s, for a player the server stopped asking.
  for (int waited = 0;
       played.load(std::memory_order_relaxed) < (kClicks + 1) * kClickEvery && waited < 1800;
       ++waited) {
    each_block();
    std::this_thread::sleep_for(milliseconds(10));
  }
  std::this_thread::sleep_for(milliseconds(500));
  std::lock_guard a(cable.mutex), b(speakers.mutex);
  // Each click on the cable is paired with the first one on the speakers after it.
  std::vector<double> delays;
  for (double sent : cable.times) {
    auto heard = std::upper_bound(speakers.times.begin(), speakers.times.end(), sent);
    if (heard == speakers.times.end() || *heard - sent > 0.45) continue;
    delays.push_back((*heard - sent) * 1000.0);
  }
  Latency found{.on_cable = cable.times.size(), .on_output = speakers.times.size()};
  if (delays.empty()) return found;
  std::sort(delays.begin(), delays.end());
  double sum = 0;
  for (double delay : delays)
    sum += delay;
  found.mean_ms = sum / static_cast<double>(delays.size());
  found.median_ms = delays[delays.size() / 2];
  found.clicks = static_cast<int>(delays.size());
  return found;
}

// Where the mixer's latency sat while the clicks played: its output's device buffer (ring and
// server queue) every 10 ms, the PC source's ring as the pump logs it every 2 s.
struct RingSamples {
  double output_sum = 0;
  int output_count = 0;
  double pc_sum = 0;
  int pc_count = 0;
  std::uint32_t last_pc = 0;

  void take(app::mixer::MixerHost& host) {
    app::mixer::PumpLink* link = host.link.load();
    if (!link || link->output_count == 0) return;
    output_sum += link->paddings[0].load();
    ++output_count;
    const std::uint32_t pc = link->pc_ring_frames.load();
    if (pc != last_pc) {
      last_pc = pc;
      pc_sum += pc;
      ++pc_count;
    }
  }
  void print() const {
    std::printf(
        "mixer while the clicks played: output device buffer %.1f ms (%d samples), PC "
        "source ring %.1f ms (%d samples)\n",
        output_count ? output_sum / output_count / 48.0 : 0.0, output_count,
        pc_count ? pc_sum / pc_count / 48.0 : 0.0, pc_count);
  }
};

// The server's own figures for the mixer's streams: their buffers and the devices' latencies.
void print_server_latencies(const quenda::testing::TestSoundServer& server) {
  for (const char* kind : {"sink-inputs", "source-outputs"})
    std::printf("server, %s: %s\n", kind,
                server
                    .output_of(std::string("pactl list ") + kind +
                               " | grep -E 'media.name|Latency' | tr -s ' \\t\\n' ' '")
                    .c_str());
}

void latencies() {
  quenda::testing::TestSoundServer server(
      std::vector<std::pair<std::string, std::string>>{{"speakers", "Speakers"}});
  ::setenv("PULSE_SERVER", server.server().c_str(), 1);
  app::testing::ShellFixture shell;
  shell.app.install_state(
      std::make_unique<app::AppState>(shell.store.load_settings(), json::Value()));
  auto& control = platform::audio_control();
  if (!app::mixer::audio_install_cable(shell.app, control)) return;
  server.run({"pactl", "set-default-sink", "speakers"});
  auto connected = platform::connect_audio_streams("Quenda mixer bench");
  if (!connected) {
    std::printf("no sound server: %s\n", connected.error().text().c_str());
    return;
  }
  platform::AudioStreams* connection = connected->get();
  app::mixer::MixerStreams streams{
      [connection] { return connection; },
      [](platform::AudioClock wait) { std::this_thread::sleep_for(wait); }};
  Latency ours;
  {
    app::mixer::MixerHost host(shell.app, control, streams);
    records::MixerConfig config = records::default_mixer_config();
    config.enabled = config.cable_mode = true;
    auto changed = app::mixer::apply_mixer(host, config, voice_types::default_config(), false);
    app::mixer::apply_mixer(host, changed.value_or(config), voice_types::default_config(), false);
    // Idle null sinks take up to two seconds to follow the streams' low latency.
    std::this_thread::sleep_for(milliseconds(4000));
    RingSamples rings;
    ours = measure_latency(*connection, [&] { rings.take(host); });
    rings.print();
    print_server_latencies(server);
    app::mixer::stop_mixer(host);
  }
  server.run({"pactl", "load-module", "module-loopback", "source=hifi_cable.monitor",
              "sink=speakers", "latency_msec=40"});
  std::this_thread::sleep_for(milliseconds(1500));
  Latency loopback = measure_latency(*connection, [] {});
  double load[3] = {};
  getloadavg(load, 3);
  std::printf(
      "cable to output latency, mean / median of %d and %d clicks: mixer %.1f / %.1f ms, "
      "module-loopback latency_msec=40 %.1f / %.1f ms (target under 90 ms; load average %.1f)\n",
      ours.clicks, loopback.clicks, ours.mean_ms, ours.median_ms, loopback.mean_ms,
      loopback.median_ms, load[0]);
  std::printf(
      "clicks seen of %zu played, on the cable / on the output: mixer %zu / %zu, "
      "module-loopback %zu / %zu\n",
      kClicks, ours.on_cable, ours.on_output, loopback.on_cable, loopback.on_output);
}

}  // namespace

int main() {
  pass_times("quiet");
  {
    quenda::BusyLoops load;
    pass_times("every core loaded");
    if (take_pump_priority(true)) {
      pass_times("every core loaded, at the mixer thread's real-time priority");
      take_pump_priority(false);
    }
  }
  latencies();
}
