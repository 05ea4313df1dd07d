// Sound streams over libpulse's threaded main loop (PulseAudio, or PipeWire's pulse server).
// Every callback runs on the loop's thread "Quenda audio".

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_streams.hpp"

namespace quenda::platform {
namespace {

using std::chrono::milliseconds;

// A server that does not answer within this time counts as gone.
constexpr milliseconds kAnswerLimit{2000};
// The wait for a new stream to become ready in wait_ready(); connecting and info queries use
// kAnswerLimit instead.
constexpr milliseconds kOpenLimit{5000};
// A modest real-time priority: above normal threads, below the sound server's own.
constexpr int kAudioThreadPriority = 10;

// The library hands out null for names it does not have, and building a std::string from null is
// undefined.
std::string text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// Folds byte order and 24-bit packing away: S24LE (three bytes) and S24_32LE (four bytes) both
// become I24. The result tells a caller the kind of sample, not the exact memory layout on the
// server's side.
SampleFormat sample_format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I24;
    default:
      return SampleFormat::Unknown;
  }
}

// Not the inverse of sample_format_of(). I24 no longer says whether a sample takes three or four
// bytes, so it has no answer here, and neither has U16. PA_SAMPLE_INVALID makes
// PulseStream::create() refuse the format before a stream exists.
pa_sample_format_t pulse_format_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::Unknown:
    case SampleFormat::I24:
    case SampleFormat::U16:
      return PA_SAMPLE_INVALID;
  }
  // Reached only by a value outside the enumerators, since the switch lists its cases without a
  // default.
  return PA_SAMPLE_INVALID;
}

AudioFormat format_of(const pa_sample_spec& spec) {
  return {sample_format_of(spec.format), spec.rate, static_cast<uint16_t>(spec.channels)};
}

// False when the system refuses, as it does for a process without the right to real-time
// scheduling; the thread then keeps its former policy.
bool make_real_time(pthread_t thread) {
  sched_param priority{};
  priority.sched_priority = kAudioThreadPriority;
  return pthread_setschedparam(thread, SCHED_FIFO, &priority) == 0;
}

