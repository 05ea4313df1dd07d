/*
 * Runs DeepFilterNet3 over a complete signal in one go, as a reference for the streaming code.
 * Samples are windowed and transformed into a spectrogram, turned into normalised features, passed
 * through the encoder and two decoder graphs, and the resulting mask and filter are applied before
 * the frames are overlap-added back into samples. The transforms are plain sums in double
 * precision, slow but easy to check. Analysis and synthesis share one window and one scale, so
 * those two have to be changed together. Failures are thrown as exceptions.
 */
#include "voice/tests/deepfilter_whole.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>

#include "voice/dsp/deepfilter/graphs.hpp"
#include "voice/dsp/deepfilter/ort.hpp"
#include "voice/dsp/deepfilter/runner.hpp"
#include "voice/dsp/denoisers.hpp"

namespace voice::fixtures {
namespace {

using Complex = std::complex<double>;
using Spectrogram = std::vector<std::vector<Complex>>;

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("DeepFilterNet3 whole run: " + what);
}

// The squares of two values half a window apart add up to 1. The window is applied once in analyse
// and once in synthesise, so with a hop of half the window the overlapping frames sum back to the
// original level.
std::vector<double> vorbis(std::size_t size) {
  std::vector<double> window(size);
  for (std::size_t n = 0; n < size; ++n) {
    const double s = std::sin(std::numbers::pi / 2 * (double(n) + 0.5) / double(size / 2));
    window[n] = std::sin(std::numbers::pi / 2 * s * s);
  }
  return window;
}

// e^(-2 pi i m / n) for m in 0..n-1.
std::vector<Complex> turns(std::size_t n) {
  std::vector<Complex> table(n);
  for (std::size_t m = 0; m < n; ++m)
    table[m] = std::polar(1.0, -2 * std::numbers::pi * double(m) / double(n));
  return table;
}

// Frame t spans input samples [(t - 1) hop, (t + 1) hop), zero before the start.
Spectrogram analyse(const DeepFilterFormat& f, const std::vector<float>& input, std::size_t frames,
                    const std::vector<double>& window) {
  const std::size_t n_fft = f.fft_size;
  const auto turn = turns(n_fft);
  // Carries the whole scale of the round trip, since synthesise divides by nothing. With a
  // transform of 960 and a hop of 480 it is 960 / 960^2 = 1/960, the usual inverse DFT factor.
  const double norm = double(2 * f.hop_size) / double(n_fft * n_fft);
  Spectrogram spectra(frames, std::vector<Complex>(f.bins()));
  std::vector<double> frame(n_fft);
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::size_t n = 0; n < n_fft; ++n) {
      // Signed, because the first frame starts before the input: with a transform of 960 and a hop
      // of 480, frame 0 begins at -480 and frame 1 at 0.
      const long at = long(t * f.hop_size + n) - long(n_fft - f.hop_size);
      frame[n] = at >= 0 && std::size_t(at) < input.size() ? input[std::size_t(at)] * window[n] : 0;
    }
    for (std::size_t k = 0; k < f.bins(); ++k) {
      Complex sum{};
      // The turn repeats every n_fft steps, so k * n is reduced to an index into the table and no
      // sine is computed in the loop.
      for (std::size_t n = 0; n < n_fft; ++n)
        sum += frame[n] * turn[k * n % n_fft];
      spectra[t][k] = sum * norm;
    }
  }
  return spectra;
}

// Both ends are included, so `count` must be at least 2 or the step divides by zero.
std::vector<double> spaced(double first, double last, std::size_t count) {
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = first + (last - first) * double(i) / double(count - 1);
  return values;
}

struct Features {
  std::vector<float> erb;      // [1, 1, S, bands]
  std::vector<float> complex;  // [1, 2, S, df bins]
};

