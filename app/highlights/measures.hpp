#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quenda::highlights {

// Every frame of the scan is this many rows high.
inline constexpr std::size_t frame_rows = 720;
inline constexpr std::size_t score_columns = 32;
inline constexpr std::size_t score_rows = 23;
inline constexpr std::size_t score_cells = score_columns * score_rows;
inline constexpr std::size_t slot_count = 4;

// One decoded frame: `width` × 720 pixels of R, G, B bytes, row after row. Regions are
// addressed by pixel index, so a run past the end of a row continues on the next one.
struct Frame {
  std::span<const std::uint8_t> bytes;
  std::size_t width = 0;
};

// A kill-feed entry seen in one frame.
struct FeedSighting {
  std::uint32_t x = 0;               // where the entry's yellow edge starts
  std::uint32_t y = 0;               // the entry's middle row
  std::int32_t r = 0, g = 0, b = 0;  // average colour of the entry's right end
  friend bool operator==(const FeedSighting&, const FeedSighting&) = default;
};

// One score digit: its bright pixels and how bright its window is overall.
struct ScoreSample {
  std::array<bool, score_cells> mask{};
  // The 60th-percentile luma; infinite when the window does not fit in the frame.
  double luma60 = 0;
};

struct SlotReading {
  double bright = 0;
  double grey = 0;
};

// What the first pass keeps of one frame.
struct FrameReading {
  std::vector<FeedSighting> sightings;
  ScoreSample left, right;
  double t = 0;
  double symmetry = 0;
  double strength = 0;
  std::array<SlotReading, slot_count> slots{};
  double glyph = 0;
};

// The row band of one kill-feed entry: its first and last row and its first row's column.
struct FeedBand {
  std::size_t first_row = 0;
  std::size_t last_row = 0;
  std::size_t column = 0;
  std::size_t rows = 0;
};

// The labels of the ability slots, left to right.
inline constexpr std::array<const char*, slot_count> slot_labels = {"C", "Q", "E", "Ult"};

// Reads every HUD element of the frame taken at `t` seconds.
FrameReading measure_frame(const Frame& frame, double t);

std::vector<FeedBand> find_feed_bands(const Frame& frame);
FeedSighting read_feed_band(const Frame& frame, const FeedBand& band);
// `offset`: the digit's centre from the frame's centre, as a fraction of 720.
ScoreSample sample_score(const Frame& frame, double offset);
// The two readings of the kill banner: left/right symmetry and mean gradient.
struct BannerReading {
  double symmetry = 0;
  double strength = 0;
};
BannerReading read_kill_banner(const Frame& frame);
std::array<SlotReading, slot_count> read_ability_slots(const Frame& frame);
double read_ace_glyph(const Frame& frame);

// The fraction of white pixels expected in each of the 12 × 24 cells of the ACE banner.
const std::array<double, 288>& ace_template();

}  // namespace quenda::highlights
