// Glitch benchmark: 20 s of a 1 kHz tone through the mixer (PC cable to two outputs) and through
// the Voice Studio worker ("off", "rnnoise", "deepfilternet3", each into its own cable), beside
// `parec | pacat` at 20 ms on the same PulseAudio daemon of our own, all at once. On what arrives
// it counts phase jumps, the milliseconds more than 6 dB below the arrival's own level and the
// silent runs of 1 ms or more; once on the machine as it is and once with a busy loop on every
// core the benchmark may use, at normal priority.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mixer/tests/mixer_fixture.hpp"
#include "common/busy_loops.hpp"
#include "common/json/parse.hpp"
#include "platform/testing/test_services.hpp"

namespace {

using namespace quenda;
using namespace std::chrono_literals;
using platform::AudioClock;
using platform::AudioFormat;
using platform::SampleFormat;

constexpr std::size_t kRate = 48000;
// One period of the tone: its phase is read once per millisecond.
constexpr std::size_t kWindow = 48;
constexpr double kToneHz = 1000.0;
constexpr float kToneLevel = 0.3f;
constexpr double kSettleSeconds = 1.0;
constexpr double kMeasuredSeconds = 20.0;
// A phase step larger than this (about 0.8 of a sample) is a jump; the drift corrections of the
// paths move the phase by at most 0.03 rad per millisecond.
constexpr double kJumpRadians = 0.1;
// -80 dBFS: below it a sample counts as silent.
constexpr float kSilent = 1e-4f;
// An arrival's level below this: the path removed the tone.
constexpr double kRemovedDb = -60.0;

// What one sink's monitor delivered, mono, holes as silence.
class Recorder {
 public:
  Recorder(platform::AudioStreams& streams, std::string sink) : sink_(std::move(sink)) {
    samples_.reserve(static_cast<std::size_t>(kRate * 30));
    platform::CaptureOptions options;
    options.source = platform::CaptureSource::Device;
    options.device = sink_ + ".monitor";
    options.format = AudioFormat{SampleFormat::F32, kRate, 1};
    // A second of room on the server: a late recorder loses nothing.
    options.buffer_frames = kRate;
    options.name = "Glitch recorder";
    options.on_packet = [this](const platform::AudioPacket& packet) {
      std::lock_guard lock(mutex_);
      const auto* data = static_cast<const float*>(packet.data);
      for (std::uint32_t i = 0; i < packet.frames; ++i)
        samples_.push_back(data ? data[i] : 0.0f);
    };
    auto opened = streams.open_capture(std::move(options));
    if (opened) stream_ = std::move(opened).value();
    if (!opened)
      std::printf("cannot record %s: %s\n", sink_.c_str(), opened.error().text().c_str());
  }
  std::vector<float> take() {
    stream_.reset();
    std::lock_guard lock(mutex_);
    return std::move(samples_);
  }

 private:
  std::string sink_;
  std::mutex mutex_;
  std::vector<float> samples_;
  std::unique_ptr<platform::CaptureStream> stream_;
};

// The tone, then silence, into a sink, with 200 ms queued so that it never runs dry itself.
class TonePlayer {
 public:
  TonePlayer(platform::AudioStreams& streams, const std::string& sink, double seconds)
      : tone_frames_(static_cast<std::uint64_t>(seconds * kRate)) {
    platform::RenderOptions options;
    options.device = sink;
    options.format = AudioFormat{SampleFormat::F32, kRate, 2};
    options.target_frames = kRate / 5;
    options.name = "Glitch tone";
    options.on_fill = [this](void* data, std::uint32_t frames, AudioClock) {
      auto* out = static_cast<float*>(data);
      for (std::uint32_t i = 0; i < frames; ++i, ++frame_) {
        const float value =
            frame_ < tone_frames_
                ? kToneLevel * static_cast<float>(std::sin(2.0 * M_PI * kToneHz *
                                                           static_cast<double>(frame_) / kRate))
                : 0.0f;
        out[2 * i] = out[2 * i + 1] = value;
      }
    };
    auto opened = streams.open_render(std::move(options));
    if (opened) stream_ = std::move(opened).value();
    if (!opened)
      std::printf("cannot play into %s: %s\n", sink.c_str(), opened.error().text().c_str());
  }

