#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "app/mixer/tests/mixer_fixture.hpp"
#include "app/settings/store.hpp"

namespace quenda::app::mixer {
namespace {

using platform::AudioClock;
using platform::AudioDirection;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::level_at;
using testing::sine;

// Streams that can refuse the 48 kHz format for chosen devices.
class WatchedStreams final : public testing::ForwardingStreams {
 public:
  using ForwardingStreams::ForwardingStreams;

  Result<std::unique_ptr<platform::CaptureStream>> open_capture(
      platform::CaptureOptions options) override {
    if (refuse_48k.count(options.device) && options.format && options.format->rate == 48000)
      return Error("Invalid argument");
    return inner_.open_capture(std::move(options));
  }
  Result<std::unique_ptr<platform::RenderStream>> open_render(
      platform::RenderOptions options) override {
    auto opened = inner_.open_render(std::move(options));
    if (on_render_opened) on_render_opened();
    return opened;
  }

  std::set<std::string> refuse_48k;
  // Runs after each output opened: the time the sound system took.
  std::function<void()> on_render_opened;
};

class PumpTest : public ::testing::Test, public testing::MixerFixture {
 protected:
  PumpTest() {
    connection = &watched;
    output("speakers", "Speakers");
    output("headphones", "Headphones");
    output("hifi", "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)");
    input("hifi_out", "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)");
    input("voice_out", "CABLE Output (VB-Audio Virtual Cable)");
    default_output("hifi");
  }

  records::MixerConfig cable_config() {
    records::MixerConfig config = records::default_mixer_config();
    config.enabled = true;
    config.cable_mode = true;
    config.speakers.id = "speakers";
    config.restore_device = "speakers";
    return config;
  }
  void share(records::MixerConfig config, std::string me_source = "") {
    std::lock_guard lock(host.shared_mutex);
    host.shared->config = std::move(config);
    host.shared->me_source = std::move(me_source);
    host.shared->excluded = {"", "hifi"};
  }
  // Runs one pump on this thread, the virtual clock moving 2 ms a pass (or as `step` says),
  // until it ends or `until` passes.
  Result<void> run(
      AudioClock until, std::function<AudioClock(AudioClock now)> step = [](AudioClock) {
        return AudioClock(milliseconds(2));
      }) {
    std::atomic<bool> stop{false};
    host.streams.sleep = [&](AudioClock) {
      settle_helper();
      note_padding();
      streams.advance(step(streams.now()));
      if (streams.now() >= until) stop.store(true);
    };
    return mixer_pump(host, stop);
  }
  // The helper answers on real time: the virtual clock waits for it.
  void settle_helper() {
    PumpLink* link = host.link.load();
    if (link) {
      ASSERT_TRUE(eventually([&] { return link->settled(); }));
    }
  }
  // The first output's ring fill as the last pass found it.
  void note_padding() {
    PumpLink* link = host.link.load();
    if (link && link->output_count > 0 && streams.now() >= watch_from) {
      paddings.push_back(link->paddings[0].load());
      padding_times.push_back(streams.now());
    }
    if (link) pc_ring_frames = link->pc_ring_frames.load();
  }
  // The smallest and largest padding noted from `from` to `to`.
  std::pair<uint32_t, uint32_t> paddings_between(AudioClock from, AudioClock to) const {
    uint32_t low = UINT32_MAX, high = 0;
    for (std::size_t i = 0; i < paddings.size(); ++i) {
      if (padding_times[i] < from || padding_times[i] > to) continue;
      low = std::min(low, paddings[i]);
      high = std::max(high, paddings[i]);
    }
    return {low, high};
  }
  std::array<std::uint64_t, 6> counters() {
    auto& c = pump_counters();
    return {c.source_dry.load(), c.catch_up.load(),  c.output_refill.load(),
            c.overflow.load(),   c.truncated.load(), c.loop_late.load()};
  }
  std::vector<OutputStatus> outputs() {
    std::lock_guard lock(host.status_mutex);
    return host.status->outputs;
  }