// All times given to callbacks come from this one clock, so they can be compared with each other
// and with now().
AudioClock steady_now() {
  return std::chrono::duration_cast<AudioClock>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// The loop and its connection, shared by the connection object and every stream.
class PulseCore {
 public:
  PulseCore() = default;
  PulseCore(const PulseCore&) = delete;
  PulseCore& operator=(const PulseCore&) = delete;

  // Copes with a connect() that stopped at any step, since loop and context are checked
  // separately. It must not run on the loop's thread, which can neither take the lock this way nor
  // stop itself; so the last holder of the core may not let go of it inside a callback.
  ~PulseCore() {
    if (loop_ == nullptr) return;
    if (context_ != nullptr) {
      pa_threaded_mainloop_lock(loop_);
      // Taken off first, so that the disconnect does not report a state change into an object that
      // is being destroyed.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      pa_threaded_mainloop_unlock(loop_);
    }
    // Done with the lock released: stopping joins the loop's thread, which may need the lock to
    // finish its current round.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // Called once, before the core is shared. The context and its callback are set up while no loop
  // thread runs, so they need no lock; from the start of the loop on, everything touching the
  // context does. On failure the destructor clears up what was made.
  Result<void> connect(const std::string& client_name) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return Error("Could not start the sound system's event loop");
    pa_threaded_mainloop_set_name(loop_, "Quenda audio");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name.c_str());
    if (context_ == nullptr) return Error("Could not create a sound system connection");
    pa_context_set_state_callback(context_, &PulseCore::on_state, this);
    if (pa_threaded_mainloop_start(loop_) < 0)
      return Error("Could not start the sound system's event loop");
    Lock lock(*this);
    // Never start a sound server of our own: the user's one or none.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error();
    // Ends on success and on failure alike, so a refused connection is reported at once instead of
    // after the full limit. A false result means the context was still on its way when time ran
    // out.
    bool done = wait_until(
        [&] { return !PA_CONTEXT_IS_GOOD(state()) || state() == PA_CONTEXT_READY; }, kAnswerLimit);
    if (!done) return Error("The sound system did not answer");
    if (state() != PA_CONTEXT_READY) return error();
    return {};
  }

  // Holds the loop's lock, except on the loop's own thread (which holds it already).
  class Lock {
   public:
    // On the loop's thread loop_ stays null, and the destructor then unlocks nothing. This lets
    // the same method be called from a callback and from outside. The lock is recursive, so a
    // nested Lock on one thread is fine as long as nothing waits on the loop inside it.
    explicit Lock(PulseCore& core)
        : loop_(pa_threaded_mainloop_in_thread(core.loop_) ? nullptr : core.loop_) {
      if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() {
      if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  // Wakes the threads sleeping in wait_until(), which then test their own conditions again. The 0
  // means that the loop does not pause until a waiter has reacted.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // The loop's thread, as the first callback of the connection saw it.
  bool raise_loop_thread() {
    // loop_thread_ is empty until a state callback has run on the loop's thread; until then the
    // answer is false.
    Lock lock(*this);
    return loop_thread_ && make_real_time(*loop_thread_);
  }

  // The server's text for the last failure.
  Error error() const { return Error(pa_strerror(pa_context_errno(context_))); }

  // With the lock held: waits on the loop until `done` or the limit passes; false on time-out.
  bool wait_until(const std::function<bool()>& done, milliseconds limit) {
    // Lives on this stack frame, which is sound because the time event pointing to it is freed
    // before the return.
    struct Timer {
      PulseCore* core;
      bool expired = false;
    } timer{this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval deadline{};
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
    auto on_time = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
      auto& fired = *static_cast<Timer*>(data);
      fired.expired = true;
      fired.core->signal();
    };
    pa_time_event* event = api->time_new(api, &deadline, on_time, &timer);
    // A loop, because any signal() ends the wait: one meant for another waiter, or a state change
    // that does not settle this condition. The timer signals too, otherwise a silent server would
    // leave the thread asleep for good.
    while (!done() && !timer.expired)
      pa_threaded_mainloop_wait(loop_);
    api->time_free(event);
    // Asked afresh rather than derived from the timer, so a condition met just as the time ran out
    // still counts as met.
    return done();
  }

  // With the lock held: waits for an operation that the callbacks complete.
  bool finish(pa_operation* operation) {
    if (operation == nullptr) return false;
    bool done = wait_until(
        [&] {
          // A lost connection ends the wait as well, since no answer can come any more.
          return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
                 !PA_CONTEXT_IS_GOOD(state());
        },
        kAnswerLimit);
    bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // After a time-out the answer may still arrive, while its callback's target, such as the
    // EndpointFacts in endpoint_facts(), is gone with the caller's stack. Cancelling keeps the
    // callback from being run.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ok;
  }

 private:
  pa_context_state_t state() const { return pa_context_get_state(context_); }
  // Wakes connect() and finish(), both of which watch the context's state.
  static void on_state(pa_context*, void* self) {
    auto& core = *static_cast<PulseCore*>(self);
    // The connect's first report comes on the caller's thread.
    if (!core.loop_thread_ && pa_threaded_mainloop_in_thread(core.loop_))
      core.loop_thread_ = pthread_self();
    core.signal();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Written on the loop's thread and read by others, both under the loop's lock.
  std::optional<pthread_t> loop_thread_;
};

// One answer of an info query, read on the loop's thread.
struct EndpointFacts {
  PulseCore* core = nullptr;
  bool found = false;
  AudioFormat format{};
  std::string name{};
  std::string monitor{};  // a sink's monitor source
};

// Called once for a matching device and once more to end the list, with a null info and a nonzero
// end_of_list; an unknown name brings just the final call, so found stays false. The strings are
// copied, as the info belongs to the library and lasts only for the call.
template <class Info>
void on_info(pa_context*, const Info* info, int end_of_list, void* data) {
  auto& facts = *static_cast<EndpointFacts*>(data);
  if (end_of_list == 0 && info != nullptr) {
    facts.found = true;
    facts.format = format_of(info->sample_spec);
    facts.name = text_or_empty(info->name);
    // Decided at compile time, because pa_source_info has no such member and the line would not
    // compile for it.
    if constexpr (std::is_same_v<Info, pa_sink_info>)
      facts.monitor = text_or_empty(info->monitor_source_name);
  }
  facts.core->signal();
}

// With the lock held: a sink or source by name; an empty name is the server's default.
Result<EndpointFacts> endpoint_facts(PulseCore& core, AudioDirection direction,
                                     const std::string& id) {
  // The callback writes here through a pointer, so finish() must have completed or cancelled the
  // operation before this function returns.
  EndpointFacts facts{&core};
  // "@DEFAULT_SINK@" and "@DEFAULT_SOURCE@" are the server's own names for its defaults.
  std::string name = !id.empty()                           ? id
                     : direction == AudioDirection::Output ? "@DEFAULT_SINK@"
                                                           : "@DEFAULT_SOURCE@";
  pa_operation* operation =
      direction == AudioDirection::Output
          ? pa_context_get_sink_info_by_name(core.context(), name.c_str(), &on_info<pa_sink_info>,
                                             &facts)
          : pa_context_get_source_info_by_name(core.context(), name.c_str(),
                                               &on_info<pa_source_info>, &facts);
  // Two separate failures: the query did not complete, or it completed without a device of that
  // name.
  if (!core.finish(operation) || !facts.found) return core.error();
  return facts;
}

using ErrorCallback = std::function<void(const std::string&)>;

// What capture and render streams share: the pa_stream, its state and its closing.
class PulseStream {
 public:
  PulseStream(std::shared_ptr<PulseCore> core, AudioFormat format, ErrorCallback on_error)
      : core_(std::move(core)), format_(format), on_error_(std::move(on_error)) {}
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  ~PulseStream() { close(); }

  // Disconnects under the loop's lock: no callback runs after it. The owners call it first in
  // their destructors, before the callbacks' targets go.
  void close() {
    // Makes a second call harmless: the owner closes explicitly, then this class's destructor
    // closes again. It also covers a create() that failed before there was a stream.
    if (stream_ == nullptr) return;
    PulseCore::Lock lock(*core_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    // Sound still queued is not played out first. The local reference is given up separately on
    // the next line.
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // With the lock held: creates the stream.
  Result<void> create(const std::string& name) {
    pa_sample_spec spec{pulse_format_of(format_.sample), format_.rate,
                        static_cast<uint8_t>(format_.channels)};
    if (spec.format == PA_SAMPLE_INVALID)
      return Error("Unsupported sample format " + std::string(sample_format_name(format_.sample)));
    if (!pa_sample_spec_valid(&spec)) return Error("Invalid sample format");
    pa_channel_map map;
    // The extending form also finds a layout for channel counts without a standard one, by filling
    // up with auxiliary channels. With no map given, pa_stream_new would refuse such counts.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(core_->context(), name.c_str(), &spec, &map);
    if (stream_ == nullptr) return core_->error();
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    return {};
  }

  // With the lock held: waits until the connected stream runs or fails.
  Result<void> wait_ready() {
    bool done = core_->wait_until(
        [&] {
          auto state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kOpenLimit);
    if (!done) return Error("The sound system did not open the stream");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return core_->error();
    device_ = text_or_empty(pa_stream_get_device_name(stream_));
    // From here on on_state() passes a failure to on_error_. The lock is held from the state check
    // above to this line, so a failure cannot slip in between unreported.
    ready_ = true;
    return {};
  }

  // ADJUST_LATENCY lets the server set the device's own latency to suit the buffer sizes asked
  // for, rather than just sizing the stream's buffer.
  static pa_stream_flags_t flags() {
    // A stream whose device goes away fails instead of moving to another device.
    return static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  }

  // Rounds down: with 8-byte frames, 3844 bytes are 480 frames and the odd 4 bytes are left out.
  uint32_t frames_of(size_t bytes) const {
    return static_cast<uint32_t>(bytes / format_.frame_bytes());
  }
  uint32_t bytes_of(uint32_t frames) const { return frames * format_.frame_bytes(); }

  // Shared ownership keeps the loop and context alive for a stream that outlives the PulseStreams
  // object that opened it.
  std::shared_ptr<PulseCore> core_;
  pa_stream* stream_ = nullptr;
  AudioFormat format_;
  std::string device_;

 private:
  static void on_state(pa_stream* stream, void* self) {
    auto& owner = *static_cast<PulseStream*>(self);
    // Comes before the checks below, since wait_ready() has to wake for success and for failures
    // while opening too.
    owner.core_->signal();
    // Failures while opening are the open's answer; later ones go to the owner, once.
    if (pa_stream_get_state(stream) != PA_STREAM_FAILED || !owner.ready_ || owner.failed_) return;
    owner.failed_ = true;
    // Runs on the loop's thread with its lock held, so the handler must not wait for the server
    // there.
    if (owner.on_error_) owner.on_error_(pa_strerror(pa_context_errno(owner.core_->context())));
  }

  ErrorCallback on_error_;
  bool ready_ = false;
  bool failed_ = false;
};

class PulseCaptureStream final : public CaptureStream {
 public:
  // Moves the callbacks out of the options and leaves the rest, which open() reads afterwards from
  // the same object.
  PulseCaptureStream(std::shared_ptr<PulseCore> core, AudioFormat format, CaptureOptions& options)
      : stream_(std::move(core), format, std::move(options.on_error)),
        on_packet_(std::move(options.on_packet)) {}
  // on_packet_ is declared after stream_ and would be destroyed before it; closing here stops
  // deliveries while it still exists.
  ~PulseCaptureStream() override { stream_.close(); }

  Result<void> open(const std::string& device, const CaptureOptions& options) {
    if (auto made = stream_.create(options.name); !made) return made;
    // Set before connecting so that the first fragment is not missed. Packets may therefore reach
    // on_packet before open_capture() has returned to its caller.
    pa_stream_set_read_callback(stream_.stream_, &PulseCaptureStream::on_read, this);
    // By default a delivery is about 10 ms: at 48000 Hz, 480 frames.
    uint32_t fragment =
        options.fragment_frames != 0 ? options.fragment_frames : stream_.format_.rate / 100;
    pa_buffer_attr attributes;
    attributes.maxlength = options.buffer_frames != 0 ? stream_.bytes_of(options.buffer_frames)
                                                      : static_cast<uint32_t>(-1);
    // These three concern playback; the value -1 leaves a field to the server.
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = stream_.bytes_of(fragment);
    // Timing updates let each delivery say when its sound was captured.
    const auto flags =
        static_cast<pa_stream_flags_t>(PulseStream::flags() | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_.stream_, device.c_str(), &attributes, flags) < 0)
      return stream_.core_->error();
    return stream_.wait_ready();
  }

  AudioFormat format() const override { return stream_.format_; }
  std::string device() const override { return stream_.device_; }

 private:
  // Takes everything waiting, fragment by fragment. The packet's data pointer is valid until the
  // drop, so a receiver that needs the sound later must copy it. For a hole the receiver gets a
  // null pointer with the number of frames missing.
  static void on_read(pa_stream* stream, size_t, void* self) {
    auto& owner = *static_cast<PulseCaptureStream*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      // A hole (data nullptr) is dropped like data.
      if (owner.on_packet_)
        owner.on_packet_(
            {data, owner.stream_.frames_of(bytes), steady_now(), owner.captured(stream)});
      pa_stream_drop(stream);
    }
  }

  // When the first frame of the peeked data was captured, from the server's last timing report:
  // its position then, less what the client read since, dated by the report. The report's age
  // is measured on the system clock it is stamped with.
  std::optional<AudioClock> captured(pa_stream* stream) const {
    // Absent until the first timing report has arrived; those packets go out without a capture
    // time. The same holds when the library marks one of the indexes as unreliable.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr || timing->write_index_corrupt || timing->read_index_corrupt)
      return std::nullopt;
    const double bytes_per_second = static_cast<double>(stream_.format_.rate) *
                                    static_cast<double>(stream_.format_.frame_bytes());
    // Sound between the two positions, in seconds. At 192000 bytes a second, 1920 unread bytes
    // give 0.01. It is negative once the client has read past the position last reported, which
    // correctly moves the capture time later.
    const double waiting =
        static_cast<double>(timing->write_index - timing->read_index) / bytes_per_second;
    const auto age = std::chrono::microseconds(pa_timeval_age(&timing->timestamp));
    // With a report 3 ms old, a source latency of 5 ms and 10 ms unread, the frame was captured 18
    // ms ago. Subtracting an age from the steady clock carries the result over from the system
    // clock.
    return steady_now() - std::chrono::duration_cast<AudioClock>(
                              age + std::chrono::microseconds(timing->source_usec) +
                              std::chrono::duration<double>(waiting));
  }

  PulseStream stream_;
  std::function<void(const AudioPacket&)> on_packet_;
};

class PulseRenderStream final : public RenderStream {
 public:
  PulseRenderStream(std::shared_ptr<PulseCore> core, RenderOptions& options)
      : stream_(std::move(core), options.format, std::move(options.on_error)),
        on_fill_(std::move(options.on_fill)),
        on_underflow_(std::move(options.on_underflow)) {}
  ~PulseRenderStream() override { stream_.close(); }

  Result<void> open(const std::string& device, const RenderOptions& options) {
    if (auto made = stream_.create(options.name); !made) return made;
    const uint32_t ten_ms = std::max<uint32_t>(1, stream_.format_.rate / 100);
    // Without a target the stream aims at 10 ms. The server may grant other sizes; buffer_frames()
    // reports what it settled on.
    pa_buffer_attr attributes =
        attributes_for(options.target_frames != 0 ? options.target_frames : ten_ms);
    // The member is tested, not options.on_fill, which the constructor has moved from. Registering
    // the callbacks only when set is what allows on_write() and on_underflow() to call them
    // unchecked.
    if (on_fill_) pa_stream_set_write_callback(stream_.stream_, &PulseRenderStream::on_write, this);
    if (on_underflow_)
      pa_stream_set_underflow_callback(stream_.stream_, &PulseRenderStream::on_underflow, this);
    if (pa_stream_connect_playback(stream_.stream_, device.c_str(), &attributes,
                                   PulseStream::flags(), nullptr, nullptr) < 0)
      return stream_.core_->error();
    return stream_.wait_ready();
  }

  AudioFormat format() const override { return stream_.format_; }
  std::string device() const override { return stream_.device_; }

  uint32_t buffer_frames() override {
    PulseCore::Lock lock(*stream_.core_);
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_.stream_);
    return granted != nullptr ? stream_.frames_of(granted->tlength) : 0;
  }

  // Derived from the free space: with a target of 3840 bytes and 960 writable, 2880 bytes are
  // queued, or 360 frames of 8 bytes. 0 also stands for a stream that can give no answer.
  uint32_t queued_frames() override {
    PulseCore::Lock lock(*stream_.core_);
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_.stream_);
    size_t writable = pa_stream_writable_size(stream_.stream_);
    if (granted == nullptr || writable == static_cast<size_t>(-1)) return 0;
    // More room than the target would make the unsigned subtraction wrap to a huge number, so it
    // counts as empty.
    return writable >= granted->tlength ? 0 : stream_.frames_of(granted->tlength - writable);
  }

  // Does not block: takes as much as fits and returns that count, 0 when the buffer is full. The
  // caller has to offer the remaining frames again.
  Result<uint32_t> write(const void* data, uint32_t frames) override {
    PulseCore::Lock lock(*stream_.core_);
    size_t writable = pa_stream_writable_size(stream_.stream_);
    if (writable == static_cast<size_t>(-1)) return stream_.core_->error();
    uint32_t taken = std::min(frames, stream_.frames_of(writable));
    if (taken == 0) return 0u;
    // Without a free callback the library copies the data, so the caller's buffer may be reused at
    // once.
    if (pa_stream_write(stream_.stream_, data, stream_.bytes_of(taken), nullptr, 0,
                        PA_SEEK_RELATIVE) < 0)
      return stream_.core_->error();
    return taken;
  }

 private:
  pa_buffer_attr attributes_for(uint32_t target) const {
    const uint32_t ten_ms = std::max<uint32_t>(1, stream_.format_.rate / 100);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = stream_.bytes_of(target);
    // The server asks for more in steps of a quarter of the target, but at most 10 ms. At 48000 Hz
    // a target of 480 frames gives 120, and one of 4800 gives 480 instead of 1200. The lower bound
    // of 1 serves targets under four frames.
    attributes.minreq = stream_.bytes_of(std::max<uint32_t>(1, std::min(ten_ms, target / 4)));
    // Written streams start (and start again after running dry) once 10 ms are queued, so a
    // short last write still plays; filled streams start full.
    attributes.prebuf =
        on_fill_ ? static_cast<uint32_t>(-1) : stream_.bytes_of(std::min(ten_ms, target));
    attributes.fragsize = static_cast<uint32_t>(-1);
    return attributes;
  }

  // On the loop's thread with its lock held; the new latency is asked for without waiting.
  static void on_underflow(pa_stream* stream, void* self) {
    auto& owner = *static_cast<PulseRenderStream*>(self);
    // The owner decides on the new target in frames; 0 keeps the present buffer.
    const uint32_t target = owner.on_underflow_(steady_now());
    if (target == 0) return;
    const pa_buffer_attr attributes = owner.attributes_for(target);
    // Giving up the reference does not cancel the request, which completes on its own.
    if (pa_operation* operation = pa_stream_set_buffer_attr(stream, &attributes, nullptr, nullptr))
      pa_operation_unref(operation);
  }

  // Fills the requested amount in as many blocks as the library hands out, since one may be
  // smaller than asked for. It ends when less than a whole frame is left of the request.
  static void on_write(pa_stream* stream, size_t bytes, void* self) {
    auto& owner = *static_cast<PulseRenderStream*>(self);
    while (owner.stream_.frames_of(bytes) > 0) {
      void* data = nullptr;
      size_t size = bytes;
      if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) return;
      uint32_t frames = owner.stream_.frames_of(std::min(size, bytes));
      if (frames == 0) {
        // A block that was begun has to be either written or cancelled.
        pa_stream_cancel_write(stream);
        return;
      }
      // The whole block is written afterwards, whatever the callback did, so it must fill all the
      // frames, with silence if it has nothing else.
      owner.on_fill_(data, frames, steady_now());
      size_t filled = owner.stream_.bytes_of(frames);
      if (pa_stream_write(stream, data, filled, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= filled;
    }
  }

  PulseStream stream_;
  std::function<void(void*, uint32_t, AudioClock)> on_fill_;
  std::function<uint32_t(AudioClock)> on_underflow_;
};

class PulseStreams final : public AudioStreams {
 public:
  explicit PulseStreams(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}

  Result<AudioFormat> endpoint_format(AudioDirection direction, const std::string& id) override {
    PulseCore::Lock lock(*core_);
    auto facts = endpoint_facts(*core_, direction, id);
    if (!facts) return facts.take_error();
    return facts->format;
  }

  Result<std::unique_ptr<CaptureStream>> open_capture(CaptureOptions options) override {
    // Held through the query and the opening, though the waits inside release it. On failure the
    // stream is destroyed with the lock still held, and its close() locks a second time, which the
    // recursive lock permits.
    PulseCore::Lock lock(*core_);
    auto facts = capture_device(options);
    if (!facts) return facts.take_error();
    // A full format from the caller wins and options.sample is then ignored. Otherwise the
    // device's rate and channels are kept and just the sample type may be replaced: a 48000 Hz
    // stereo I24 device with sample F32 is recorded as 48000 Hz stereo F32, converted by the
    // server.
    AudioFormat format = options.format.value_or(facts->format);
    if (!options.format && options.sample) format.sample = *options.sample;
    auto stream = std::make_unique<PulseCaptureStream>(core_, format, options);
    if (auto opened = stream->open(facts->name, options); !opened) return opened.take_error();
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }

  Result<std::unique_ptr<RenderStream>> open_render(RenderOptions options) override {
    PulseCore::Lock lock(*core_);
    auto facts = endpoint_facts(*core_, AudioDirection::Output, options.device);
    if (!facts) return facts.take_error();
    auto stream = std::make_unique<PulseRenderStream>(core_, options);
    // Uses the name the server resolved, so a stream opened on the default stays on that device
    // when the default changes later.
    if (auto opened = stream->open(facts->name, options); !opened) return opened.take_error();
    return std::unique_ptr<RenderStream>(std::move(stream));
  }

  AudioClock now() override { return steady_now(); }

  bool register_audio_thread() override { return make_real_time(pthread_self()); }

  void revert_audio_thread() override {
    // The normal policy accepts no priority other than 0.
    sched_param priority{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &priority);
  }

  bool serve_in_real_time() override { return core_->raise_loop_thread(); }

 private:
  // With the lock held: the source to record, by its real name.
  Result<EndpointFacts> capture_device(const CaptureOptions& options) {
    switch (options.source) {
      case CaptureSource::DefaultInput:
        return endpoint_facts(*core_, AudioDirection::Input, "");
      case CaptureSource::Device:
        // An empty name would reach endpoint_facts() as a request for the default source, so it is
        // refused here.
        if (options.device.empty()) return Error("No capture device given");
        return endpoint_facts(*core_, AudioDirection::Input, options.device);
      // Takes two queries: the default sink names its monitor, and the monitor is then looked up
      // as a source for its own format.
      case CaptureSource::DefaultOutputMonitor: {
        auto sink = endpoint_facts(*core_, AudioDirection::Output, "");
        if (!sink) return sink;
        return endpoint_facts(*core_, AudioDirection::Input, sink->monitor);
      }
    }
    return Error("No capture device given");
  }

  std::shared_ptr<PulseCore> core_;
};

}  // namespace

// If connecting fails, the core goes out of scope here and its destructor stops the loop; no
// stream object has been made by then.
Result<std::unique_ptr<AudioStreams>> connect_audio_streams(const std::string& client_name) {
  auto core = std::make_shared<PulseCore>();
  if (auto connected = core->connect(client_name); !connected) return connected.take_error();
  return std::unique_ptr<AudioStreams>(std::make_unique<PulseStreams>(std::move(core)));
}

}  // namespace quenda::platform
