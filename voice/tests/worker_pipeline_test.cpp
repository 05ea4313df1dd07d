// The worker's streams, rings and processing tick on the simulated sound system.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/fake/audio_devices.hpp"
#include "platform/fake/audio_streams.hpp"
#include "voice/worker/pipeline.hpp"

namespace voice {
namespace {

using namespace std::chrono_literals;
using quenda::platform::AudioDirection;
using quenda::platform::AudioFormat;
using quenda::platform::SampleFormat;
using quenda::platform::fake::FakeAudioDevices;
using quenda::platform::fake::FakeAudioStreams;

const std::string kCableName = "CABLE Input (VB-Audio Virtual Cable)";

// A microphone, the cable and headphones, each as the test wants it.
struct Simulation {
  FakeAudioDevices devices;
  FakeAudioStreams streams;
  // Pipelines are given this object's address, so the simulation has to outlive them. The tests
  // declare it first, which destroys it last.
  Waker waker;

  explicit Simulation(AudioFormat microphone = {SampleFormat::F32, 48000, 1},
                      AudioFormat cable = {SampleFormat::I16, 48000, 2}) {
    devices.inputs = {{{"mic", "Mic"}}, "mic"};
    devices.outputs = {{{"vcable", kCableName}, {"hp", "Headphones"}}, "hp"};
    // The sine has an amplitude of 0.25, about -15 dB RMS, which is clearly above the -20 dB the
    // meter test asks for.
    streams.add_endpoint(
        {.id = "mic", .format = microphone, .signal = [](uint64_t frame, uint16_t) {
           return 0.25f * static_cast<float>(std::sin(frame * 0.05));
         }});
    streams.add_endpoint({.id = "vcable", .direction = AudioDirection::Output, .format = cable});
    streams.add_endpoint(
        {.id = "hp", .direction = AudioDirection::Output, .format = {SampleFormat::F32, 48000, 2}});
  }

  AudioSystem audio() { return {devices, streams, &waker}; }

  voice_types::Config config() {
    voice_types::Config config = voice_types::default_config();
    config.input_device = "mic";
    config.output_device = "vcable";
    config.monitor_device = "hp";
    // This matches the engine that build creates, which loads no model files and so works with a
    // folder that does not exist.
    config.denoiser = "off";
    return config;
  }

  std::unique_ptr<VoicePipeline> build(const voice_types::Config& config) {
    auto engine = create_engine("off", "/nonexistent");
    EXPECT_TRUE(engine.ok());
    auto pipeline = build_pipeline(audio(), config, std::move(engine).value(), "/nonexistent");
    EXPECT_TRUE(pipeline.ok()) << pipeline.error().text();
    // A failure is reported here and returned as null, so each test checks the pointer before
    // using it.
    return pipeline.ok() ? std::move(pipeline).value() : nullptr;
  }