  WatchedStreams watched{streams};
  AudioClock watch_from = seconds(1000000);
  std::vector<uint32_t> paddings;
  std::vector<AudioClock> padding_times;
  // The PC source's ring as the last statistics found it.
  uint32_t pc_ring_frames = 0;
};

// The correction is proportional (1 % per 1920 frames off the target), so an output whose clock
// runs 0.2 % slow settles 384 frames above the target, within the slack before late sound is cut.
TEST_F(PumpTest, DriftingClocksSettleWithoutRefillOrOverflow) {
  streams.set_rate_skew("hifi_out", 0.003);
  streams.set_rate_skew("speakers", -0.002);
  streams.set_packet_frames("speakers", {96});
  share(cable_config());
  watch_from = seconds(55);
  std::array<std::uint64_t, 6> primed{};
  bool noted = false;
  ASSERT_TRUE(run(seconds(65), [&](AudioClock now) {
                if (!noted && now >= seconds(5)) {
                  primed = counters();
                  noted = true;
                }
                return AudioClock(milliseconds(2));
              }).ok());
  ASSERT_FALSE(paddings.empty());
  double sum = 0;
  for (uint32_t padding : paddings)
    sum += padding;
  double settled = 1920.0 * (1.0 + (1.0 / 0.998 - 1.0) / 0.01);
  EXPECT_NEAR(sum / static_cast<double>(paddings.size()), settled, 150.0);
  EXPECT_LT(*std::max_element(paddings.begin(), paddings.end()), 1920u + 960u);
  auto after = counters();
  EXPECT_EQ(after[0], primed[0]) << "source dry";
  EXPECT_EQ(after[2], primed[2]) << "output refill";
  EXPECT_EQ(after[3], primed[3]) << "overflow";
  EXPECT_EQ(after[1], primed[1]) << "catch-up";
  EXPECT_EQ(after[4], primed[4]) << "truncated";
}

TEST_F(PumpTest, SteadyClocksHoldTheTarget) {
  streams.set_packet_frames("speakers", {96});
  share(cable_config());
  watch_from = seconds(5);
  ASSERT_TRUE(run(seconds(20)).ok());
  auto [low, high] = std::minmax_element(paddings.begin(), paddings.end());
  EXPECT_GE(*low, 1920u - 150u);
  EXPECT_LE(*high, 1920u + 150u);
}

// The server let the output run dry for 100 ms while the pump kept feeding its ring: those 100 ms
// are late, so the ring is back at its cushion at once instead of carrying them for minutes. The
// output keeps 10 ms more from then on, and gives them back once it ran 10 s without running dry.
TEST_F(PumpTest, AnOutputTheServerLetRunDryKeepsMoreUntilItIsSteadyAgain) {
  streams.set_packet_frames("speakers", {96});
  share(cable_config());
  auto before = counters();
  watch_from = seconds(3);
  bool stalled = false, resumed = false;
  ASSERT_TRUE(run(seconds(22), [&](AudioClock now) {
                if (!stalled && now >= seconds(2)) {
                  stalled = true;
                  streams.stall("speakers", true);
                } else if (stalled && !resumed && now >= seconds(2) + milliseconds(100)) {
                  resumed = true;
                  streams.stall("speakers", false);
                }
                return AudioClock(milliseconds(2));
              }).ok());
  ASSERT_TRUE(resumed);
  EXPECT_EQ(counters()[2], before[2] + 1) << "output refill";
  EXPECT_EQ(counters()[3], before[3]) << "overflow";
  EXPECT_EQ(counters()[4], before[4]) << "truncated";
  auto [low, high] = paddings_between(seconds(3), seconds(12));
  EXPECT_GE(low, 2400u - 150u);
  EXPECT_LE(high, 2400u + 150u);
  std::tie(low, high) = paddings_between(seconds(20), seconds(22));
  EXPECT_GE(low, 1920u - 150u);
  EXPECT_LE(high, 1920u + 150u);
}

// Opening the outputs took the sound system 150 ms while the PC source delivered: that sound is
// older than the run, so the source primes on its newest sound and its ring holds the 40 ms
// target rather than 190 ms for the best part of a minute.
TEST_F(PumpTest, SoundGatheredWhileTheOutputsOpenedIsNotPlayedLate) {
  watched.on_render_opened = [&] { streams.advance(milliseconds(150)); };
  share(cable_config());
  ASSERT_TRUE(run(streams.now() + milliseconds(2500)).ok());
  EXPECT_GT(pc_ring_frames, 0u);
  EXPECT_LE(pc_ring_frames, 1920u + 150u);
}

// What the server keeps queued (10 ms here) is part of the output's 40 ms, so a step in the PC
// sound reaches the speakers after the source's 40 ms and the output ring's 30 ms. The step comes
// before the pump's first restart check.
TEST_F(PumpTest, TheServerQueueIsPartOfTheOutputsCushion) {
  streams.remove_endpoint("hifi_out");
  streams.add_endpoint(
      {.id = "hifi_out",
       .direction = AudioDirection::Input,
       .signal = [](uint64_t frame, uint16_t) { return frame < 9600 ? 0.0f : 0.5f; }});
  streams.set_packet_frames("hifi_out", {96});
  streams.set_packet_frames("speakers", {96});
  share(cable_config());
  ASSERT_TRUE(run(streams.now() + seconds(1)).ok());
  std::vector<float> played = streams.take_played("speakers");
  std::size_t frame = 0;
  while (2 * frame < played.size() && std::fabs(played[2 * frame]) < 0.25f)
    ++frame;
  ASSERT_LT(2 * frame, played.size());
  const double delay = static_cast<double>(frame) - 9600.0;
  EXPECT_NEAR(delay, 1920.0 + 1920.0 - 480.0, 200.0);
}

// A pass 150 ms late makes at most 100 ms. What the stall left behind is late by then: the
// output plays the 4800 frames only until its next request, and the PC source keeps its newest
// 40 ms, instead of both carrying the backlog as latency for a minute.
TEST_F(PumpTest, ALatePassMakesAtMostOneHundredMillisecondsAndLeavesNoBacklog) {
  share(cable_config());
  auto before = counters();
  bool stalled = false;
  watch_from = seconds(2);
  ASSERT_TRUE(run(seconds(4) + milliseconds(100), [&](AudioClock now) {
                if (!stalled && now >= seconds(2)) {
                  stalled = true;
                  return AudioClock(milliseconds(150));
                }
                return AudioClock(milliseconds(2));
              }).ok());
  EXPECT_EQ(counters()[5], before[5] + 1) << "loop late";
  EXPECT_EQ(counters()[4], before[4] + 1) << "truncated";
  EXPECT_EQ(counters()[1], before[1] + 1) << "catch-up";
  // The device asks every 10 ms; from then on the ring is back within its slack.
  auto [low, high] = paddings_between(seconds(2) + milliseconds(170), seconds(4));
  EXPECT_GE(low, 1920u - 480u);
  EXPECT_LE(high, 1920u + 960u);
  EXPECT_LE(pc_ring_frames, 1920u + 150u);
}

TEST_F(PumpTest, AnUnpluggedOutputPlaysOnceItIsBack) {
  control.set_active(AudioDirection::Output, "headphones", false);
  records::MixerConfig config = cable_config();
  config.devices.push_back(records::default_channel());
  config.devices.back().id = "headphones";
  share(config);
  bool plugged = false;
  const AudioClock start = streams.now();
  ASSERT_TRUE(run(start + seconds(10), [&](AudioClock now) {
                if (!plugged && now >= start + seconds(1)) {
                  plugged = true;
                  control.set_active(AudioDirection::Output, "headphones", true);
                }
                return AudioClock(milliseconds(2));
              }).ok());
  EXPECT_GE(streams.now() - start, seconds(3));
  EXPECT_LT(streams.now() - start, milliseconds(3500));
  EXPECT_EQ(outputs()[1].state, "missing");
  ASSERT_TRUE(run(streams.now() + milliseconds(100)).ok());
  EXPECT_EQ(outputs(), (std::vector<OutputStatus>{{"speakers", "playing", outputs()[0].peak},
                                                  {"headphones", "playing", outputs()[1].peak}}));
}

TEST_F(PumpTest, AMutedCableFadesThePcWhileTheVoicePlays) {
  streams.add_endpoint({.id = "pc_feed", .direction = AudioDirection::Input});
  streams.remove_endpoint("hifi_out");
  streams.add_endpoint(
      {.id = "hifi_out", .direction = AudioDirection::Input, .signal = sine(440, 48000, 0.3f)});
  streams.remove_endpoint("voice_out");
  streams.add_endpoint(
      {.id = "voice_out", .direction = AudioDirection::Input, .signal = sine(1000, 48000, 0.3f)});
  records::MixerConfig config = cable_config();
  config.speakers.me = true;
  share(config, "voice_out");
  bool muted = false;
  ASSERT_TRUE(run(seconds(2), [&](AudioClock now) {
                if (now >= seconds(1) && !muted) {
                  muted = true;
                  (void)streams.take_played("speakers");
                }
                return AudioClock(milliseconds(2));
              }).ok());
  std::vector<float> before = streams.take_played("speakers");
  EXPECT_GT(level_at(before, 440), 0.2);
  EXPECT_GT(level_at(before, 1000), 0.2);
  control.set_volume_state(AudioDirection::Output, "hifi", {1.0f, 0.0f, true});
  ASSERT_TRUE(run(seconds(4), [&](AudioClock now) {
                if (now >= seconds(3) && !muted) {
                  muted = true;
                  (void)streams.take_played("speakers");
                }
                if (now < seconds(3)) muted = false;
                return AudioClock(milliseconds(2));
              }).ok());
  std::vector<float> after = streams.take_played("speakers");
  EXPECT_LT(level_at(after, 440), 0.01);
  EXPECT_GT(level_at(after, 1000), 0.2);
}

// A source holding more than its 40 ms and 20 ms of slack (a burst after a stall) is cut back
// to its newest 40 ms at once.
TEST_F(PumpTest, ARingTooFullIsCutBackToTheTarget) {
  struct Case {
    std::size_t held, left;
    std::uint64_t catch_ups;
  };
  for (const Case& c : {Case{30000, 3840, 1}, Case{5762, 3840, 1}, Case{5760, 5760, 0}}) {
    CaptureSource source;
    std::vector<float> held(c.held, 0.1f);
    ASSERT_EQ(source.ring.push(held.data(), held.size()), held.size());
    source.primed = true;
    auto before = pump_counters().catch_up.load();
    pull_frames(source, {});
    EXPECT_EQ(pump_counters().catch_up.load(), before + c.catch_ups) << c.held;
    EXPECT_EQ(source.ring.occupancy(), c.left) << c.held;
  }
}

TEST_F(PumpTest, ASourcePrimesOnItsNewestFortyMilliseconds) {
  CaptureSource source;
  std::vector<float> late(2 * 1000, 0.9f), newest(2 * 1920, 0.1f);
  source.ring.push(late.data(), late.size());
  source.ring.push(newest.data(), newest.size());
  std::vector<float> out(2 * 10);
  pull_frames(source, out);
  EXPECT_TRUE(source.primed);
  EXPECT_FLOAT_EQ(out.front(), 0.1f);
  EXPECT_LE(source.ring.occupancy(), newest.size());
}

TEST_F(PumpTest, ADryRingGivesSilenceAndMustPrimeAgain) {
  CaptureSource source;
  std::vector<float> held(3840, 0.5f);
  source.ring.push(held.data(), held.size());
  auto before = pump_counters().source_dry.load();
  std::vector<float> out(4000);
  pull_frames(source, out);
  EXPECT_EQ(pump_counters().source_dry.load(), before + 1);
  EXPECT_FALSE(source.primed);
  EXPECT_EQ(out.back(), 0.0f);
  source.ring.push(held.data(), 3000);
  out.assign(20, 1.0f);
  pull_frames(source, out);
  EXPECT_EQ(out, std::vector<float>(20, 0.0f));
}

TEST_F(PumpTest, RatioOneGivesTheInputBack) {
  DriftResampler resampler;
  std::vector<float> produced;
  // In passes of 7 frames, as the pump hands them over.
  for (int first = 0; first < 49; first += 7) {
    std::span<float> room = resampler.room(7);
    ASSERT_EQ(room.size(), 14u);
    for (int i = 0; i < 7; ++i) {
      room[2 * i] = static_cast<float>(first + i);
      room[2 * i + 1] = static_cast<float>(-(first + i));
    }
    resampler.appended(7);
    std::array<float, 32> out{};
    const std::size_t made = resampler.make(1.0, out);
    for (std::size_t i = 0; i < made; ++i)
      produced.push_back(out[2 * i]);
  }
  ASSERT_GE(produced.size(), 40u);
  for (std::size_t i = 0; i < produced.size(); ++i)
    EXPECT_EQ(produced[i], static_cast<float>(i));
}

TEST_F(PumpTest, ASourceThatRefuses48kIsConverted) {
  streams.add_endpoint({.id = "mic44",
                        .direction = AudioDirection::Input,
                        .format = {platform::SampleFormat::I16, 44100, 1},
                        .signal = sine(1000, 44100, 0.5f)});
  watched.refuse_48k.insert("mic44");
  auto source = open_capture_source(watched, std::string("mic44"), false);
  ASSERT_TRUE(source.ok()) << source.error().text();
  EXPECT_EQ((*source)->kind, CaptureSource::Kind::int16_samples);
  std::vector<float> all, out(192);
  for (int pass = 0; pass < 1000; ++pass) {
    streams.advance(milliseconds(2));
    ASSERT_TRUE(capture_into_ring(**source).ok());
    pull_frames(**source, out);
    all.insert(all.end(), out.begin(), out.end());
  }
  // Rising zero crossings of the left side after the first 100 ms.
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t i = 4800; i + 1 < all.size() / 2; ++i) {
    if (all[2 * i] < 0 && all[2 * (i + 1)] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  ASSERT_GT(crossings, 100u);
  double frequency =
      static_cast<double>(crossings - 1) * 48000.0 / static_cast<double>(last - first);
  EXPECT_NEAR(frequency, 1000.0, 1.0);
  EXPECT_EQ(all[2 * 6000], all[2 * 6000 + 1]);
}

TEST_F(PumpTest, StatisticsLinesHaveTheirFormatAndTheLogStartsOver) {
  std::filesystem::path data = folder / "logs";
  std::filesystem::create_directories(data);
  std::ofstream(data / "mixer.log") << std::string(70000, 'x');
  std::array<std::uint64_t, 6> last{};
  pump_counters().overflow.fetch_add(1);
  log_pump_statistics(data, "pc ring 1920 frames, outputs 1920/1901", last);
  log_pump_statistics(data, "pc ring 1920 frames, outputs 1920/1901", last);
  std::ifstream in(data / "mixer.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex(R"(\d+ source dry \d+ catch-up \d+ \| output refill \d+ )"
                                          R"(overflow [1-9]\d* truncated \d+ \| loop late \d+ \| )"
                                          R"(pc ring 1920 frames, outputs 1920/1901)")))
      << lines[0];
}

}  // namespace
}  // namespace quenda::app::mixer