 private:
  std::uint64_t tone_frames_;
  std::uint64_t frame_ = 0;
  std::unique_ptr<platform::RenderStream> stream_;
};

std::vector<std::string> server_environment(const testing::TestSoundServer& server) {
  return testing::environment_with({{"PULSE_SERVER", server.server()}});
}

// The baseline: `parec --latency-msec=20 | pacat --latency-msec=20` from one sink's monitor into
// another sink.
class Relay {
 public:
  Relay(const testing::TestSoundServer& server, const std::string& from, const std::string& to) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    const std::string format = "--format=float32le";
    recorder_ = start({"parec", "--latency-msec=20", "--raw", format, "--rate=48000",
                       "--channels=2", "-d", from + ".monitor"},
                      server, -1, pipe_ends[1], pipe_ends);
    player_ = start(
        {"pacat", "--latency-msec=20", "--raw", format, "--rate=48000", "--channels=2", "-d", to},
        server, pipe_ends[0], -1, pipe_ends);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  ~Relay() {
    for (pid_t pid : {recorder_, player_}) {
      if (pid <= 0) continue;
      kill(pid, SIGINT);
      testing::wait_for(pid);
    }
  }

 private:
  static pid_t start(const std::vector<std::string>& argv, const testing::TestSoundServer& server,
                     int input, int output, const int pipe_ends[2]) {
    std::vector<std::string> env = server_environment(server);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (input >= 0) dup2(input, 0);
    if (output >= 0) dup2(output, 1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    auto args = testing::c_strings(argv);
    auto envp = testing::c_strings(env);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }

  pid_t recorder_ = -1, player_ = -1;
};

// A Voice Studio worker from the microphone into one cable with every stage but the engine off;
// it ends when its input closes.
class Worker {
 public:
  Worker(const testing::TestSoundServer& server, const std::string& engine,
         const std::string& cable, const std::filesystem::path& log)
      : engine_(engine), log_(log) {
    int fds[2];
    // Not inherited: a later child holding the writing end would keep the worker's input open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> env = server_environment(server);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      close(fds[1]);
      auto envp = testing::c_strings(env);
      execle(QUENDA_VOICE, QUENDA_VOICE, nullptr, envp.data());
      _exit(127);
    }
    close(fds[0]);
    input_ = fds[1];
    const std::string start =
        R"({"op":"start","id":1,"config":{"inputDevice":"mic","outputDevice":")" + cable +
        R"(","denoiser":")" + engine +
        R"(","highPass":false,"expander":false,"compressor":false,"deEsser":false,)"
        R"("eq":false,"callEqOn":false}})"
        "\n";
    if (write(input_, start.data(), start.size()) != static_cast<ssize_t>(start.size()))
      std::printf("the %s worker did not take its start\n", engine.c_str());
  }
  ~Worker() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) testing::wait_for(pid_);
  }

  // What the worker's own meters counted since the last call: the cable stream's underruns and
  // dropped samples, and the microphone's dropped samples. A path whose tone does not arrive is
  // measured by these alone.
  void print_meters() {
    std::ifstream log(log_);
    std::string latest;
    for (std::string line; std::getline(log, line);)
      if (line.find(R"("event":"meters")") != std::string::npos) latest = line;
    auto meters = json::parse(latest);
    if (!meters) {
      std::printf("worker %s: no meters yet\n", engine_.c_str());
      return;
    }
    std::array<std::uint64_t, 3> now{};
    const char* names[] = {"outputUnderruns", "outputDropped", "inputDropped"};
    for (std::size_t i = 0; i < now.size(); ++i)
      if (const json::Value* value = meters->find(names[i]); value && value->is_unsigned())
        now[i] = value->as_unsigned();
    std::printf(
        "worker %s, its own meters: cable underruns %llu, cable samples dropped %llu, "
        "microphone samples dropped %llu\n",
        engine_.c_str(), static_cast<unsigned long long>(now[0] - counted_[0]),
        static_cast<unsigned long long>(now[1] - counted_[1]),
        static_cast<unsigned long long>(now[2] - counted_[2]));
    counted_ = now;
  }

 private:
  std::string engine_;
  std::filesystem::path log_;
  std::array<std::uint64_t, 3> counted_{};
  pid_t pid_ = -1;
  int input_ = -1;
};

struct Glitches {
  double seconds = 0;
  double level_db = -200;
  int phase_jumps = 0;
  int drop_ms = 0;
  int silent_runs = 0;
};