  // Runs the devices and the tick in 10 ms steps.
  void run(VoicePipeline& pipeline, std::chrono::milliseconds duration) {
    // At 48 kHz a step is 480 frames, one block. The devices advance first so that the tick finds
    // the new frames. A failed assertion leaves only this function, not the test that called it.
    for (auto done = 0ms; done < duration; done += 10ms) {
      streams.advance(10ms);
      auto ticked = process_tick(pipeline);
      ASSERT_TRUE(ticked.ok()) << ticked.error().text();
    }
  }
};

TEST(WorkerRing, PushFailsWhenFullAndPopWhenEmptyAcrossTheWrap) {
  SampleRing ring(3);
  float out = 0.0f;
  // Each round moves three samples through the ring, so later rounds cross the end of its storage.
  // The first value changes with the round to show up stale data, and the refused fourth push must
  // not overwrite it.
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(ring.push(1.0f + round));
    EXPECT_TRUE(ring.push(2.0f));
    EXPECT_TRUE(ring.push(3.0f));
    EXPECT_FALSE(ring.push(4.0f));
    EXPECT_EQ(ring.occupancy(), 3u);
    EXPECT_TRUE(ring.pop(out));
    EXPECT_EQ(out, 1.0f + round);
    EXPECT_TRUE(ring.pop(out));
    EXPECT_TRUE(ring.pop(out));
    EXPECT_FALSE(ring.pop(out));
    EXPECT_EQ(ring.free_space(), 3u);
  }
}

TEST(WorkerStreams, MicrophoneRingsFollowTheRateAndFormatsOutsideTheFourAreRefused) {
  struct Case {
    AudioFormat format;
    std::size_t ring;
    std::string error;
  };
  // The rings hold 200 ms: 9600 samples at 48 kHz and 19200 at 96 kHz. At 16 kHz that would be
  // 3200, but the expected size is 4096, a lower limit.
  const Case cases[] = {
      {{SampleFormat::I16, 16000, 1}, 4096, ""},
      {{SampleFormat::I32, 48000, 2}, 9600, ""},
      {{SampleFormat::U16, 96000, 1}, 19200, ""},
      {{SampleFormat::I24, 48000, 2}, 0, "Unsupported microphone sample format i24"},
      {{SampleFormat::U8, 48000, 2}, 0, "Unsupported microphone sample format u8"},
      {{SampleFormat::F32, 48000, 0}, 0, "The microphone reports no channels"},
  };
  for (const auto& c : cases) {
    Simulation simulation(c.format);
    SharedAudio shared;
    auto microphone = open_microphone(simulation.streams, "mic", shared, nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(microphone.ok()) << microphone.error().text();
      EXPECT_EQ(microphone->ring->capacity(), c.ring);
    } else {
      ASSERT_FALSE(microphone.ok());
      EXPECT_EQ(microphone.error().text(), c.error);
    }
  }
}

TEST(WorkerStreams, TheInputChannelPicksOneChannelOrTheMean) {
  struct Case {
    int32_t channel;
    float expected;
  };
  // With 0.2 and 0.6 on the two channels, -1 gives their mean, 0.4, and 0 gives the first. Channel
  // 5 does not exist here and yields the second channel rather than an error.
  for (const Case c : {Case{-1, 0.4f}, Case{0, 0.2f}, Case{5, 0.6f}}) {
    Simulation simulation({SampleFormat::F32, 48000, 2});
    // Adding "mic" again puts a signal that differs by channel in place of the constructor's sine,
    // which is the same on both.
    simulation.streams.add_endpoint(
        {.id = "mic",
         .format = {SampleFormat::F32, 48000, 2},
         .signal = [](uint64_t, uint16_t channel) { return channel == 0 ? 0.2f : 0.6f; }});
    SharedAudio shared;
    shared.live->input_channel = c.channel;
    auto microphone = open_microphone(simulation.streams, "mic", shared, nullptr);
    ASSERT_TRUE(microphone.ok());
    simulation.streams.advance(5ms);
    float sample = 0.0f;
    ASSERT_TRUE(microphone->ring->pop(sample));
    EXPECT_FLOAT_EQ(sample, c.expected) << c.channel;
  }
}

TEST(WorkerStreams, PrefillIsThePacketsPlusMarginAndEachUnderrunAddsTenMilliseconds) {
  Simulation simulation;
  SharedAudio shared;
  // This stands in for a microphone that delivers 480 frames at a time, and has to be set before
  // the stream computes its target. Of the 992 expected below, 512 are then left for the output's
  // own packet and the margin.
  shared.stats->input_max_packet = 480;
  auto cable = open_output_stream(simulation.streams, "vcable", shared, nullptr, false);
  ASSERT_TRUE(cable.ok()) << cable.error().text();
  simulation.streams.advance(1ms);  // one callback on an empty ring: unprimed, no underrun
  EXPECT_EQ(shared.stats->output_prefill, 992u);
  EXPECT_EQ(shared.stats->output_underruns, 0u);
  std::vector<uint64_t> prefills;
  // The target is read again in each round, so the first pushes 992 samples and the second 1472.
  // The 100 ms that follow consume up to 4800 frames, more than the largest target, so the ring
  // runs dry in every round.
  for (int round = 0; round < 5; ++round) {
    // Exactly the target fill: it primes, plays it out, then runs dry once.
    for (uint64_t at = 0; at < shared.stats->output_prefill; ++at)
      cable->ring->push(0.1f);
    simulation.streams.advance(100ms);
    prefills.push_back(shared.stats->output_prefill);
  }
  // Each underrun adds 480 frames, 10 ms, until three steps have been added: 992 + 3 * 480 = 2432.
  // Later underruns are still counted but no longer raise the target.
  EXPECT_EQ(prefills, (std::vector<uint64_t>{1472, 1952, 2432, 2432, 2432}));
  EXPECT_EQ(shared.stats->output_underruns, 5u);
}

// A stalled cable finds its ring full, not empty, when it resumes: the system's word that it ran
// dry is what counts the underrun and deepens both the ring's target and the system's buffer.
TEST(WorkerStreams, AStalledOutputCountsAnUnderrunAndDeepensItsBuffersUpToABound) {
  Simulation simulation;
  auto pipeline = simulation.build(simulation.config());
  ASSERT_TRUE(pipeline);
  // The stream has to be primed and running steadily before the first stall, so that the starting
  // target and the underrun count are settled.
  simulation.run(*pipeline, 500ms);
  const auto& stats = *pipeline->shared.stats;
  ASSERT_EQ(stats.output_underruns, 0u);
  const uint64_t prefill = stats.output_prefill;
  std::vector<uint64_t> prefills, buffers;
  for (int stall = 0; stall < 4; ++stall) {
    simulation.streams.stall("vcable", true);
    // The ticks go on during the stall and keep filling the ring that nobody empties, which is
    // where the dropped samples come from. The 300 ms after it let the output resume before the
    // next stall.
    simulation.run(*pipeline, 150ms);
    simulation.streams.stall("vcable", false);
    simulation.run(*pipeline, 300ms);
    prefills.push_back(stats.output_prefill - prefill);
    buffers.push_back(pipeline->cable->stream->buffer_frames());
  }
  // Both the ring's target, given here as growth over its start, and the system's buffer deepen by
  // 480 frames for each of the first three stalls. The fourth changes neither, yet the meters
  // count it.
  EXPECT_EQ(prefills, (std::vector<uint64_t>{480, 960, 1440, 1440}));
  EXPECT_EQ(buffers, (std::vector<uint64_t>{960, 1440, 1920, 1920}));
  EXPECT_GT(stats.output_dropped, 0u);
  EXPECT_EQ(send_meters(*pipeline).find("outputUnderruns")->as_number().to_double(), 4.0);
}

TEST(WorkerStreams, MutedOutputsWriteSilenceAtOnceAndNeverExceedTheLimit) {
  Simulation simulation({SampleFormat::F32, 48000, 1}, {SampleFormat::F32, 48000, 1});
  SharedAudio shared;
  auto cable = open_output_stream(simulation.streams, "vcable", shared, nullptr, false);
  ASSERT_TRUE(cable.ok());
  // The samples alternate between 5 and -5 to test the limit on both sides, and 4000 of them are
  // more than the 50 ms below can play.
  for (int at = 0; at < 4000; ++at)
    cable->ring->push(at % 2 == 0 ? 5.0f : -5.0f);
  simulation.streams.advance(50ms);
  std::vector<float> played = simulation.streams.take_played("vcable");
  ASSERT_FALSE(played.empty());
  // The bound is 10^(-1/20), 1 dB below full scale.
  for (float sample : played)
    EXPECT_LE(std::fabs(sample), 0.8912509f);
  // 50 ms used at most 2400 of the 4000 samples, so the ring still holds loud ones: the zeros
  // below come from muting, not from an empty ring. The samples played before were already taken,
  // so only those after the change are checked.
  shared.live->muted = true;
  simulation.streams.advance(15ms);
  for (float sample : simulation.streams.take_played("vcable"))
    EXPECT_EQ(sample, 0.0f);
}

TEST(WorkerStreams, TheWatchdogPassesAtThreeSecondsAndFailsAfter) {
  Simulation simulation;
  SharedAudio shared;
  auto cable = open_output_stream(simulation.streams, "vcable", shared, nullptr, false);
  ASSERT_TRUE(cable.ok());
  simulation.streams.advance(10ms);
  const auto seen = simulation.streams.now();
  ASSERT_TRUE(check_output_watchdog(*cable, seen).ok());
  simulation.streams.stall("vcable", true);
  // The time is an argument, so three seconds pass for the watchdog without advancing the devices.
  // Exactly 3 s is still accepted and one nanosecond more is not.
  EXPECT_TRUE(check_output_watchdog(*cable, seen + 3s).ok());
  auto failed = check_output_watchdog(*cable, seen + 3s + 1ns);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "Output device stopped delivering audio callbacks");
}

