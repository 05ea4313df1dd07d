// Sound streams: the simulation's rules, then a real PulseAudio daemon of our own.

#include "platform/audio_streams.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/fake/audio_streams.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::platform {
namespace {

using namespace std::chrono_literals;
using fake::FakeAudioEndpoint;
using fake::FakeAudioStreams;

// Tests capture and render streams twice over: on FakeAudioStreams, where a test moves time itself
// with advance() and can expect exact counts, and on a PulseAudio daemon, where results come
// through callbacks and are awaited with wait_until. The daemon is shared by the fixture's tests
// and found through PULSE_SERVER. Variables that callbacks write are declared before the stream
// that uses them, so they outlive it, and in the daemon tests they are atomic or guarded by a
// mutex.
float ramp(uint64_t frame, uint16_t channel) {
  // Values differ by frame and by channel, so a shifted or swapped sample shows: frame 7 gives
  // 0.035 on channel 0 and 0.285 on channel 1. The largest stereo value is 0.745, inside full
  // scale.
  return static_cast<float>((frame % 100) / 200.0 + channel * 0.25);
}

TEST(FakeAudioStreamsTest, CaptureDeliversTheSignalInPacketsAndHoles) {
  FakeAudioStreams streams;
  // 160 frames at 16000 Hz make a packet every 10 ms. With hole_every 3 the third packet,
  // packets[2], has its frame count but null data.
  streams.add_endpoint({.id = "mic",
                        .format = {SampleFormat::I16, 16000, 2},
                        .packet_frames = {160},
                        .signal = ramp,
                        .hole_every = 3});
  streams.set_default(AudioDirection::Input, "mic");
  std::vector<AudioPacket> packets;
  std::vector<float> first;
  auto stream = streams.open_capture({.on_packet = [&](const AudioPacket& packet) {
    packets.push_back(packet);
    // Only the first packet with data is decoded, and within the callback; the packets kept in the
    // vector are later checked just for null data, frame count and time.
    if (first.empty() && packet.data != nullptr) {
      first.resize(packet.frames * 2);
      fake::decode_samples(SampleFormat::I16, packet.data, first.size(), first.data());
    }
  }});
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  EXPECT_EQ((*stream)->format(), (AudioFormat{SampleFormat::I16, 16000, 2}));
  EXPECT_EQ((*stream)->device(), "mic");
  streams.advance(95ms);  // packets at 0, 10, ..., 90 ms
  ASSERT_EQ(packets.size(), 10u);
  EXPECT_EQ(packets[2].data, nullptr);
  EXPECT_EQ(packets[2].frames, 160u);
  EXPECT_EQ(packets[1].time - packets[0].time, 10ms);
  // Samples are interleaved, so frame 7 sits at indexes 14 and 15. The tolerance leaves room for
  // rounding to 16 bits, where one step is about 0.00003.
  EXPECT_NEAR(first[2 * 7], ramp(7, 0), 1e-4);
  EXPECT_NEAR(first[2 * 7 + 1], ramp(7, 1), 1e-4);
}

TEST(FakeAudioStreamsTest, RenderPlaysWhatIsFilledAtTheSkewedRate) {
  FakeAudioStreams streams;
  // A skew of 0.01 makes the endpoint take 48000 * 1.01 = 48480 frames in one simulated second.
  // The tolerance of 480 frames below is 10 ms at 48 kHz.
  streams.add_endpoint({.id = "cable",
                        .direction = AudioDirection::Output,
                        .format = {SampleFormat::F32, 48000, 2},
                        .rate_skew = 0.01});
  uint64_t filled = 0;
  auto stream =
      streams.open_render({.device = "cable",
                           .format = {SampleFormat::I16, 48000, 1},
                           .on_fill = [&](void* data, uint32_t frames, AudioClock) {
                             std::vector<float> half(frames, 0.5f);
                             fake::encode_samples(SampleFormat::I16, half.data(), frames, data);
                             filled += frames;
                           }});
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  streams.advance(1s);
  EXPECT_NEAR(static_cast<double>(filled), 48480.0, 480.0);
  std::vector<float> played = streams.take_played("cable");
  // One value for each frame of the mono stream, although the endpoint itself is stereo.
  ASSERT_EQ(played.size(), filled);
  EXPECT_FLOAT_EQ(played.back(), 0.5f);
  // Taking the played samples also removes them, so a second call has nothing to give.
  EXPECT_TRUE(streams.take_played("cable").empty());
}

TEST(FakeAudioStreamsTest, WrittenRenderQueuesUpToItsBufferAndRunsDryAsSilence) {
  FakeAudioStreams streams;
  streams.add_endpoint({.id = "speakers", .direction = AudioDirection::Output});
  streams.set_default(AudioDirection::Output, "speakers");
  // Without on_fill the stream is fed through write(), and target_frames bounds what it queues:
  // 960 frames, 20 ms at 48 kHz.
  auto stream =
      streams.open_render({.format = {SampleFormat::F32, 48000, 1}, .target_frames = 960});
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  std::vector<float> ones(2000, 1.0f);
  auto taken = (*stream)->write(ones.data(), 2000);
  ASSERT_TRUE(taken.ok());
  // A write takes what fits and returns that count; the other 1040 of the 2000 frames are not
  // queued.
  EXPECT_EQ(*taken, 960u);
  EXPECT_EQ((*stream)->queued_frames(), 960u);
  streams.advance(25ms);  // three 480-frame reads: two full, one dry
  EXPECT_EQ((*stream)->queued_frames(), 0u);
  std::vector<float> played = streams.take_played("speakers");
  // Three reads of 480 frames give 1440. Index 959 is the last written frame and index 960 the
  // first one of silence.
  ASSERT_EQ(played.size(), 1440u);
  EXPECT_EQ(played[959], 1.0f);
  EXPECT_EQ(played[960], 0.0f);
}

TEST(FakeAudioStreamsTest, RemovalFailsStreamsAndStallsStopCallbacks) {
  FakeAudioStreams streams;
  streams.add_endpoint({.id = "mic"});
  streams.add_endpoint({.id = "cable",
                        .direction = AudioDirection::Output,
                        .format = {SampleFormat::I16, 48000, 2}});
  int packets = 0;
  std::vector<std::string> errors;
  auto capture =
      streams.open_capture({.source = CaptureSource::Device,
                            .device = "mic",
                            .on_packet = [&](const AudioPacket&) { ++packets; },
                            .on_error = [&](const std::string& e) { errors.push_back(e); }});
  ASSERT_TRUE(capture.ok());
  streams.stall("mic", true);
  streams.advance(100ms);
  EXPECT_EQ(packets, 0);
  streams.stall("mic", false);
  streams.advance(15ms);
  // Two packets and no more: those missed during the stalled 100 ms are not delivered afterwards.
  EXPECT_EQ(packets, 2);
  streams.remove_endpoint("mic");
  streams.advance(100ms);
  EXPECT_EQ(packets, 2);
  // Removal reports one error to the open stream and ends its packets; opening the same name again
  // fails at once with a different text.
  EXPECT_EQ(errors, std::vector<std::string>{"Entity killed"});
  auto again = streams.open_capture({.source = CaptureSource::Device, .device = "mic"});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "No such entity");
  // An output can be captured under its id with ".monitor" added. Asking for F32 replaces only the
  // sample type of the I16 endpoint; rate and channels stay its own.
  auto monitor = streams.open_capture(
      {.source = CaptureSource::Device, .device = "cable.monitor", .sample = SampleFormat::F32});
  ASSERT_TRUE(monitor.ok());
  EXPECT_EQ((*monitor)->format(), (AudioFormat{SampleFormat::F32, 48000, 2}));
}