// Exponentially normalised over the sequence.
Features features(const DeepFilterFormat& f, const Spectrogram& spectra) {
  const std::size_t frames = spectra.size();
  const double raw_alpha = std::exp(-double(f.hop_size) / double(f.sample_rate) / f.norm_tau);
  // Rounds the decay to three decimals, or to more if that would give 1, which would freeze the
  // running means at their starting values. For example, 0.99005 becomes 0.99, while 0.9996 rounds
  // to 1.000 and is taken again at four decimals as 0.9996.
  double alpha = 1.0;
  for (int precision = 3; alpha >= 1.0; ++precision)
    alpha = std::round(raw_alpha * std::pow(10.0, precision)) / std::pow(10.0, precision);
  const auto widths = deepfilter::erb_widths(f);
  // The means start from fixed slopes over the bands and bins, not from zero, so the first frames
  // already get usable features.
  auto erb_mean = spaced(-60, -90, f.erb_bands);
  auto unit_mean = spaced(0.001, 0.0001, f.df_bins);
  Features out{std::vector<float>(frames * f.erb_bands, 0.0f),
               std::vector<float>(2 * frames * f.df_bins, 0.0f)};
  for (std::size_t t = 0; t < frames; ++t) {
    std::size_t first = 0;
    for (std::size_t band = 0; band < f.erb_bands; ++band) {
      double power = 0;
      for (std::size_t k = first; k < first + widths[band]; ++k)
        power += std::norm(spectra[t][k]);
      first += widths[band];
      // The small constant keeps the logarithm finite: a silent band gives -100 dB.
      const double db = 10 * std::log10(power / double(widths[band]) + 1e-10);
      // The mean is updated before it is subtracted, so the current frame counts in its own
      // normalisation; swapping these two lines would change every feature.
      erb_mean[band] = db * (1 - alpha) + erb_mean[band] * alpha;
      out.erb[t * f.erb_bands + band] = float((db - erb_mean[band]) / 40);
    }
    for (std::size_t k = 0; k < f.df_bins; ++k) {
      // Tracks the magnitude but divides by its square root. The starting values are above zero,
      // which keeps silence from dividing by zero in the first frame.
      unit_mean[k] = std::abs(spectra[t][k]) * (1 - alpha) + unit_mean[k] * alpha;
      const Complex x = spectra[t][k] / std::sqrt(unit_mean[k]);
      out.complex[t * f.df_bins + k] = float(x.real());
      // Imaginary parts fill the second half, after the real parts of all frames, to match the [1,
      // 2, S, df bins] shape.
      out.complex[(frames + t) * f.df_bins + k] = float(x.imag());
    }
  }
  return out;
}

}  // namespace