TEST(WorkerTick, ABacklogOverAHundredMillisecondsIsCutToTwentyFive) {
  // At 48 kHz, 4800 samples are exactly 100 ms and stay untouched. With 4801 the ring is cut to
  // 1200, which is 25 ms, so 3601 are dropped. The microphone is stalled so that no other samples
  // join the count.
  for (const std::size_t backlog : {4801u, 4800u}) {
    Simulation simulation;
    auto pipeline = simulation.build(simulation.config());
    ASSERT_TRUE(pipeline);
    simulation.streams.stall("mic", true);
    for (std::size_t at = 0; at < backlog; ++at)
      pipeline->microphone.ring->push(0.0f);
    ASSERT_TRUE(process_tick(*pipeline).ok());
    EXPECT_EQ(pipeline->shared.stats->input_dropped, backlog == 4801 ? 3601u : 0u);
  }
}

TEST(WorkerTick, AFullCableRingStopsTheProcessing) {
  Simulation simulation;
  auto pipeline = simulation.build(simulation.config());
  ASSERT_TRUE(pipeline);
  simulation.streams.stall("mic", true);
  simulation.streams.stall("vcable", true);
  // One more block of 480 would bring 4321 samples to 4801, and the tick leaves the microphone's
  // ring alone. After a single pop it would reach 4800, and the tick processes. Both devices are
  // stalled so that only the test moves the rings.
  for (int at = 0; at < 4321; ++at)
    pipeline->cable->ring->push(0.0f);
  for (int at = 0; at < 960; ++at)
    pipeline->microphone.ring->push(0.0f);
  ASSERT_TRUE(process_tick(*pipeline).ok());
  EXPECT_EQ(pipeline->microphone.ring->occupancy(), 960u);
  float ignored = 0.0f;
  pipeline->cable->ring->pop(ignored);
  ASSERT_TRUE(process_tick(*pipeline).ok());
  EXPECT_LT(pipeline->microphone.ring->occupancy(), 960u);
}