double wrapped(double radians) {
  return std::remainder(radians, 2.0 * M_PI);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// From one second after the tone arrived, for 20 s: the tone's amplitude and phase in every
// millisecond (one period), measured against a fixed 1 kHz reference.
Glitches count_glitches(const std::vector<float>& samples) {
  Glitches found;
  float loudest = 0;
  for (float sample : samples)
    loudest = std::max(loudest, std::fabs(sample));
  if (loudest < kSilent) return found;
  const auto onset = static_cast<std::size_t>(
      std::find_if(samples.begin(), samples.end(),
                   [&](float sample) { return std::fabs(sample) > 0.25f * loudest; }) -
      samples.begin());
  const std::size_t begin = onset + static_cast<std::size_t>(kSettleSeconds * kRate);
  const std::size_t end =
      std::min(samples.size(), begin + static_cast<std::size_t>(kMeasuredSeconds * kRate));
  if (end < begin + 2 * kWindow) return found;
  found.seconds = static_cast<double>(end - begin) / kRate;

  std::vector<double> amplitudes, phases;
  for (std::size_t at = begin; at + kWindow <= end; at += kWindow) {
    double real = 0, imaginary = 0;
    for (std::size_t n = at; n < at + kWindow; ++n) {
      const double angle = 2.0 * M_PI * kToneHz * static_cast<double>(n % kWindow) / kRate;
      real += samples[n] * std::cos(angle);
      imaginary -= samples[n] * std::sin(angle);
    }
    amplitudes.push_back(2.0 * std::hypot(real, imaginary) / kWindow);
    phases.push_back(std::atan2(imaginary, real));
  }
  const double level = median(amplitudes);
  found.level_db = 20.0 * std::log10(std::max(level, 1e-10) / std::sqrt(2.0));
  std::vector<double> steps(phases.size(), NAN);
  for (std::size_t k = 0; k < amplitudes.size(); ++k) {
    const bool heard = amplitudes[k] >= level / 2;
    if (!heard) ++found.drop_ms;
    if (k > 0 && heard && amplitudes[k - 1] >= level / 2)
      steps[k] = wrapped(phases[k] - phases[k - 1]);
  }
  // Each step against the steps around it, which carry the path's own slow drift.
  bool in_jump = false;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    bool jump = false;
    if (!std::isnan(steps[k])) {
      std::vector<double> around;
      for (std::size_t j = k > 50 ? k - 50 : 0; j < std::min(steps.size(), k + 51); ++j)
        if (!std::isnan(steps[j])) around.push_back(steps[j]);
      jump = std::fabs(wrapped(steps[k] - median(around))) > kJumpRadians;
    }
    if (jump && !in_jump) ++found.phase_jumps;
    in_jump = jump;
  }
  std::size_t run = 0;
  for (std::size_t n = begin; n < end; ++n) {
    run = std::fabs(samples[n]) < kSilent ? run + 1 : 0;
    if (run == kWindow) ++found.silent_runs;
  }
  return found;
}

struct Path {
  const char* label;
  const char* sink;
};

const Path kPaths[] = {
    {"source: tone into the feed", "feed"},
    {"source: tone into the PC cable", "hifi_cable"},
    {"parec | pacat (20 ms), feed", "base"},
    {"mixer, PC cable to output 1", "out1"},
    {"mixer, PC cable to output 2", "out2"},
    {"Voice Studio \"off\"", "cable_off"},
    {"Voice Studio \"rnnoise\"", "cable_rnnoise"},
    {"Voice Studio \"deepfilternet3\"", "cable_deepfilternet3"},
};

void run(platform::AudioStreams& streams, const char* condition) {
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\n%s (load average before: %.1f %.1f %.1f)\n", condition, load[0], load[1], load[2]);
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (const Path& path : kPaths)
    recorders.push_back(std::make_unique<Recorder>(streams, path.sink));
  {
    const double seconds = kSettleSeconds + kMeasuredSeconds + 0.5;
    TonePlayer feed(streams, "feed", seconds);
    TonePlayer cable(streams, "hifi_cable", seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 1.0));
  }
  getloadavg(load, 3);
  std::printf("%-34s %8s %7s %11s %13s %12s\n", "path", "level", "seconds", "phase jumps",
              "ms > 6 dB low", "silent runs");
  for (std::size_t i = 0; i < recorders.size(); ++i) {
    const Glitches found = count_glitches(recorders[i]->take());
    // A denoiser may take a steady tone for noise: then there is nothing to count on.
    if (found.level_db < kRemovedDb) {
      std::printf("%-34s the tone did not arrive (below %.0f dBFS)\n", kPaths[i].label, kRemovedDb);
      continue;
    }
    std::printf("%-34s %5.1f dB %7.1f %11d %13d %12d\n", kPaths[i].label, found.level_db,
                found.seconds, found.phase_jumps, found.drop_ms, found.silent_runs);
  }
  std::printf("(load average after: %.1f %.1f %.1f)\n", load[0], load[1], load[2]);
}

