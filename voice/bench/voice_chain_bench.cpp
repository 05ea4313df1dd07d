// Times one 10 ms block through the voice chain for each engine on one core, quiet and with a
// busy loop on every core (at normal priority and at the worker's real-time priority), counts
// the allocations inside process_block, and sets RNNoise beside FFmpeg's arnndn: CPU per audio
// second and the SNR gain on espeak-ng speech in white, pink and brown noise at 0, 5 and 10 dB,
// with DeepFilterNet3 run whole over each file beside the engines.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/busy_loops.hpp"
#include "voice-types/bench/counted_allocations.hpp"
#include "voice/bench/counted_onnx_runtime.hpp"
#include "voice/dsp/chain.hpp"
#include "voice/dsp/deepfilter/runner.hpp"
#include "voice/tests/deepfilter_whole.hpp"
#include "voice/tests/fixtures.hpp"

namespace {

using namespace voice;
namespace fs = std::filesystem;

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<float> mix_at(const std::vector<float>& speech, const std::vector<float>& noise,
                          double snr_db) {
  const double gain =
      std::pow(10.0, (fixtures::rms_db(speech) - snr_db - fixtures::rms_db(noise)) / 20.0);
  std::vector<float> mix(speech.size());
  for (std::size_t n = 0; n < mix.size(); ++n)
    mix[n] = speech[n] + float(noise[n] * gain);
  return mix;
}

struct Timing {
  double mean_us;
  double p99_us;
  // Ours, and ONNX Runtime's inside its runs, per block.
  double allocations;
  double runtime_allocations;
  double runtime_locks;
  // Every other lock on the block's thread (FFmpeg's for RNNoise), per block.
  double other_locks;
};

// Counts on this thread, ONNX Runtime's runs apart from the rest.
struct Counts {
  long ours = 0, runtime = 0, runtime_locks = 0, other_locks = 0;

