#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/highlights/measures.hpp"
#include "platform/process.hpp"

namespace quenda::highlights::testing {

struct Colour {
  std::uint8_t r, g, b;
};

inline constexpr Colour background{30, 30, 30};
inline constexpr Colour white{255, 255, 255};
inline constexpr Colour black{0, 0, 0};
inline constexpr Colour feed_yellow{235, 225, 90};
inline constexpr Colour feed_green{60, 200, 160};
inline constexpr Colour feed_red{230, 60, 70};
inline constexpr Colour signature{120, 80, 200};
inline constexpr Colour pip_bright{80, 230, 90};
inline constexpr Colour pip_grey{140, 140, 140};
// The centre columns of the C, Q, E and Ult pips in a 1280-wide frame.
inline constexpr std::size_t pip_centres[] = {527, 602, 677, 752};
// The centre columns of the left and right score digits in a 1280-wide frame.
inline constexpr std::size_t left_score_centre = 549;
inline constexpr std::size_t right_score_centre = 731;

// A 720-row frame painted with HUD elements where the game draws them.
class HudFrame {
 public:
  explicit HudFrame(std::size_t width = 1280) : width_(width), bytes_(width * frame_rows * 3) {
    fill(0, frame_rows - 1, 0, width, background);
  }

  Frame frame() const { return {bytes_, width_}; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // Rows `top`..`bottom` inclusive, columns [`left`, `right`).
  void fill(std::size_t top, std::size_t bottom, std::size_t left, std::size_t right, Colour c) {
    for (std::size_t row = top; row <= bottom; ++row) {
      for (std::size_t column = left; column < right; ++column)
        put(row, column, c);
    }
  }
  void put(std::size_t row, std::size_t column, Colour c) {
    const std::size_t at = 3 * (row * width_ + column);
    bytes_[at] = c.r;
    bytes_[at + 1] = c.g;
    bytes_[at + 2] = c.b;
  }

  void kill_feed_entry(std::size_t top = 60, std::size_t bottom = 75, std::size_t green = 40,
                       Colour end = signature) {
    fill(top, bottom, 680, 684, feed_yellow);
    fill(top, bottom, 684, 684 + green, feed_green);
    fill(top, bottom, 684 + green, 704 + green, feed_red);
    fill(top, bottom, 1235, 1261, end);
  }

  // White and black stripes, 2 px each, mirrored about the line between columns 639 and 640.
  void kill_banner(bool both_sides = true) {
    for (std::size_t column = 578; column <= 701; ++column) {
      if (column < 640 && !both_sides) continue;
      const std::size_t from_centre = column >= 640 ? column - 640 : 639 - column;
      fill(466, 590, column, column + 1, (from_centre / 2) % 2 == 0 ? white : black);
    }
  }

  void ability_pip(std::size_t slot, Colour c) {
    fill(695, 697, pip_centres[slot] - 18, pip_centres[slot] + 19, c);
  }

  // Each cell of the 12 × 24 banner grid with its expected share of white pixels.
  void ace_banner() {
    const std::size_t left = 603;
    const double span = 673 - 603;
    for (std::size_t k = 0; k < 288; ++k) {
      const double i = static_cast<double>(k / 24), j = static_cast<double>(k % 24);
      const auto y0 = static_cast<std::size_t>(std::round(i * 43.2 / 12 + 120.24));
      const auto y1 = static_cast<std::size_t>(std::round((i + 1) * 43.2 / 12 + 120.24));
      const auto x0 = static_cast<std::size_t>(std::round(j * span / 24 + left));
      const auto x1 = static_cast<std::size_t>(std::round((j + 1) * span / 24 + left));
      const std::size_t cells = (y1 - y0) * (x1 - x0);
      auto whites = static_cast<std::size_t>(std::round(ace_template()[k] * cells));
      for (std::size_t row = y0; row < y1 && whites > 0; ++row) {
        for (std::size_t column = x0; column < x1 && whites > 0; ++column, --whites)
          put(row, column, white);
      }
    }
  }

  // A 10 × 17 "0" outline with 2-px strokes, centred in the score window at `centre`.
  void score_zero(std::size_t centre) {
    const std::size_t left = centre - 5, top = 25;
    fill(top, top + 16, left, left + 10, white);
    fill(top + 2, top + 14, left + 2, left + 8, background);
  }
  // A 17-high "1", 2 px wide.
  void score_one(std::size_t centre) { fill(25, 41, centre - 1, centre + 1, white); }

 private:
  std::size_t width_;
  std::vector<std::uint8_t> bytes_;
};

// The 60 frames of the scripted clip: a kill with its banner, an ACE, a C ability use and a
// score change.
inline std::vector<HudFrame> scripted_clip_frames() {
  std::vector<HudFrame> frames(60);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    HudFrame& f = frames[k];
    if (k >= 10 && k <= 20) f.kill_feed_entry();
    if (k >= 10 && k <= 14) f.kill_banner();
    if (k >= 15 && k <= 18) f.ace_banner();
    f.ability_pip(0, k <= 29 ? pip_bright : pip_grey);
    for (std::size_t slot = 1; slot < 4; ++slot)
      f.ability_pip(slot, pip_grey);
    if (k < 50) {
      f.score_zero(left_score_centre);
    } else {
      f.score_one(left_score_centre);
    }
  }
  return frames;
}

// Encodes frames losslessly (FFV1 in Matroska, 5 frames a second) with the runtime's FFmpeg.
inline bool write_lossless_clip(const std::vector<HudFrame>& frames,
                                const std::filesystem::path& clip) {
  platform::ProgramStart start;
  start.program = std::filesystem::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg";
  start.arguments = {"-nostdin", "-v",    "error", "-y",       "-f",         "rawvideo",
                     "-pix_fmt", "rgb24", "-s",    "1280x720", "-r",         "5",
                     "-i",       "-",     "-c:v",  "ffv1",     clip.string()};
  start.input = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(start);
  if (!child) return false;
  for (const HudFrame& f : frames) {
    const auto& bytes = f.bytes();
    if (!child->input->write({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
      break;
    }
  }
  child->input->close();
  auto status = child->process->wait();
  return status && status->success();
}

}  // namespace quenda::highlights::testing
