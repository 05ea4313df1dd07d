/*
 * Turns each hop of noisy samples into one hop of denoised samples with the three DeepFilterNet3
 * graphs. Runner::process() windows and transforms the input, writes the features straight into
 * the encoder's bound input buffers, steps the graphs, then masks and filters an older spectrum
 * and overlap-adds it back to samples. The encoder's outputs are bound to the same vectors as the
 * decoders' inputs, so only c0, which needs past frames, is copied between graphs. Spectra, GRU
 * states and running means carry over from hop to hop, so a stream's hops must come in order, with
 * restart() between two streams.
 */
#include "voice/dsp/deepfilter/runner.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "voice/dsp/deepfilter/graphs.hpp"

namespace voice::deepfilter {

namespace {

// FFTW's planner is not thread-safe: plans are made and destroyed under this lock.
std::mutex& planner_lock() {
  // Built on first use, once even when threads race for it, and shared by every Fft.
  static std::mutex lock;
  return lock;
}

}  // namespace

// Real FFT of one size, both ways, on buffers of its own.
class Fft {
 public:
  // The buffers come first because a plan is tied to the addresses it was made for. A real signal
  // needs only size / 2 + 1 bins: 960 samples give 481.
  explicit Fft(std::size_t size)
      : size_(size),
        time_(fftwf_alloc_real(size)),
        frequency_(reinterpret_cast<Complex*>(fftwf_alloc_complex(size / 2 + 1))) {
    std::lock_guard lock(planner_lock());
    auto* bins = reinterpret_cast<fftwf_complex*>(frequency_);
    // FFTW_ESTIMATE picks a plan without timing trials, so the lock is held briefly and the
    // buffers are not overwritten.
    forward_ = fftwf_plan_dft_r2c_1d(int(size), time_, bins, FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(int(size), bins, time_, FFTW_ESTIMATE);
  }
  // The plans go before the buffers they point into.
  ~Fft() {
    std::lock_guard lock(planner_lock());
    fftwf_destroy_plan(forward_);
    fftwf_destroy_plan(inverse_);
    fftwf_free(time_);
    fftwf_free(frequency_);
  }
  // A copy would free the same plans and buffers twice.
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;

  std::span<float> time() { return {time_, size_}; }
  std::span<Complex> frequency() { return {frequency_, size_ / 2 + 1}; }
  // Executing a finished plan needs no planner lock, but both directions share the two buffers, so
  // one Fft serves one thread at a time.
  void forward() { fftwf_execute(forward_); }
  // Unnormalised: the result is `size` times the signal.
  void inverse() { fftwf_execute(inverse_); }

 private:
  std::size_t size_;
  float* time_;
  Complex* frequency_;
  fftwf_plan forward_;
  fftwf_plan inverse_;
};

namespace {

// Inverse of erb_to_frequency up to rounding. log1p maps 0 Hz to exactly 0 and keeps precision at
// low frequencies.
float frequency_to_erb(float hz) {
  return 9.265f * std::log1p(hz / (24.7f * 9.265f));
}
float erb_to_frequency(float erb) {
  return 24.7f * 9.265f * (std::exp(erb / 9.265f) - 1.0f);
}

// The exponential-mean factor, rounded to the fewest decimals that keep it below 1.
float norm_alpha(const Sizes& sizes) {
  // Seconds per hop: 480 samples at 48000 Hz give 0.01, and with norm_tau = 1 alpha is exp(-0.01)
  // = 0.99005, which three decimals round to 0.99.
  const float dt = float(sizes.hop_size) / float(sizes.sample_rate);
  const float alpha = std::exp(-dt / sizes.norm_tau);
  float rounded = 1.0f;
  // An alpha of 0.9996 rounds to 1.0 at three decimals, so a fourth is tried and 0.9996 is kept. A
  // factor of 1 would freeze the running means at their start values.
  for (int precision = 3; rounded >= 1.0f; ++precision) {
    const float scale = std::pow(10.0f, float(precision));
    rounded = std::round(alpha * scale) / scale;
  }
  return rounded;
}

// Both ends are included. With a count of 1 the loop is skipped, so count - 1 is never a zero
// divisor and the result is just `first`.
std::vector<float> linspace(float first, float last, std::size_t count) {
  std::vector<float> values(count, first);
  for (std::size_t i = 1; i < count; ++i)
    values[i] = first + (last - first) * float(i) / float(count - 1);
  return values;
}

std::vector<float> vorbis_window(std::size_t size) {
  std::vector<float> window(size);
  const float half = float(size / 2);
  constexpr float pi = std::numbers::pi_v<float>;
  for (std::size_t i = 0; i < size; ++i) {
    // The squares of two window values half a window apart add up to 1. As the window is applied
    // before the forward and again after the inverse transform, overlapping halves sum back to the
    // signal when the hop is half the FFT size.
    const float s = std::sin(0.5f * pi * (float(i) + 0.5f) / half);
    window[i] = std::sin(0.5f * pi * s * s);
  }
  return window;
}

}  // namespace

std::vector<std::size_t> erb_widths(const Sizes& sizes) {
  // Hz per bin: 48000 / 960 = 50. The bands are equally wide on the ERB scale, so in bins they
  // widen towards high frequencies.
  const float width = float(sizes.sample_rate) / float(sizes.fft_size);
  const float low = frequency_to_erb(0.0f);
  const float high = frequency_to_erb(float(sizes.sample_rate / 2));
  const float step = (high - low) / float(sizes.erb_bands);
  std::vector<std::size_t> widths(sizes.erb_bands);
  long previous = 0;
  long over = 0;
  for (std::size_t i = 1; i <= sizes.erb_bands; ++i) {
    const long bin = std::lround(erb_to_frequency(low + float(i) * step) / width);
    // Bins lent to a narrow band are taken back from the next one. With a minimum of 2, edges 1
    // bin apart give a width of 2 and over = 1; if the next edge is 4 bins on, that band gets 4 -
    // 1 = 3.
    long count = bin - previous - over;
    if (count < long(sizes.min_erb_bins)) {
      over = long(sizes.min_erb_bins) - count;
      count = long(sizes.min_erb_bins);
    } else {
      over = 0;
    }
    widths[i - 1] = std::size_t(count);
    previous = bin;
  }
  // The last edge is bin fft_size / 2, which the widths so far stop short of, so the last band
  // takes it in: 480 bins become 481.
  widths.back() += 1;
  std::size_t total = 0;
  for (auto w : widths)
    total += w;
  // Bins still owed after the last band push the total past the spectrum. They come off the last
  // width, and std::min keeps the unsigned subtraction from wrapping.
  if (total > sizes.bins()) widths.back() -= std::min(widths.back(), total - sizes.bins());
  return widths;
}

Features::Features(const Sizes& sizes)
    : sizes_(sizes),
      window_(vorbis_window(sizes.fft_size)),
      widths_(erb_widths(sizes)),
      alpha_(norm_alpha(sizes)),
      memory_(sizes.fft_size - sizes.hop_size, 0.0f),
      erb_state_(linspace(-60.0f, -90.0f, sizes.erb_bands)),
      unit_state_(linspace(0.001f, 0.0001f, sizes.df_bins)),
      fft_(std::make_unique<Fft>(sizes.fft_size)) {}

Features::~Features() = default;

// The start values must match those of the constructor, so that a restarted stream gets the same
// features as a new one. The window, widths and alpha depend on the sizes alone and stay.
void Features::restart() {
  std::fill(memory_.begin(), memory_.end(), 0.0f);
  erb_state_ = linspace(-60.0f, -90.0f, sizes_.erb_bands);
  unit_state_ = linspace(0.001f, 0.0001f, sizes_.df_bins);
}

// Builds one FFT frame from the kept samples followed by the new hop. `spectrum` must hold bins()
// values, `erb` one per band, and `real` and `imaginary` df_bins each.
void Features::analyse(std::span<const float> hop, std::span<Complex> spectrum,
                       std::span<float> erb, std::span<float> real, std::span<float> imaginary) {
  auto time = fft_->time();
  const std::size_t kept = memory_.size();
  for (std::size_t i = 0; i < kept; ++i)
    time[i] = memory_[i] * window_[i];
  for (std::size_t i = 0; i < sizes_.hop_size; ++i)
    time[kept + i] = hop[i] * window_[kept + i];
  // Slides the kept samples by one hop, after they were used above. memory_ must hold at least one
  // hop; with an FFT of 960 and a hop of 480 nothing is left to slide and the new hop replaces it
  // whole.
  std::copy(memory_.begin() + std::ptrdiff_t(sizes_.hop_size), memory_.end(), memory_.begin());
  std::copy(hop.begin(), hop.end(), memory_.end() - std::ptrdiff_t(sizes_.hop_size));
  fft_->forward();
  // With 960 and 480 this is 960 / 921600 = 1 / 960, which cancels the factor of 960 that the
  // unnormalised inverse brings in during synthesis.
  const float norm = float(2 * sizes_.hop_size) / float(sizes_.fft_size * sizes_.fft_size);
  const auto bins = fft_->frequency();
  for (std::size_t f = 0; f < bins.size(); ++f)
    spectrum[f] = bins[f] * norm;

  std::size_t first = 0;
  for (std::size_t band = 0; band < widths_.size(); ++band) {
    float power = 0.0f;
    // Makes the band's power a mean over its bins, so wide bands do not read louder than narrow
    // ones.
    const float share = 1.0f / float(widths_[band]);
    for (std::size_t f = first; f < first + widths_[band]; ++f)
      power += std::norm(spectrum[f]) * share;
    first += widths_[band];
    // The small term keeps log10 finite: digital silence gives -100 dB.
    const float db = 10.0f * std::log10(power + 1e-10f);
    // The mean is updated before it is subtracted, so the feature already counts the current hop.
    // Silence on the first band's first hop, with alpha 0.99, moves the mean from -60 to -60.4 and
    // gives (-100 + 60.4) / 40 = -0.99.
    erb_state_[band] = db * (1.0f - alpha_) + erb_state_[band] * alpha_;
    erb[band] = (db - erb_state_[band]) / 40.0f;
  }
  for (std::size_t f = 0; f < sizes_.df_bins; ++f) {
    // A running mean of the magnitude, not of the power, hence the square root in the division.
    // Its start values above zero keep the first hops of a silent stream from dividing by zero.
    unit_state_[f] = std::abs(spectrum[f]) * (1.0f - alpha_) + unit_state_[f] * alpha_;
    const Complex x = spectrum[f] / std::sqrt(unit_state_[f]);
    real[f] = x.real();
    imaginary[f] = x.imag();
  }
}

// Values lie by channel, then frame, then bin, with the newest frame last in its channel. With 3
// frames of width 4, channel 1 has its newest frame at (1 * 3 + 2) * 4 = 20.
std::span<float> StreamingNetwork::Window::newest(std::size_t channel) {
  return std::span<float>(values).subspan((channel * frames + frames - 1) * width, width);
}

// Drops the oldest frame of each channel. The newest slot keeps its old values until the caller
// overwrites it, and with a single frame nothing moves.
void StreamingNetwork::Window::shift() {
  for (std::size_t c = 0; c < channels; ++c) {
    auto start = values.begin() + std::ptrdiff_t(c * frames * width);
    std::copy(start + std::ptrdiff_t(width), start + std::ptrdiff_t(frames * width), start);
  }
}

std::span<float> StreamingNetwork::erb_input() {
  return erb_window_.newest(0);
}
std::span<float> StreamingNetwork::spec_real() {
  return spec_window_.newest(0);
}
std::span<float> StreamingNetwork::spec_imag() {
  return spec_window_.newest(1);
}

namespace {

// Takes shapes whose open axes are already filled in: a -1 would become a huge unsigned factor.
std::size_t count_of(const std::vector<std::int64_t>& shape) {
  std::size_t count = 1;
  for (auto d : shape)
    count *= std::size_t(d);
  return count;
}

// The port's dimensions with the open time axis set to `frames`; fails on any other open one or
// when `expected` (0 = any) disagrees.
quenda::Result<std::vector<std::int64_t>> frame_shape(const StreamingGraph& graph,
                                                      const std::string& port, std::size_t frames,
                                                      std::vector<std::int64_t> expected) {
  const auto found = graph.shapes.find(port);
  if (found == graph.shapes.end())
    return quenda::Error("The DeepFilterNet3 graph has no port " + port);
  std::vector<std::int64_t> shape(found->second.begin(), found->second.end());
  // A different rank skips the loop and is reported after it, so the loop can index both vectors.
  const bool fits = expected.size() == shape.size();
  for (std::size_t i = 0; fits && i < shape.size(); ++i) {
    // An expected -1 demands an open axis: a fixed size there is refused too, since -1 is neither
    // 0 nor equal to it.
    if (expected[i] == -1 && shape[i] == -1)
      shape[i] = std::int64_t(frames);
    else if (shape[i] == -1 || (expected[i] != 0 && expected[i] != shape[i]))
      return quenda::Error("The DeepFilterNet3 port " + port + " has an unexpected shape");
  }
  if (!fits) return quenda::Error("The DeepFilterNet3 port " + port + " has an unexpected shape");
  return shape;
}

}  // namespace

quenda::Result<std::unique_ptr<StreamingNetwork>> StreamingNetwork::open(
    const std::filesystem::path& folder, const Sizes& sizes,
    const onnx_runtime::MemoryOptions& memory) {
  auto network = std::unique_ptr<StreamingNetwork>(new StreamingNetwork());
  // open_graphs reads the sizes to check ports and size buffers, so they are set first.
  network->sizes_ = sizes;
  if (auto opened = network->open_graphs(folder, memory); !opened) return opened.take_error();
  return network;
}

quenda::Result<void> StreamingNetwork::open_graphs(const std::filesystem::path& folder,
                                                   const onnx_runtime::MemoryOptions& memory) {
  auto enc = streaming_graph(folder / "enc.onnx", {"feat_erb", "feat_spec"}, "enc");
  if (!enc) return enc.take_error();
  auto erb_dec = streaming_graph(folder / "erb_dec.onnx", {}, "erb_dec");
  if (!erb_dec) return erb_dec.take_error();
  auto df_dec = streaming_graph(folder / "df_dec.onnx", {"c0"}, "df_dec");
  if (!df_dec) return df_dec.take_error();
  // Each state pair gets one buffer pair below, and states_ is reserved for exactly this many.
  if (enc->states.size() + erb_dec->states.size() + df_dec->states.size() != 5)
    return quenda::Error("The DeepFilterNet3 graphs do not hold five GRUs");

  const auto erb = std::int64_t(sizes_.erb_bands);
  const auto df = std::int64_t(sizes_.df_bins);
  // A window is the past frames the graph needs plus the newest one, so a graph that keeps 2
  // frames gets a window of 3.
  const auto erb_frames = enc->kept_frames["feat_erb"] + 1;
  const auto spec_frames = enc->kept_frames["feat_spec"] + 1;
  const auto c0_frames = df_dec->kept_frames["c0"] + 1;
  struct Port {
    StreamingGraph* graph;
    const char* name;
    std::size_t frames;
    std::vector<std::int64_t> expected;
    std::vector<std::int64_t> shape;
  };
  // The code below picks ports by their index here, so the order must not change on its own. In
  // `expected`, -1 marks the time axis and 0 a size taken from the graph.
  Port ports[] = {
      {&*enc, "feat_erb", erb_frames, {1, 1, -1, erb}, {}},
      {&*enc, "feat_spec", spec_frames, {1, 2, -1, df}, {}},
      {&*erb_dec, "emb", 1, {1, -1, 0}, {}},
      {&*erb_dec, "e3", 1, {1, 0, -1, 0}, {}},
      {&*erb_dec, "e2", 1, {1, 0, -1, 0}, {}},
      {&*erb_dec, "e1", 1, {1, 0, -1, 0}, {}},
      {&*erb_dec, "e0", 1, {1, 0, -1, 0}, {}},
      {&*df_dec, "c0", c0_frames, {1, 0, -1, df}, {}},
  };
  for (Port& port : ports) {
    auto shape = frame_shape(*port.graph, port.name, port.frames, port.expected);
    if (!shape) return shape.take_error();
    port.shape = std::move(shape).value();
  }
  // Every buffer gets its final size before it is bound. A later resize could move the storage
  // while a session still points to the old address.
  erb_window_ = {std::vector<float>(count_of(ports[0].shape)), 1, erb_frames, sizes_.erb_bands};
  spec_window_ = {std::vector<float>(count_of(ports[1].shape)), 2, spec_frames, sizes_.df_bins};
  c0_window_ = {std::vector<float>(count_of(ports[7].shape)), std::size_t(ports[7].shape[1]),
                c0_frames, sizes_.df_bins};
  emb_.resize(count_of(ports[2].shape));
  e3_.resize(count_of(ports[3].shape));
  e2_.resize(count_of(ports[4].shape));
  e1_.resize(count_of(ports[5].shape));
  e0_.resize(count_of(ports[6].shape));
  // The encoder emits one c0 frame per hop while the deep filter decoder reads a window of them,
  // so c0 has two buffers and step() copies between them.
  auto c0_one = ports[7].shape;
  c0_one[2] = 1;
  c0_.resize(count_of(c0_one));
  lsnr_.resize(1);
  mask_.resize(sizes_.erb_bands);
  coefficients_.resize(sizes_.df_bins * sizes_.df_order * 2);
  df_alpha_.resize(1);

  const std::vector<std::int64_t> state_shape = {1, 1, std::int64_t(kGruHidden)};
  states_.reserve(5);
  const std::vector<std::int64_t> scalar = {1, 1, 1};
  const std::vector<std::int64_t> mask_shape = {1, 1, 1, erb};
  const std::vector<std::int64_t> coefficient_shape = {1, 1, df, std::int64_t(sizes_.df_order * 2)};
  struct Binding {
    const char* name;
    const std::vector<std::int64_t>* shape;
    std::vector<float>* buffer;
  };
  const std::vector<Binding> enc_in = {{"feat_erb", &ports[0].shape, &erb_window_.values},
                                       {"feat_spec", &ports[1].shape, &spec_window_.values}};
  // The encoder's outputs take their shapes and buffers from the decoders' inputs, so running the
  // encoder fills those inputs in place.
  const std::vector<Binding> enc_out = {
      {"e0", &ports[6].shape, &e0_}, {"e1", &ports[5].shape, &e1_},   {"e2", &ports[4].shape, &e2_},
      {"e3", &ports[3].shape, &e3_}, {"emb", &ports[2].shape, &emb_}, {"c0", &c0_one, &c0_},
      {"lsnr", &scalar, &lsnr_}};
  const std::vector<Binding> erb_in = {{"emb", &ports[2].shape, &emb_},
                                       {"e3", &ports[3].shape, &e3_},
                                       {"e2", &ports[4].shape, &e2_},
                                       {"e1", &ports[5].shape, &e1_},
                                       {"e0", &ports[6].shape, &e0_}};
  const std::vector<Binding> erb_out = {{"m", &mask_shape, &mask_}};
  const std::vector<Binding> df_in = {{"emb", &ports[2].shape, &emb_},
                                      {"c0", &ports[7].shape, &c0_window_.values}};
  std::vector<Binding> df_out = {{"coefs", &coefficient_shape, &coefficients_}};
  // The decoder's other output (the deep filter's weight) is computed but not used.
  for (const auto& name : df_dec->outputs)
    if (name != "coefs") df_out.push_back({name.c_str(), &scalar, &df_alpha_});

  struct Graph {
    StreamingGraph* graph;
    const char* name;
    const std::vector<Binding>* inputs;
    const std::vector<Binding>* outputs;
  };
  // step() relies on this order: the encoder must be session 0, as both decoders read what it
  // writes.
  for (const Graph& g : {Graph{&*enc, "enc.onnx", &enc_in, &enc_out},
                         Graph{&*erb_dec, "erb_dec.onnx", &erb_in, &erb_out},
                         Graph{&*df_dec, "df_dec.onnx", &df_in, &df_out}}) {
    auto session = onnx_runtime::Session::create(g.graph->bytes, g.name, memory);
    if (!session) return session.take_error();
    for (const Binding& b : *g.inputs)
      if (auto bound = session->bind_input(b.name, *b.shape, *b.buffer); !bound) return bound;
    for (const Binding& b : *g.outputs)
      if (auto bound = session->bind_output(b.name, *b.shape, *b.buffer); !bound) return bound;
    // Each GRU reads `current` and writes `next`, so a run does not overwrite the state it is
    // reading.
    for (const auto& [input, output] : g.graph->states) {
      State& state = states_.emplace_back(
          State{std::vector<float>(kGruHidden, 0.0f), std::vector<float>(kGruHidden, 0.0f)});
      if (auto bound = session->bind_input(input, state_shape, state.current); !bound) return bound;
      if (auto bound = session->bind_output(output, state_shape, state.next); !bound) return bound;
    }
    // Moving the session leaves the bound buffers where they are, as they belong to the network.
    sessions_.push_back(std::move(session).value());
  }
  return {};
}

// Expects the newest slots of the ERB and spectrum windows to be filled. The states advance only
// after all three graphs have run, so a failed run leaves `current` as it was.
quenda::Result<void> StreamingNetwork::step() {
  if (auto ran = sessions_[0].run(); !ran) return ran;
  // Here the shift comes before the write, because the new c0 frame has to be in the window when
  // the decoder runs.
  c0_window_.shift();
  for (std::size_t c = 0; c < c0_window_.channels; ++c) {
    auto source = std::span<const float>(c0_).subspan(c * sizes_.df_bins, sizes_.df_bins);
    std::copy(source.begin(), source.end(), c0_window_.newest(c).begin());
  }
  for (std::size_t graph = 1; graph < sessions_.size(); ++graph)
    if (auto ran = sessions_[graph].run(); !ran) return ran;
  // The buffers stay where they were bound.
  for (State& state : states_)
    std::copy(state.next.begin(), state.next.end(), state.current.begin());
  // These windows shift after the run, which frees their newest slots for the next hop's features.
  erb_window_.shift();
  spec_window_.shift();
  return {};
}

// Clears the buffers in place, because the sessions stay bound to them. The outputs need no
// clearing: the next step overwrites them.
void StreamingNetwork::restart() {
  for (Window* window : {&erb_window_, &spec_window_, &c0_window_})
    std::fill(window->values.begin(), window->values.end(), 0.0f);
  for (State& state : states_) {
    std::fill(state.current.begin(), state.current.end(), 0.0f);
    std::fill(state.next.begin(), state.next.end(), 0.0f);
  }
}

}  // namespace voice::deepfilter

namespace voice::deepfilter {
namespace {

// Local SNR below -10 dB silences the frame, -10 to 20 gets mask and deep filter, above 20 up to
// 30 the mask alone, and anything higher passes unchanged.
constexpr float kMinSnrDb = -10.0f;
constexpr float kMaxErbSnrDb = 30.0f;
constexpr float kMaxDfSnrDb = 20.0f;

class Runner final : public FrameDenoiser {
 public:
  Runner(const Sizes& sizes, std::unique_ptr<StreamingNetwork> network)
      : sizes_(sizes),
        features_(sizes),
        network_(std::move(network)),
        history_(sizes.df_order, std::vector<Complex>(sizes.bins())),
        enhanced_(sizes.bins()),
        synthesis_memory_(sizes.fft_size - sizes.hop_size, 0.0f),
        synthesis_(std::make_unique<Fft>(sizes.fft_size)) {}

