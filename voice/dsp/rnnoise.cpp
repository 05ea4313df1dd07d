// RNNoise runs as libavfilter's arnndn filter: abuffer -> arnndn -> aformat -> abuffersink.
// The graph carries planar floats, arnndn's only format (one mono plane is laid out as packed
// samples), so that it inserts no conversions: those took a frame from a buffer pool and its lock
// on every block. What is left is arnndn's own output frame, from a pool of this graph's that only
// the thread running the graph touches, so its lock is never contended.
#include <algorithm>
#include <cstring>

#include "voice/dsp/denoisers.hpp"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace voice {
namespace {

// Zeroing the whole buffer keeps the text terminated whatever av_strerror writes; for a code it
// has no message for, FFmpeg still fills in a generic line with the number.
std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// avfilter_graph_free also frees the filter contexts made in the graph. It clears the pointer it
// is given, which here is only the by-value parameter.
struct GraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

class Rnnoise final : public FrameDenoiser {
 public:
  quenda::Result<void> open(const std::filesystem::path& model) {
    graph_.reset(avfilter_graph_alloc());
    input_.reset(av_frame_alloc());
    output_.reset(av_frame_alloc());
    if (!graph_ || !input_ || !output_) return quenda::Error("Out of memory");
    // FFmpeg reads this when filters are added, so it has to be set before build. With one thread
    // the filters start no slice workers and run on the thread that calls process.
    graph_->nb_threads = 1;
    if (auto made = build(model); !made)
      return quenda::Error("Could not start RNNoise").because(made.error());
    return prepare_input_frame();
  }

  quenda::Result<void> process(InputBlock input, OutputBlock output) override {
    // The source was given a reference to this frame on the last call, and the graph may still
    // hold it. If so, this moves input_ to a fresh copy of the buffer, so the memcpy below cannot
    // change samples still in use.
    int code = av_frame_make_writable(input_.get());
    if (code >= 0) {
      std::memcpy(input_->data[0], input.data(), input.size_bytes());
      // The source's time base is 1/48000, so a timestamp is simply the number of samples sent
      // before this block.
      input_->pts = pts_;
      pts_ += std::int64_t(kBlockSize);
      // Without KEEP_REF the source would take over the frame's buffer and leave input_ blank,
      // with nothing for the next call to write into.
      code = av_buffersrc_add_frame_flags(source_, input_.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
    }
    if (code < 0) return quenda::Error("RNNoise failed").because(av_text(code));
    // Silence is the fallback: if the sink hands out fewer samples than a block, the rest of the
    // output stays zero and holds no stale data.
    std::fill(output.begin(), output.end(), 0.0f);
    std::size_t written = 0;
    while (written < kBlockSize) {
      code = av_buffersink_get_frame(sink_, output_.get());
      // EAGAIN is no failure: the sink has nothing more until another block goes in.
      if (code == AVERROR(EAGAIN)) break;
      if (code < 0) return quenda::Error("RNNoise failed").because(av_text(code));
      const auto* samples = reinterpret_cast<const float*>(output_->data[0]);
      // Limits the copy to the room left in the block, so a longer frame cannot write past the
      // output.
      const auto count = std::min(std::size_t(output_->nb_samples), kBlockSize - written);
      std::copy_n(samples, count, output.begin() + std::ptrdiff_t(written));
      written += count;
      // Gives the buffer back to the filter's pool; the next av_buffersink_get_frame also expects
      // an empty frame.
      av_frame_unref(output_.get());
    }
    return {};
  }

  std::size_t delay() const override { return kBlockSize; }

 private:
  quenda::Result<void> add(AVFilterContext** context, const char* filter_name, const char* name,
                           const char* arguments) {
    const int code = avfilter_graph_create_filter(context, avfilter_get_by_name(filter_name), name,
                                                  arguments, nullptr, graph_.get());
    if (code < 0)
      return quenda::Error(std::string("The filter ") + filter_name + " is unavailable")
          .because(av_text(code));
    return {};
  }

  // The model path is an option value set through the API, never part of a filter string.
  quenda::Result<void> add_denoiser(AVFilterContext** context, const std::filesystem::path& model) {
    const AVFilter* filter = avfilter_get_by_name("arnndn");
    if (!filter) return quenda::Error("The filter arnndn is unavailable");
    *context = avfilter_graph_alloc_filter(graph_.get(), filter, "denoise");
    if (!*context) return quenda::Error("Out of memory");
    // The filter is allocated but not yet initialised, because options have to be in place before
    // avfilter_init_str. The child search is needed since "model" belongs to arnndn's private
    // options, not to the generic context. In a filter string, a colon in the path would be parsed
    // as a separator.
    int code = av_opt_set(*context, "model", model.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (code >= 0) code = avfilter_init_str(*context, nullptr);
    if (code < 0)
      return quenda::Error("The RNNoise model could not be read: " + model.string())
          .because(av_text(code));
    return {};
  }

  // Each step runs only if the one before succeeded, so the first error is the one returned and no
  // link is tried with a null context.
  quenda::Result<void> build(const std::filesystem::path& model) {
    AVFilterContext* denoise = nullptr;
    AVFilterContext* format = nullptr;
    quenda::Result<void> made =
        add(&source_, "abuffer", "in",
            "sample_rate=48000:sample_fmt=fltp:channel_layout=mono:time_base=1/48000");
    if (made) made = add_denoiser(&denoise, model);
    if (made) made = add(&format, "aformat", "format", "sample_fmts=fltp:channel_layouts=mono");
    if (made) made = add(&sink_, "abuffersink", "out", nullptr);
    if (!made) return made;
    int code = avfilter_link(source_, 0, denoise, 0);
    if (code >= 0) code = avfilter_link(denoise, 0, format, 0);
    if (code >= 0) code = avfilter_link(format, 0, sink_, 0);
    // Formats are negotiated across the finished links, so this comes last; no frame can be sent
    // before it succeeds.
    if (code >= 0) code = avfilter_graph_config(graph_.get(), nullptr);
    if (code < 0)
      return quenda::Error("The RNNoise filter graph could not be built").because(av_text(code));
    return {};
  }

  // av_frame_get_buffer works out the allocation from the format, sample count and channel layout,
  // so these are filled in first.
  quenda::Result<void> prepare_input_frame() {
    input_->format = AV_SAMPLE_FMT_FLTP;
    input_->sample_rate = 48000;
    input_->nb_samples = int(kBlockSize);
    av_channel_layout_default(&input_->ch_layout, 1);
    if (const int code = av_frame_get_buffer(input_.get(), 0); code < 0)
      return quenda::Error("Out of memory").because(av_text(code));
    return {};
  }

  std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
  std::unique_ptr<AVFrame, FrameDeleter> input_;
  std::unique_ptr<AVFrame, FrameDeleter> output_;
  // Both contexts belong to graph_ and are valid only as long as it is; they are never freed here.
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  std::int64_t pts_ = 0;
};

}  // namespace

quenda::Result<std::unique_ptr<FrameDenoiser>> open_rnnoise(const std::filesystem::path& model) {
  auto denoiser = std::make_unique<Rnnoise>();
  if (auto opened = denoiser->open(model); !opened) return opened.take_error();
  return std::unique_ptr<FrameDenoiser>(std::move(denoiser));
}

}  // namespace voice