// The mixer's counters since the last call.
void print_pump_counters() {
  static std::array<std::uint64_t, 6> last{};
  auto& counters = app::mixer::pump_counters();
  const std::array<std::uint64_t, 6> now = {
      counters.source_dry.load(), counters.catch_up.load(),  counters.output_refill.load(),
      counters.overflow.load(),   counters.truncated.load(), counters.loop_late.load()};
  std::printf(
      "mixer: source dry %llu, catch-up %llu, output refill %llu, overflow %llu, truncated %llu, "
      "loop late %llu\n",
      static_cast<unsigned long long>(now[0] - last[0]),
      static_cast<unsigned long long>(now[1] - last[1]),
      static_cast<unsigned long long>(now[2] - last[2]),
      static_cast<unsigned long long>(now[3] - last[3]),
      static_cast<unsigned long long>(now[4] - last[4]),
      static_cast<unsigned long long>(now[5] - last[5]));
  last = now;
}

records::Channel output_channel(std::string id) {
  records::Channel channel = records::default_channel();
  channel.id = std::move(id);
  return channel;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  testing::TestSoundServer server(std::vector<std::pair<std::string, std::string>>{
      {"feed", "Feed"}, {"out1", "Output1"}, {"out2", "Output2"}, {"base", "Baseline"}});
  ::setenv("PULSE_SERVER", server.server().c_str(), 1);
  server.run({"pactl", "load-module", "module-remap-source", "master=feed.monitor",
              "source_name=mic", "source_properties=device.description=Mic"});
  const char* engines[] = {"off", "rnnoise", "deepfilternet3"};
  const char* letters[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i)
    server.run({"pactl", "load-module", "module-null-sink",
                std::string("sink_name=cable_") + engines[i], "rate=48000",
                std::string("sink_properties='device.description=\"CABLE-") + letters[i] +
                    " Input (VB-Audio Cable " + letters[i] + ")\"'"});

  app::testing::ShellFixture shell;
  shell.app.install_state(
      std::make_unique<app::AppState>(shell.store.load_settings(), json::Value()));
  auto& control = platform::audio_control();
  if (auto installed = app::mixer::audio_install_cable(shell.app, control); !installed) {
    std::printf("no PC cable: %s\n", installed.error().text().c_str());
    return 1;
  }
  server.run({"pactl", "set-default-sink", "out1"});
  // The mixer's connection is its own, as in the program; the tone and the recorders run on
  // another at real-time priority, so that neither the source nor the recording glitches itself.
  auto measuring = platform::connect_audio_streams("Quenda glitch bench");
  auto mixer_connection = platform::connect_audio_streams("Quenda mixer");
  if (!measuring || !mixer_connection) {
    std::printf("no sound server\n");
    return 1;
  }
  if (!(*measuring)->serve_in_real_time())
    std::printf("the measuring streams run at normal priority: the system refused more\n");
  platform::AudioStreams* connection = measuring->get();
  platform::AudioStreams* mixer_streams_connection = mixer_connection->get();
  app::mixer::MixerStreams mixer_streams{
      [mixer_streams_connection] { return mixer_streams_connection; },
      [](platform::AudioClock wait) { std::this_thread::sleep_for(wait); }};
  app::mixer::MixerHost host(shell.app, control, mixer_streams);
  records::MixerConfig config = records::default_mixer_config();
  config.enabled = config.cable_mode = true;
  config.devices.push_back(output_channel("out2"));
  auto changed = app::mixer::apply_mixer(host, config, voice_types::default_config(), false);
  // The first run began before the speakers' id was known: it restarts on the change.
  app::mixer::apply_mixer(host, changed.value_or(config), voice_types::default_config(), false);

  const std::filesystem::path logs = testing::make_private_folder("quenda-glitches");
  std::vector<std::unique_ptr<Worker>> workers;
  for (const char* engine : engines)
    workers.push_back(std::make_unique<Worker>(server, engine, std::string("cable_") + engine,
                                               logs / (std::string(engine) + ".log")));
  Relay baseline(server, "feed", "base");
  // The workers load their models; idle null sinks take a while to follow low latencies.
  std::this_thread::sleep_for(6s);

  auto print_counters = [&] {
    print_pump_counters();
    for (const auto& worker : workers)
      worker->print_meters();
  };
  print_counters();
  run(*connection, "quiet (no load of ours; the machine is shared)");
  print_counters();
  {
    quenda::BusyLoops load;
    std::this_thread::sleep_for(2s);
    char condition[96];
    std::snprintf(condition, sizeof condition, "loaded (%zu busy loops, one per core we may use)",
                  load.cores());
    print_counters();
    run(*connection, condition);
    print_counters();
  }
  app::mixer::stop_mixer(host);
  workers.clear();
  for (const char* engine : engines) {
    std::ifstream log(logs / (std::string(engine) + ".log"));
    for (std::string line; std::getline(log, line);)
      if (line.find("\"fault\"") != std::string::npos)
        std::printf("worker %s: %s\n", engine, line.c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(logs, ignored);
  return 0;
}