  static Counts now() {
    const long ort = counted_onnx_runtime_allocations_here();
    const long ort_locks = counted_onnx_runtime_locks_here();
    return {counted_allocations_here() - ort, ort, ort_locks, counted_locks_here() - ort_locks};
  }
  Counts since(const Counts& before) const {
    return {ours - before.ours, runtime - before.runtime, runtime_locks - before.runtime_locks,
            other_locks - before.other_locks};
  }
  void add(const Counts& more) {
    ours += more.ours;
    runtime += more.runtime;
    runtime_locks += more.runtime_locks;
    other_locks += more.other_locks;
  }
};

double mean(const std::vector<double>& sorted) {
  double sum = 0;
  for (double m : sorted)
    sum += m;
  return sum / double(sorted.size());
}

Timing time_engine(const char* name, const fs::path& models, const std::vector<float>& input) {
  const auto created_at = std::chrono::steady_clock::now();
  auto engine = create_engine(name, models);
  std::printf(
      "%-15s created in %.0f ms\n", name,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - created_at)
          .count());
  if (!engine) {
    std::printf("%-15s unavailable: %s\n", name, engine.error().text().c_str());
    return {0, 0, -1, 0, 0, 0};
  }
  VoiceChain chain = new_voice_chain(std::move(engine).value(), models);
  const voice_types::Config config = voice_types::default_config();
  std::array<float, kBlockSize> out{};
  std::vector<double> micros;
  const std::size_t blocks = input.size() / kBlockSize;
  Counts counted;
  for (std::size_t b = 0; b < blocks * 3; ++b) {
    const float* block = input.data() + (b % blocks) * kBlockSize;
    const Counts before = Counts::now();
    const auto start = std::chrono::steady_clock::now();
    auto result = process_block(chain, InputBlock(block, kBlockSize), out, config);
    const auto stop = std::chrono::steady_clock::now();
    counted.add(Counts::now().since(before));
    if (!result) {
      std::printf("%s failed: %s\n", name, result.error().text().c_str());
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  std::sort(micros.begin(), micros.end());
  const double count = double(micros.size());
  return {mean(micros),
          micros[micros.size() * 99 / 100],
          double(counted.ours) / count,
          double(counted.runtime) / count,
          double(counted.runtime_locks) / count,
          double(counted.other_locks) / count};
}

struct MemoryVariant {
  const char* name;
  onnx_runtime::MemoryOptions options;
};

// The network alone, stepped over the fixture's features, under each of ONNX Runtime's memory
// settings: what its runs allocate and lock per hop, and the time per hop.
void time_memory_options(const fs::path& models, const std::vector<float>& input) {
  const fs::path folder = models / "deepfilternet3";
  auto sizes = read_deepfilter_format(folder / "config.ini");
  if (!sizes) return;
  const MemoryVariant variants[] = {
      {"arena + pattern", {.arena = true, .pattern = true, .shared_arena = false}},
      {"arena", {.arena = true, .pattern = false, .shared_arena = false}},
      {"pattern", {.arena = false, .pattern = true, .shared_arena = false}},
      {"neither", {.arena = false, .pattern = false, .shared_arena = false}},
      {"shared arena", {.arena = true, .pattern = true, .shared_arena = true}},
  };
  std::printf("\nDeepFilterNet3 network per hop by ONNX Runtime memory options (fixed shapes)\n");
  std::printf("%-16s %10s %10s %14s %8s\n", "memory", "mean us", "p99 us", "allocations", "locks");
  for (const MemoryVariant& variant : variants) {
    auto network = deepfilter::StreamingNetwork::open(folder, *sizes, variant.options);
    if (!network) {
      std::printf("%-16s unavailable: %s\n", variant.name, network.error().text().c_str());
      continue;
    }
    deepfilter::Features features(*sizes);
    std::vector<deepfilter::Complex> spectrum(sizes->bins());
    std::vector<double> micros;
    Counts counted;
    const std::size_t hops = input.size() / kBlockSize;
    for (std::size_t hop = 0; hop < hops * 3; ++hop) {
      features.analyse(std::span(input).subspan((hop % hops) * kBlockSize, kBlockSize), spectrum,
                       (*network)->erb_input(), (*network)->spec_real(), (*network)->spec_imag());
      const Counts before = Counts::now();
      const auto start = std::chrono::steady_clock::now();
      const bool stepped = (*network)->step().ok();
      const auto stop = std::chrono::steady_clock::now();
      if (!stepped) break;
      // The first hops settle the arena and the memory plan.
      if (hop >= 10) counted.add(Counts::now().since(before));
      micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    std::sort(micros.begin(), micros.end());
    const double steps = double(micros.size() - 10);
    std::printf("%-16s %10.1f %10.1f %14.1f %8.1f\n", variant.name, mean(micros),
                micros[micros.size() * 99 / 100], double(counted.runtime) / steps,
                double(counted.runtime_locks) / steps);
  }
}

// The scheduling the worker gives its processing thread while a pipeline runs (a modest
// SCHED_FIFO priority); false when the system refuses it.
bool take_worker_priority(bool wanted) {
  sched_param priority{};
  priority.sched_priority = wanted ? 10 : 0;
  return pthread_setschedparam(pthread_self(), wanted ? SCHED_FIFO : SCHED_OTHER, &priority) == 0;
}

// The blocks of each engine with every core busy, at normal and at the worker's priority.
void time_loaded(const cpu_set_t& cores, const fs::path& models, const std::vector<float>& input) {
  quenda::BusyLoops load(cores, 1);
  std::printf("\nwith a busy loop on each of %zu cores, per block (us)\n", load.cores());
  std::printf("%-15s %12s %12s %12s %12s\n", "engine", "normal mean", "normal p99", "worker mean",
              "worker p99");
  for (std::string_view view : kEngineNames) {
    const char* name = view.data();
    const Timing normal = time_engine(name, models, input);
    if (!take_worker_priority(true)) {
      std::printf("%-15s the system refused the worker's real-time priority\n", name);
      continue;
    }
    const Timing worker = time_engine(name, models, input);
    take_worker_priority(false);
    if (normal.allocations >= 0)
      std::printf("%-15s %12.1f %12.1f %12.1f %12.1f\n", name, normal.mean_us, normal.p99_us,
                  worker.mean_us, worker.p99_us);
  }
}

// The CPU figures go over the fixture this many times, so that they stand out from start-up.
constexpr int kCpuPasses = 10;

// The first core this process may run on; the benchmark and FFmpeg both run there alone.
int first_core() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (int core = 0; core < CPU_SETSIZE; ++core)
    if (CPU_ISSET(core, &allowed)) return core;
  return 0;
}

// CPU of one FFmpeg run over the file, looped, through the filter, on our core, with a null
// output.
double ffmpeg_cpu(const fs::path& wav, const std::string& filter, int core) {
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  const std::string command = "taskset -c " + std::to_string(core) + " " + FFMPEG +
                              " -nostdin -hide_banner -loglevel error -stream_loop " +
                              std::to_string(kCpuPasses - 1) + " -i '" + wav.string() + "' -af " +
                              filter + " -f null -";
  if (std::system(command.c_str()) != 0) std::printf("ffmpeg failed: %s\n", command.c_str());
  return cpu_seconds(RUSAGE_CHILDREN) - before;
}

std::vector<float> run_engine_over(const char* name, const fs::path& models,
                                   const std::vector<float>& input) {
  auto engine = create_engine(name, models);
  if (!engine) return {};
  std::vector<float> output(input.size() / kBlockSize * kBlockSize);
  for (std::size_t at = 0; at < output.size(); at += kBlockSize)
    if (!run_engine(*engine, InputBlock(input.data() + at, kBlockSize),
                    OutputBlock(output.data() + at, kBlockSize)))
      return {};
  return output;
}

}  // namespace

int main() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  cpu_set_t one;
  CPU_ZERO(&one);
  const int core = first_core();
  CPU_SET(core, &one);
  sched_setaffinity(0, sizeof one, &one);