NetworkOutputs run_whole_graphs(const std::filesystem::path& folder, std::size_t frames,
                                std::vector<float>& erb, std::vector<float>& complex_feature) {
  auto format = read_deepfilter_format(folder / "config.ini");
  require(format.ok(), "config.ini");
  const DeepFilterFormat& f = *format;
  const auto s = std::int64_t(frames);
  const auto e = std::int64_t(f.erb_bands);
  const auto d = std::int64_t(f.df_bins);
  // Holds what the encoder hands to the decoders. Each size is the product of the matching shape
  // below, so the two have to be changed together.
  std::vector<float> e0(64 * frames * 32), e1(64 * frames * 16), e2(64 * frames * 8),
      e3(64 * frames * 8), emb(frames * 512), c0(64 * frames * f.df_bins), alpha(frames);
  NetworkOutputs out{std::vector<float>(frames), std::vector<float>(frames * f.erb_bands),
                     std::vector<float>(frames * f.df_bins * f.df_order * 2)};
  // Describes one tensor of a graph. The buffer is only pointed to, so it must stay alive and keep
  // its size until the session has run.
  struct Port {
    const char* name;
    std::vector<std::int64_t> shape;
    std::vector<float>* buffer;
    bool input;
  };
  const std::vector<Port> enc = {
      {"feat_erb", {1, 1, s, e}, &erb, true}, {"feat_spec", {1, 2, s, d}, &complex_feature, true},
      {"e0", {1, 64, s, 32}, &e0, false},     {"e1", {1, 64, s, 16}, &e1, false},
      {"e2", {1, 64, s, 8}, &e2, false},      {"e3", {1, 64, s, 8}, &e3, false},
      {"emb", {1, s, 512}, &emb, false},      {"c0", {1, 64, s, d}, &c0, false},
      {"lsnr", {1, s, 1}, &out.lsnr, false}};
  const std::vector<Port> erb_dec = {
      {"emb", {1, s, 512}, &emb, true},  {"e3", {1, 64, s, 8}, &e3, true},
      {"e2", {1, 64, s, 8}, &e2, true},  {"e1", {1, 64, s, 16}, &e1, true},
      {"e0", {1, 64, s, 32}, &e0, true}, {"m", {1, 1, s, e}, &out.mask, false}};
  const std::vector<Port> df_dec = {
      {"emb", {1, s, 512}, &emb, true},
      {"c0", {1, 64, s, d}, &c0, true},
      {"coefs", {1, s, d, std::int64_t(f.df_order * 2)}, &out.coefficients, false}};
  // The encoder has to come first: it writes emb, c0 and e0 to e3, which the decoders then read
  // from the same buffers.
  for (auto [file, ports] :
       {std::pair{"enc.onnx", &enc}, {"erb_dec.onnx", &erb_dec}, {"df_dec.onnx", &df_dec}}) {
    auto graph = deepfilter::whole_graph(folder / file);
    require(graph.ok(), file);
    auto session = onnx_runtime::Session::create(graph->bytes, file);
    require(session.ok(), file);
    for (const Port& port : *ports) {
      auto bound = port.input ? session->bind_input(port.name, port.shape, *port.buffer)
                              : session->bind_output(port.name, port.shape, *port.buffer);
      require(bound.ok(), port.name);
    }
    // The deep-filter decoder's weight output is not used.
    if (std::string(file) == "df_dec.onnx")
      for (const auto& name : graph->outputs)
        if (name != "coefs")
          require(session->bind_output(name, std::vector<std::int64_t>{1, s, 1}, alpha).ok(), name);
    require(session->run().ok(), file);
  }
  return out;
}