  quenda::Result<void> process(InputBlock input, OutputBlock output) override {
    // Oldest first: the newest spectrum goes last.
    std::rotate(history_.begin(), history_.begin() + 1, history_.end());
    // The features land directly in the network's input windows, so this must come before step().
    features_.analyse(input, history_.back(), network_->erb_input(), network_->spec_real(),
                      network_->spec_imag());
    if (auto stepped = network_->step(); !stepped) return stepped;
    enhance();
    synthesise(output);
    return {};
  }

  std::size_t delay() const override { return sizes_.delay(); }

  void restart() override {
    features_.restart();
    network_->restart();
    for (auto& spectrum : history_)
      std::fill(spectrum.begin(), spectrum.end(), Complex{});
    std::fill(synthesis_memory_.begin(), synthesis_memory_.end(), 0.0f);
  }

 private:
  // The frame `lookahead` hops back, masked and deep-filtered as the local SNR allows.
  void enhance() {
    // The network's output applies to this frame, not the newest. With an order of 5 and a
    // look-ahead of 2 it is history_[2], which has two newer spectra after it.
    const auto& target = history_[history_.size() - 1 - sizes_.lookahead];
    const float lsnr = network_->lsnr();
    if (lsnr < kMinSnrDb) {
      std::fill(enhanced_.begin(), enhanced_.end(), Complex{});
      return;
    }
    std::copy(target.begin(), target.end(), enhanced_.begin());
    if (lsnr > kMaxErbSnrDb) return;
    // The mask's gains belong above the deep filter's band only: the model's output there is the
    // filter's, and its mask was never trained for it, so a mask-only frame leaves it as it came
    // (masking it cut loud speech and lost 5 dB of SNR gain at 10 dB input).
    std::size_t first = 0;
    const auto& widths = features_.widths();
    for (std::size_t band = 0; band < widths.size(); ++band) {
      // A band that straddles the limit is masked in part: with df_bins = 96, a band over bins 90
      // to 99 changes only 96 to 99.
      for (std::size_t f = std::max(first, sizes_.df_bins); f < first + widths[band]; ++f)
        enhanced_[f] *= network_->mask()[band];
      first += widths[band];
    }
    if (lsnr > kMaxDfSnrDb) return;
    const auto& c = network_->coefficients();
    const std::size_t order = sizes_.df_order;
    for (std::size_t f = 0; f < sizes_.df_bins; ++f) {
      Complex sum{};
      for (std::size_t k = 0; k < order; ++k) {
        const std::size_t at = (f * order + k) * 2;
        // Sums over the untouched input spectra, oldest first, including those newer than the
        // target. With an order of 5, bin 2 and k = 3 use the values at (2 * 5 + 3) * 2 = 26 and
        // 27.
        sum += history_[k][f] * Complex(c[at], c[at + 1]);
      }
      enhanced_[f] = sum;
    }
  }