  const fs::path models = models_folder(TEST_RUNTIME);
  fixtures::TempFolder folder;
  const auto speech = fixtures::speech(folder.path);
  if (speech.empty()) {
    std::printf("espeak-ng or ffmpeg failed\n");
    return 1;
  }
  const auto white = fixtures::noise("white", speech.size(), -30.0);
  const auto fixture = mix_at(speech, white, 5.0);
  const double audio_seconds = double(fixture.size()) / 48000.0;
  double load[3] = {};
  getloadavg(load, 3);
  std::printf(
      "fixture: %.2f s of espeak-ng speech in white noise at 5 dB SNR; on core %d, load "
      "average %.1f %.1f %.1f\n\n",
      audio_seconds, core, load[0], load[1], load[2]);

  std::printf(
      "per block: time, our allocations, ONNX Runtime's allocations and locks, and the other "
      "locks (FFmpeg's for RNNoise)\n");
  std::printf("%-15s %10s %10s %12s %12s %10s %12s\n", "engine", "mean us", "p99 us", "ours",
              "ORT allocs", "ORT locks", "other locks");
  for (std::string_view view : kEngineNames) {
    const char* name = view.data();
    const Timing t = time_engine(name, models, fixture);
    if (t.allocations >= 0)
      std::printf("%-15s %10.1f %10.1f %12.2f %12.1f %10.1f %12.2f\n", name, t.mean_us, t.p99_us,
                  t.allocations, t.runtime_allocations, t.runtime_locks, t.other_locks);
  }
  time_memory_options(models, fixture);
  time_loaded(allowed, models, fixture);

  // CPU per audio second: our engine alone (after its creation), and FFmpeg's filter alone (its
  // run minus the same run through anull) on the same fixture, both on one core.
  auto rnnoise = create_engine("rnnoise", models);
  const double before = cpu_seconds(RUSAGE_SELF);
  std::array<float, kBlockSize> ignored{};
  for (int pass = 0; pass < kCpuPasses; ++pass)
    for (std::size_t at = 0; rnnoise && at + kBlockSize <= fixture.size(); at += kBlockSize)
      (void)run_engine(*rnnoise, InputBlock(fixture.data() + at, kBlockSize), ignored);
  const double our_cpu = cpu_seconds(RUSAGE_SELF) - before;
  const fs::path wav = folder.path / "fixture.wav";
  fixtures::write_wav(wav, fixture);
  const double filter_cpu =
      ffmpeg_cpu(wav, "arnndn=m='" + (models / "rnnoise" / "std.rnnn").string() + "'", core) -
      ffmpeg_cpu(wav, "anull", core);
  std::printf(
      "\nRNNoise CPU per audio second: ours %.4f s, ffmpeg -af arnndn %.4f s (ratio %.2f)\n",
      our_cpu / audio_seconds / kCpuPasses, filter_cpu / audio_seconds / kCpuPasses,
      our_cpu / filter_cpu);

  std::printf("\nSNR gain in dB (engine output aligned by %zu samples)\n", kAlignmentDelay);
  std::printf("%-8s %6s", "noise", "SNR");
  for (std::string_view view : kEngineNames)
    std::printf(" %15s", view.data());
  std::printf(" %15s\n", "dfn3 whole");
  for (const char* colour : {"white", "pink", "brown"}) {
    const auto noise = fixtures::noise(colour, speech.size(), -30.0);
    for (double snr : {0.0, 5.0, 10.0}) {
      const auto mix = mix_at(speech, noise, snr);
      std::printf("%-8s %6.0f", colour, snr);
      for (std::string_view view : kEngineNames) {
        const char* name = view.data();
        const auto output = run_engine_over(name, models, mix);
        if (output.empty())
          std::printf(" %15s", "-");
        else
          std::printf(" %+15.1f", fixtures::snr_gain(speech, mix, output, kAlignmentDelay));
      }
      const auto whole = fixtures::deepfilter_whole(models / "deepfilternet3", mix,
                                                    fixtures::DeepFilterStages::every_frame);
      std::printf(" %+15.1f\n", fixtures::snr_gain(speech, mix, whole.samples, 0));
    }
  }
  return 0;
}
