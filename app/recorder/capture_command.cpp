/*
 * Turns a picture source, a capture request and an encoder name into FFmpeg's argument list;
 * nothing here starts a program. capture_arguments appends to one list in a fixed order: the
 * input, the filter and encoder of the video, its path, then the thumbnail's options and path. The
 * order carries meaning, since FFmpeg applies options to the next input or output named after
 * them.
 */
#include "app/recorder/capture_command.hpp"

namespace quenda::recorder {

namespace {

using Arguments = std::vector<std::string>;

std::string size_text(const PixelRect& region) {
  return std::to_string(region.right - region.left) + "x" +
         std::to_string(region.bottom - region.top);
}

void append(Arguments& to, std::initializer_list<std::string> items) {
  to.insert(to.end(), items.begin(), items.end());
}

// Picks one source: a duplication output wins over a test pattern, and the X display is grabbed
// when neither is set.
void append_input(Arguments& args, const PictureInput& input, const CaptureRequest& request) {
  const std::string fps = std::to_string(request.fps);
  const std::string mouse = request.cursor ? "1" : "0";
  if (input.duplication_output) {
    // ddagrab counts offsets from the corner of its own output, so the monitor's origin is
    // subtracted: a region at 2020 on a monitor starting at 1920 gives offset_x=100.
    append(args, {"-f", "lavfi", "-i",
                  "ddagrab=output_idx=" + std::to_string(*input.duplication_output) +
                      ":framerate=" + fps + ":video_size=" + size_text(request.region) +
                      ":offset_x=" + std::to_string(request.region.left - request.monitor.left) +
                      ":offset_y=" + std::to_string(request.region.top - request.monitor.top) +
                      ":draw_mouse=" + mouse});
    return;
  }
  if (!input.test_pattern.empty()) {
    std::string source = "testsrc2=size=" + size_text(request.region) + ":rate=" + fps;
    if (input.test_pattern == "noise") source += ",noise=alls=100:allf=t+u";
    // Read at its own pace, as a screen would be.
    append(args, {"-re", "-f", "lavfi", "-i", source});
    return;
  }
  // x11grab takes positions on the whole X display, so the region's corner goes in unchanged.
  append(args, {"-f", "x11grab", "-framerate", fps, "-draw_mouse", mouse, "-grab_x",
                std::to_string(request.region.left), "-grab_y", std::to_string(request.region.top),
                "-video_size", size_text(request.region), "-i", input.x_display});
}

void append_encoder(Arguments& args, std::string_view candidate, std::uint32_t fps) {
  // A keyframe at least every two seconds: 120 frames at 60 fps.
  const std::string gop = std::to_string(2 * fps);
  if (candidate == "nvenc") {
    append(args, {"-c:v", "h264_nvenc", "-preset", "p5", "-tune", "hq", "-rc", "vbr", "-cq", "21",
                  "-b:v", "0", "-g", gop});
  } else if (candidate == "amf") {
    append(args, {"-c:v", "h264_amf", "-quality", "quality", "-rc", "cqp", "-qp_i", "20", "-qp_p",
                  "22", "-g", gop});
  } else {
    // Any name other than "nvenc" and "amf" lands here, so an unknown family still gets a software
    // encoder.
    append(args, {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", gop});
  }
}

}  // namespace

std::filesystem::path thumbnail_path(const std::filesystem::path& video) {
  std::filesystem::path thumbnail = video;
  return thumbnail.replace_extension(".jpg");
}

std::vector<std::string> encoder_candidates(std::string_view family) {
  if (family == "x264") return {"x264"};
  return {std::string(family), "x264"};
}

std::vector<std::string> capture_arguments(const PictureInput& input, const CaptureRequest& request,
                                           std::string_view candidate,
                                           const std::filesystem::path& output) {
  Arguments args = {"-hide_banner", "-y", "-stats_period", "0.1"};
  append_input(args, input, request);
  const bool duplication = input.duplication_output.has_value();
  const bool hardware_frames = candidate == "amf" || candidate == "nvenc";
  // ddagrab's frames stay in the graphics card's memory. The hardware encoders read them there;
  // libx264 needs them downloaded first.
  if (duplication && !hardware_frames) append(args, {"-vf", "hwdownload,format=bgra"});
  append_encoder(args, candidate, request.fps);
  // Frames left on the card can't be converted by a software pixel format, so it is set for all
  // other combinations, a hardware encoder fed from X included.
  if (!(duplication && hardware_frames)) append(args, {"-pix_fmt", "yuv420p"});
  // Written out every half second: FFmpeg killed, or ended by the program's death before it
  // could write its trailer, leaves all but the last moment readable.
  append(args, {"-flush_packets", "1", "-cluster_time_limit", "500"});
  args.push_back(output.string());
  // Second, so that the progress FFmpeg reports counts the video's frames. The trim ends its
  // branch after one frame; a frame limit alone would go on scaling every frame it drops.
  append(args, {"-vf",
                std::string("trim=end_frame=1,") + (duplication ? "hwdownload,format=bgra," : "") +
                    "scale=256:-2",
                "-update", "1", thumbnail_path(output).string()});
  return args;
}

}  // namespace quenda::recorder