  void synthesise(OutputBlock output) {
    // The inverse transform may destroy its input, so it works on a copy of the spectrum.
    std::copy(enhanced_.begin(), enhanced_.end(), synthesis_->frequency().begin());
    synthesis_->inverse();
    auto time = synthesis_->time();
    const auto& window = features_.window();
    for (std::size_t i = 0; i < time.size(); ++i)
      time[i] *= window[i];
    const std::size_t hop = sizes_.hop_size;
    const std::size_t kept = synthesis_memory_.size();
    // The frame's first hop is finished once the tails of earlier frames are added to it.
    for (std::size_t i = 0; i < hop; ++i)
      output[i] = time[i] + (i < kept ? synthesis_memory_[i] : 0.0f);
    // Moves the pending tails forward by one hop and adds the new one. Going upwards reads each
    // slot before it is overwritten; when the FFT is twice the hop, only the new tail remains.
    for (std::size_t i = 0; i < kept; ++i)
      synthesis_memory_[i] = (i + hop < kept ? synthesis_memory_[i + hop] : 0.0f) + time[hop + i];
  }

  Sizes sizes_;
  Features features_;
  std::unique_ptr<StreamingNetwork> network_;
  std::vector<std::vector<Complex>> history_;
  std::vector<Complex> enhanced_;
  std::vector<float> synthesis_memory_;
  std::unique_ptr<Fft> synthesis_;
};

}  // namespace

quenda::Result<std::unique_ptr<FrameDenoiser>> open_runner(const std::filesystem::path& folder,
                                                           const Sizes& sizes) {
  // enhance() indexes history_ at df_order - 1 - lookahead, which would wrap below zero otherwise.
  // It also rules out an empty history.
  if (sizes.df_order <= sizes.lookahead)
    return quenda::Error("Unsupported DeepFilterNet3 audio format");
  auto network = StreamingNetwork::open(folder, sizes);
  if (!network) return network.take_error();
  return std::unique_ptr<FrameDenoiser>(
      std::make_unique<Runner>(sizes, std::move(network).value()));
}

}  // namespace voice::deepfilter