namespace {

// Frame t takes the network's outputs for frame t + look-ahead: the ERB mask above the deep
// filter's band, the filter over frames t - (order - 1 - look-ahead) .. t + look-ahead of the
// unmasked spectrogram in it. The last frames, whose look-ahead is past the end, stay silent.
Spectrogram enhance(const DeepFilterFormat& f, const Spectrogram& spectra,
                    const NetworkOutputs& network, DeepFilterStages stages) {
  const auto widths = deepfilter::erb_widths(f);
  const long frames = long(spectra.size());
  // How many past frames the filter reaches: with order 5 and a look-ahead of 2 it is 5 - 1 - 2 =
  // 2, so the taps cover t - 2 to t + 2.
  const long first_tap = long(f.df_order) - 1 - long(f.lookahead);
  Spectrogram out(spectra.size(), std::vector<Complex>(f.bins()));
  for (long t = 0; t + long(f.lookahead) < frames; ++t) {
    const std::size_t at_output = std::size_t(t) + f.lookahead;
    const float lsnr = network.lsnr[at_output];
    auto& y = out[std::size_t(t)];
    // Starts from the noisy frame, so any stage skipped below leaves its bins as they came.
    y = spectra[std::size_t(t)];
    const bool by_snr = stages == DeepFilterStages::by_local_snr;
    // With by_local_snr, the estimate picks the stages: below -10 the frame is silenced, above 30
    // it passes unchanged, above 20 it gets the mask only, and otherwise mask and filter. An
    // estimate of 25 thus leaves the deep filter's band alone. The limits are strict, so exactly
    // 20 still takes both. With every_frame the estimate is ignored.
    if (by_snr && lsnr < -10.0f) {
      std::fill(y.begin(), y.end(), Complex{});
      continue;
    }
    if (by_snr && lsnr > 30.0f) continue;
    // The model's output in the deep filter's band is the filter's alone: the mask there is
    // never trained, and the mask-only frames keep that band as it came.
    std::size_t k = 0;
    // k runs on across the bands and has to advance over the low bins too, or the mask values
    // would land on the wrong bins.
    for (std::size_t band = 0; band < f.erb_bands; ++band)
      for (std::size_t i = 0; i < widths[band]; ++i, ++k)
        if (k >= f.df_bins) y[k] *= network.mask[at_output * f.erb_bands + band];
    if (by_snr && lsnr > 20.0f) continue;
    for (std::size_t bin = 0; bin < f.df_bins; ++bin) {
      Complex sum{};
      for (std::size_t tap = 0; tap < f.df_order; ++tap) {
        const long source = t - first_tap + long(tap);
        // Taps that reach outside the sequence add nothing, as if those frames were silent.
        if (source < 0 || source >= frames) continue;
        // Coefficients lie as frame, bin, tap, then real and imaginary part. In frame 0 with order
        // 5, bin 1 and tap 2 give (1 * 5 + 2) * 2 = 14 for the real part and 15 for the imaginary
        // one.
        const std::size_t at = ((at_output * f.df_bins + bin) * f.df_order + tap) * 2;
        sum += spectra[std::size_t(source)][bin] *
               Complex(network.coefficients[at], network.coefficients[at + 1]);
      }
      y[bin] = sum;
    }
  }
  return out;
}

// Inverse real DFT (imaginary parts of the DC and Nyquist bins dropped), windowed, overlap-added.
std::vector<float> synthesise(const DeepFilterFormat& f, const Spectrogram& spectra,
                              std::size_t samples, const std::vector<double>& window) {
  const std::size_t n_fft = f.fft_size;
  const auto turn = turns(n_fft);
  std::vector<double> out(samples, 0.0);
  for (std::size_t t = 0; t < spectra.size(); ++t) {
    const auto& y = spectra[t];
    for (std::size_t n = 0; n < n_fft; ++n) {
      const long at = long(t * f.hop_size + n) - long(n_fft - f.hop_size);
      if (at < 0 || std::size_t(at) >= samples) continue;
      // The DC and Nyquist bins occur once in a real signal's spectrum and are added once, the
      // Nyquist one with a sign that flips every sample. The bins in between stand for a conjugate
      // pair, hence the factor of 2 below.
      double x = y[0].real() + y[n_fft / 2].real() * (n % 2 == 0 ? 1.0 : -1.0);
      for (std::size_t k = 1; k < n_fft / 2; ++k)
        x += 2 * (y[k] * std::conj(turn[k * n % n_fft])).real();
      out[std::size_t(at)] += x * window[n];
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace

WholeModelOutput deepfilter_whole(const std::filesystem::path& model_folder,
                                  const std::vector<float>& input, DeepFilterStages stages) {
  auto format = read_deepfilter_format(model_folder / "config.ini");
  require(format.ok(), "config.ini");
  // Whole hops only: a shorter remainder at the end is dropped, and the output is that much
  // shorter than the input.
  const std::size_t frames = input.size() / format->hop_size;
  const auto window = vorbis(format->fft_size);
  const Spectrogram spectra = analyse(*format, input, frames, window);
  Features in = features(*format, spectra);
  const NetworkOutputs network = run_whole_graphs(model_folder, frames, in.erb, in.complex);
  const Spectrogram enhanced = enhance(*format, spectra, network, stages);
  // The network's value for frame t comes look-ahead frames later, so dropping the first ones
  // lines entry t up with frame t, as in enhance. There must be at least that many frames.
  std::vector<float> lsnr(network.lsnr.begin() + std::ptrdiff_t(format->lookahead),
                          network.lsnr.end());
  return {synthesise(*format, enhanced, frames * format->hop_size, window), lsnr};
}

}  // namespace voice::fixtures