// A real daemon with two null sinks: "cable" and "speakers" (the default).
class PulseStreamsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // "speakers" comes first and the tests below count on it being the default sink. PULSE_SERVER
    // has to be set before a test connects, since connect_audio_streams is passed only a client
    // name.
    server_ = new testing::TestSoundServer({{"speakers", "Speakers"}, {"cable", "Cable"}});
    setenv("PULSE_SERVER", server_->server().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static testing::TestSoundServer* server_;
};
testing::TestSoundServer* PulseStreamsTest::server_ = nullptr;

TEST_F(PulseStreamsTest, EndpointFormatsAreTheDevicesOwn) {
  auto streams = connect_audio_streams("Quenda test");
  ASSERT_TRUE(streams.ok()) << streams.error().text();
  auto sink = (*streams)->endpoint_format(AudioDirection::Output, "cable");
  ASSERT_TRUE(sink.ok()) << sink.error().text();
  // The sink is loaded with a rate but no sample type or channel count, so I16 and stereo are the
  // daemon's choice.
  EXPECT_EQ(*sink, (AudioFormat{SampleFormat::I16, 48000, 2}));
  // An empty name asks for the default input. This daemon is given no microphone, so the answer
  // comes from a sink's monitor.
  auto monitor = (*streams)->endpoint_format(AudioDirection::Input, "");
  ASSERT_TRUE(monitor.ok());
  EXPECT_EQ(monitor->rate, 48000u);
  auto missing = (*streams)->endpoint_format(AudioDirection::Output, "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such entity");
}