// The drift control steers at most 0.1 % faster (an empty ring against the target), so the
// device here runs 0.2 % slow: its excess is trimmed, and it never runs dry.
TEST(WorkerTick, A44kOutputWithDriftRunsTenMinutesWithoutUnderruns) {
  Simulation simulation({SampleFormat::F32, 48000, 1}, {SampleFormat::I16, 44100, 2});
  // 441 frames are 10 ms at 44.1 kHz. Running 0.2 % slow, the device leaves about 88 frames a
  // second unplayed, which add up to some 53000 over the ten minutes.
  simulation.streams.set_packet_frames("vcable", {441});
  simulation.streams.set_rate_skew("vcable", -0.002);
  auto pipeline = simulation.build(simulation.config());
  ASSERT_TRUE(pipeline);
  simulation.run(*pipeline, 10min);
  EXPECT_EQ(pipeline->shared.stats->output_underruns, 0u);
  // Ten minutes hold 60000 blocks of 10 ms, so this also shows that the full ring did not hold up
  // the processing for long.
  EXPECT_GT(pipeline->blocks, 59000u);
}

TEST(WorkerTick, TheFirstMetersShowNothingProcessedYet) {
  Simulation simulation;
  auto pipeline = simulation.build(simulation.config());
  ASSERT_TRUE(pipeline);
  quenda::json::Object meters = send_meters(*pipeline);
  EXPECT_EQ(meters.size(), 23u);  // "mmcss" is the request loop's
  EXPECT_EQ(meters.find("frames")->as_number().to_double(), 0.0);
  // 30 ms are the 1440 samples of the engine's delay at 48 kHz.
  EXPECT_EQ(meters.find("algorithmDelayMs")->as_number().to_double(), 30.0);
  EXPECT_EQ(meters.find("inputDb")->as_number().to_double(), -120.0);
  EXPECT_EQ(meters.find("outputDb")->as_number().to_double(), -120.0);
  // The result lies a tenth of the way from the first value to the second: 1.0 + 0.1 * (2.0 -
  // 1.0).
  EXPECT_EQ(smooth_dsp_ms(1.0, 2.0), 1.1);
  simulation.run(*pipeline, 200ms);
  meters = send_meters(*pipeline);
  EXPECT_GT(meters.find("frames")->as_number().to_double(), 10.0);
  EXPECT_GT(meters.find("inputDb")->as_number().to_double(), -20.0);
  // Sending the meters starts the level measurement anew, so a second call with no tick in between
  // shows the -120 dB floor again.
  EXPECT_EQ(send_meters(*pipeline).find("inputDb")->as_number().to_double(), -120.0);
}