TEST_F(PulseStreamsTest, FilledToneArrivesOnTheMonitorCapture) {
  auto streams = connect_audio_streams("Quenda test");
  ASSERT_TRUE(streams.ok()) << streams.error().text();
  // Counts frames across callbacks, so the sine goes on where the last fill ended instead of
  // starting again with each buffer.
  std::atomic<uint64_t> phase = 0;
  auto render = (*streams)->open_render(
      {.device = "cable",
       .format = {SampleFormat::F32, 48000, 1},
       .on_fill = [&](void* data, uint32_t frames, AudioClock) {
         auto* out = static_cast<float*>(data);
         for (uint32_t at = 0; at < frames; ++at)
           out[at] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * phase++ / 48000.0));
       }});
  ASSERT_TRUE(render.ok()) << render.error().text();
  EXPECT_EQ((*render)->device(), "cable");
  std::mutex mutex;
  float peak = 0.0f;
  uint64_t frames = 0;
  auto capture = (*streams)->open_capture({.source = CaptureSource::Device,
                                           .device = "cable.monitor",
                                           .format = AudioFormat{SampleFormat::F32, 48000, 1},
                                           .on_packet = [&](const AudioPacket& packet) {
                                             std::lock_guard lock(mutex);
                                             frames += packet.frames;
                                             // A hole still counts towards `frames` but has no
                                             // samples to read, so this return must come before
                                             // the loop.
                                             if (packet.data == nullptr) return;
                                             const auto* in =
                                                 static_cast<const float*>(packet.data);
                                             for (uint32_t at = 0; at < packet.frames; ++at)
                                               peak = std::max(peak, std::fabs(in[at]));
                                           }});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  EXPECT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(mutex);
    // 24000 frames are half a second at 48 kHz. Together with the upper bound below, the peak is
    // held between 0.45 and 0.55 around the 0.5 that was rendered.
    return frames >= 24000 && peak > 0.45f;
  }));
  // Declared last, so it is released before the capture is destroyed and a callback waiting for
  // the mutex can finish.
  std::lock_guard lock(mutex);
  EXPECT_LT(peak, 0.55f);
}

TEST_F(PulseStreamsTest, CallbacksRunInRealTimeOnceTheConnectionServesSo) {
  auto streams = connect_audio_streams("Quenda test");
  ASSERT_TRUE(streams.ok()) << streams.error().text();
  // -1 stands for no packet yet; the first wait below ends once a callback has stored a real
  // policy.
  std::atomic<int> policy = -1;
  auto capture = (*streams)->open_capture({.source = CaptureSource::Device,
                                           .device = "cable.monitor",
                                           .on_packet = [&](const AudioPacket&) {
                                             sched_param ignored{};
                                             int now = -1;
                                             // Asked inside the callback, so the answer is for the
                                             // thread that runs callbacks and not for the test's
                                             // own.
                                             pthread_getschedparam(pthread_self(), &now, &ignored);
                                             policy.store(now);
                                           }});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  ASSERT_TRUE(testing::wait_until([&] { return policy.load() != -1; }));
  EXPECT_EQ(policy.load(), SCHED_OTHER);
  // The test server runs as root, which may take real-time scheduling.
  ASSERT_TRUE((*streams)->serve_in_real_time());
  // The stored policy changes only when another packet arrives, so the switch has to be waited
  // for.
  EXPECT_TRUE(testing::wait_until([&] { return policy.load() == SCHED_FIFO; }));
  sched_param caller{};
  int own = -1;
  pthread_getschedparam(pthread_self(), &own, &caller);
  // The calling thread must keep its ordinary scheduling; only the one serving callbacks is
  // raised.
  EXPECT_EQ(own, SCHED_OTHER);
}

TEST_F(PulseStreamsTest, WrittenFramesQueueAndPlayOut) {
  auto streams = connect_audio_streams("Quenda test");
  ASSERT_TRUE(streams.ok());
  // 9600 frames are 200 ms at 48 kHz.
  auto render =
      (*streams)->open_render({.format = {SampleFormat::F32, 48000, 2}, .target_frames = 9600});
  ASSERT_TRUE(render.ok()) << render.error().text();
  EXPECT_EQ((*render)->device(), "speakers");
  // The device's own latency is part of the target.
  EXPECT_GE((*render)->buffer_frames(), 4800u);
  EXPECT_LE((*render)->buffer_frames(), 9600u);
  // write() counts frames, so 4800 stereo frames need 9600 floats. The buffer was just found to
  // hold at least 4800, so the whole write is expected to be taken.
  std::vector<float> silence(2 * 4800, 0.0f);
  auto taken = (*render)->write(silence.data(), 4800);
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_EQ(*taken, 4800u);
  // Half of the written frames is enough here, because the device may already have drawn some
  // between the write and this question.
  EXPECT_GT((*render)->queued_frames(), 2400u);
  EXPECT_TRUE(testing::wait_until([&] { return (*render)->queued_frames() == 0; }));
}

TEST_F(PulseStreamsTest, UnloadedSinkFailsItsStreamWithTheServersText) {
  auto streams = connect_audio_streams("Quenda test");
  ASSERT_TRUE(streams.ok());
  // The test loads a sink of its own to unload, since "speakers" and "cable" must stay for the
  // other tests.
  ASSERT_EQ(
      server_->run({"pactl", "load-module", "module-null-sink", "sink_name=doomed", "rate=48000"}),
      0);
  std::mutex mutex;
  std::vector<std::string> errors;
  // Both streams get this handler and add to the same list, hence the lock.
  auto on_error = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    errors.push_back(text);
  };
  // The fill clears frames * 4 bytes: two channels of two bytes each.
  auto render = (*streams)->open_render(
      {.device = "doomed",
       .format = {SampleFormat::I16, 48000, 2},
       .on_fill = [](void* data, uint32_t frames, AudioClock) { std::memset(data, 0, frames * 4); },
       .on_error = on_error});
  ASSERT_TRUE(render.ok()) << render.error().text();
  auto capture = (*streams)->open_capture(
      {.source = CaptureSource::Device, .device = "doomed.monitor", .on_error = on_error});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  // The first column of the short list is the module's index. Unloading by index removes this one
  // sink, whereas the module's name would also match "speakers" and "cable".
  ASSERT_EQ(server_->run({"sh", "-c",
                          "pactl unload-module $(pactl list short modules | grep sink_name=doomed "
                          "| cut -f1)"}),
            0);
  EXPECT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(mutex);
    // One error is expected from each stream: the monitor source goes away with its sink, so the
    // capture fails as well as the render.
    return errors.size() == 2;
  }));
  // Holds the mutex for the comparison and, declared last, lets go of it before the streams are
  // destroyed.
  std::lock_guard lock(mutex);
  EXPECT_EQ(errors, (std::vector<std::string>{"Entity killed", "Entity killed"}));
}

TEST_F(PulseStreamsTest, DefaultOutputMonitorInFloatKeepsTheDevicesRateAndChannels) {
  auto streams = connect_audio_streams("Quenda test");
  ASSERT_TRUE(streams.ok());
  std::atomic<uint32_t> packets = 0;
  // No device is named: the source picks the monitor of the default sink, "speakers". Only the
  // sample type is requested, so the rate of 48000 and the two channels must come from the device.
  auto capture = (*streams)->open_capture(
      {.source = CaptureSource::DefaultOutputMonitor,
       .sample = SampleFormat::F32,
       .on_packet = [&](const AudioPacket& packet) { packets += packet.frames > 0 ? 1 : 0; }});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  EXPECT_EQ((*capture)->device(), "speakers.monitor");
  EXPECT_EQ((*capture)->format(), (AudioFormat{SampleFormat::F32, 48000, 2}));
  EXPECT_TRUE(testing::wait_until([&] { return packets >= 10; }));
}

TEST_F(PulseStreamsTest, UnknownDeviceFailsTheOpen) {
  auto streams = connect_audio_streams("Quenda test");
  ASSERT_TRUE(streams.ok());
  // An unknown name is reported by the open itself, with the same text that endpoint_format gives,
  // so no error callback is needed to learn of it.
  auto capture = (*streams)->open_capture({.source = CaptureSource::Device, .device = "nothing"});
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error().text(), "No such entity");
}

}  // namespace
}  // namespace quenda::platform