TEST(WorkerTick, AStoppedMonitorIsOneNoticeAndThePipelineGoesOn) {
  Simulation simulation;
  voice_types::Config config = simulation.config();
  config.monitor = true;
  auto pipeline = simulation.build(config);
  ASSERT_TRUE(pipeline);
  simulation.run(*pipeline, 100ms);
  simulation.streams.stall("hp", true);
  std::vector<std::string> notices;
  // 400 steps are 4 s, past the watchdog's 3 s. The loop is written out because run would discard
  // the notice that a successful tick can return. The remaining steps show that the notice is not
  // repeated.
  for (int step = 0; step < 400; ++step) {
    simulation.streams.advance(10ms);
    auto ticked = process_tick(*pipeline);
    ASSERT_TRUE(ticked.ok()) << ticked.error().text();
    if (*ticked) notices.push_back(**ticked);
  }
  EXPECT_EQ(notices, std::vector<std::string>{
                         "Monitoring stopped: Output device stopped delivering audio callbacks"});
  EXPECT_FALSE(pipeline->monitor);
  EXPECT_EQ(quenda::json::to_compact(*send_meters(*pipeline).find("monitor")), "false");
}

TEST(WorkerTick, DeviceFailuresEndTheTickWithTheirLabel) {
  struct Case {
    std::string device;
    std::string fault;
  };
  // Losing the cable or the microphone fails the tick itself, unlike losing the monitor, and the
  // label before the device's own message tells which of them it was.
  for (const auto& c :
       {Case{"vcable", "Virtual cable: Entity killed"}, Case{"mic", "Microphone: Entity killed"}}) {
    Simulation simulation;
    auto pipeline = simulation.build(simulation.config());
    ASSERT_TRUE(pipeline);
    simulation.run(*pipeline, 50ms);
    simulation.streams.remove_endpoint(c.device);
    auto ticked = process_tick(*pipeline);
    ASSERT_FALSE(ticked.ok());
    EXPECT_EQ(ticked.error().text(), c.fault);
  }
}

TEST(WorkerTick, ASilentMicrophoneIsAFaultAfterTheStartupGrace) {
  Simulation simulation;
  auto pipeline = simulation.build(simulation.config());
  ASSERT_TRUE(pipeline);
  simulation.streams.stall("mic", true);
  // run asserts that each tick succeeds, so this also checks that 4 s of silence are tolerated.
  // The step after it, at 4.01 s, is the first that must fail.
  simulation.run(*pipeline, 4s);
  simulation.streams.advance(10ms);
  auto ticked = process_tick(*pipeline);
  ASSERT_FALSE(ticked.ok());
  EXPECT_EQ(ticked.error().text(), "Microphone stopped delivering audio; reconnecting");
}

TEST(WorkerTick, LiveChangesCheckTheChannelAndTurnMonitoringOff) {
  Simulation simulation({SampleFormat::F32, 48000, 2});
  voice_types::Config config = simulation.config();
  config.monitor = true;
  auto pipeline = simulation.build(config);
  ASSERT_TRUE(pipeline);
  voice_types::Config changed = config;
  // Channels count from zero, so 2 is the first that a two-channel microphone lacks.
  changed.input_channel = 2;
  auto refused = apply_live_params(*pipeline, changed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "The microphone does not have that channel");
  // A refused change must leave the whole configuration as it was, not only the channel.
  EXPECT_EQ(pipeline->config, config);
  changed.input_channel = -1;
  changed.monitor = false;
  changed.monitor_volume = 80.0f;
  ASSERT_TRUE(apply_live_params(*pipeline, changed).ok());
  // Turning monitoring off closes its stream at once, without rebuilding the pipeline. The volume
  // is a percentage, so 80 becomes a gain of 0.8.
  EXPECT_FALSE(pipeline->monitor);
  EXPECT_EQ(pipeline->shared.live->input_channel, -1);
  EXPECT_FLOAT_EQ(pipeline->shared.live->monitor_gain, 0.8f);
}

}  // namespace
}  // namespace voice
