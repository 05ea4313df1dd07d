/*
 * Reduces one RGB frame to the few figures the detectors judge. measure_frame runs the readers in
 * turn over the same borrowed bytes and gathers their results with the frame's time; only
 * read_feed_band needs another reader's output, the bands of find_feed_bands. Rows are fixed
 * numbers for a 720-row frame, while columns are offsets from the right edge or the middle, so the
 * width may vary. Indexes are not checked against the buffer, so the caller must supply all the
 * rows.
 */
#include "app/highlights/measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace quenda::highlights {
namespace {

struct Pixel {
  int r, g, b;
};

// Halves away from zero, negatives saturating to 0, as a column or row.
std::size_t to_index(double value) {
  const double rounded = std::round(value);
  return rounded <= 0 ? 0 : static_cast<std::size_t>(rounded);
}

class View {
 public:
  explicit View(const Frame& frame) : bytes_(frame.bytes), width_(frame.width) {}

  std::size_t width() const { return width_; }
  std::size_t half() const { return width_ / 2; }
  std::size_t clamp_x(double value) const { return std::min(to_index(value), width_ - 1); }

  Pixel at(std::size_t row, std::size_t column) const {
    // Three bytes per pixel, rows stored one after another: row 2, column 5 at width 1280 starts
    // at byte 7695.
    const std::size_t offset = 3 * (row * width_ + column);
    return {bytes_[offset], bytes_[offset + 1], bytes_[offset + 2]};
  }
  double luma(std::size_t row, std::size_t column) const {
    const Pixel p = at(row, column);
    return 0.3 * p.r + 0.59 * p.g + 0.11 * p.b;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t width_;
};

bool is_feed_yellow(Pixel p) {
  return p.r >= 186 && p.g >= 186 && p.b <= 164 && std::abs(p.r - p.g) <= 44 && p.r - p.b >= 61;
}
bool is_feed_green(Pixel p) {
  return p.g >= 111 && p.g - p.r >= 46 && p.b <= p.g + 10;
}
bool is_feed_red(Pixel p) {
  return p.r >= 171 && p.g < 140 && p.b < 140 && p.r - p.g >= 71;
}

// The column of the row's last yellow run followed by a green and then a red stretch.
std::optional<std::size_t> feed_match(const View& view, std::size_t row, std::size_t xa,
                                      std::size_t xb) {
  std::optional<std::size_t> match;
  std::size_t x = xa;
  while (x + 60 < xb) {
    if (!is_feed_yellow(view.at(row, x))) {
      ++x;
      continue;
    }
    std::size_t end = x;
    while (end < xb && is_feed_yellow(view.at(row, end)))
      ++end;
    if (end - x >= 3) {
      int green = 0;
      int red = 0;
      // Greens count until the first counted red, and reds only once 26 greens are in, which fixes
      // the order yellow, green, red. Other pixels in between are ignored.
      for (std::size_t c = end; c < xb; ++c) {
        const Pixel p = view.at(row, c);
        if (red == 0 && is_feed_green(p)) ++green;
        if (green >= 26 && is_feed_red(p)) ++red;
      }
      if (green >= 26 && red >= 13) match = x;
    }
    x = end;
  }
  return match;
}

// Reads one pixel on each side, so row and column must not lie on the frame's edge.
double gradient(const View& view, std::size_t row, std::size_t column) {
  return std::abs(view.luma(row, column + 1) - view.luma(row, column - 1)) +
         std::abs(view.luma(row + 1, column) - view.luma(row - 1, column));
}

bool is_slot_bright(Pixel p) {
  return (p.g >= 191 && p.g - p.r >= 91) ||
         (p.r >= 216 && p.g >= 196 && p.b >= 121 && p.r - p.b >= 36);
}
bool is_slot_grey(Pixel p) {
  const int high = std::max({p.r, p.g, p.b});
  const int low = std::min({p.r, p.g, p.b});
  return high >= 106 && high <= 174 && high - low <= 24;
}

// Multiplied by 720 and added to the middle column: at width 1280 the first gives 640 - 112.97, so
// column 527.
constexpr std::array<double, slot_count> slot_offsets = {-0.1569, -0.0528, 0.0514, 0.1556};

// 12 rows of 24 hex digits, one per cell: the expected white share in fifteenths, so f is 1 and a
// about 0.67.
constexpr std::string_view ace_digits =
    "00affff000affffe60afffff"
    "00fffff005fffffff0afffff"
    "00fffff405ffb0fff0affb44"
    "01ffaff505ffa0fff0affa00"
    "05ff5ff505ffa0fff0affa00"
    "05fb4ff905ffa03440affebb"
    "0afa0ffa05ffa00000afffff"
    "0afa0fff05ffa08bb0affd88"
    "0ffa4fff05ffa0aff0affa00"
    "0fffffff55ffa0aff0affa00"
    "4ffdbdff55ffb3bff0affb44"
    "5ff208ffa3ffffffc0afffff";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

const std::array<double, 288>& ace_template() {
  // Built once on first use; the language makes the initialisation of a local static thread-safe.
  static const std::array<double, 288> fractions = [] {
    std::array<double, 288> out{};
    for (std::size_t k = 0; k < out.size(); ++k)
      out[k] = hex_value(ace_digits[k]) / 15.0;
    return out;
  }();
  return fractions;
}

std::vector<FeedBand> find_feed_bands(const Frame& frame) {
  const View view(frame);
  // At width 1280 the search covers columns 576 to 1273.
  const std::size_t xa = view.clamp_x(static_cast<double>(view.width()) - 704.16);
  const std::size_t xb = view.clamp_x(static_cast<double>(view.width()) - 6.48);
  std::vector<FeedBand> bands;
  if (xa + 60 >= xb) return bands;
  std::optional<FeedBand> open;
  // A band with fewer than 14 matching rows is dropped; `open` is emptied either way.
  auto close = [&] {
    if (open && open->rows >= 14) bands.push_back(*open);
    open.reset();
  };
  for (std::size_t row = 28; row <= 301; ++row) {
    const auto column = feed_match(view, row, xa, xb);
    if (!column) continue;
    // Up to two rows without a match are bridged. The column is compared with that of the band's
    // first row, so it cannot drift away step by step.
    const bool joins =
        open && row - open->last_row < 3 &&
        (*column > open->column ? *column - open->column : open->column - *column) <= 11;
    if (joins) {
      open->last_row = row;
      ++open->rows;
      continue;
    }
    close();
    open = FeedBand{row, row, *column, 1};
  }
  // Closes a band still open when the last row is done.
  close();
  return bands;
}

FeedSighting read_feed_band(const Frame& frame, const FeedBand& band) {
  const View view(frame);
  const std::size_t middle = (band.first_row + band.last_row) / 2;
  // Keeps the unsigned row from wrapping below 0; with the cap at 714 the window stays within rows
  // 0 to 719.
  const std::size_t top = middle >= 5 ? middle - 5 : 0;
  const std::size_t bottom = std::min<std::size_t>(middle, 714) + 5;
  const std::size_t left = view.clamp_x(static_cast<double>(view.width()) - 45);
  const std::size_t right = view.clamp_x(static_cast<double>(view.width()) - 19.008);
  std::int64_t sums[3] = {0, 0, 0};
  std::int64_t count = 0;
  for (std::size_t row = top; row <= bottom; ++row) {
    for (std::size_t column = left; column < right; ++column) {
      const Pixel p = view.at(row, column);
      sums[0] += p.r;
      sums[1] += p.g;
      sums[2] += p.b;
      ++count;
    }
  }
  // On a very narrow frame both columns can clamp to the same value and no pixel is read; dividing
  // by 1 then gives 0.
  const std::int64_t divisor = count < 2 ? 1 : count;
  return {static_cast<std::uint32_t>(band.column), static_cast<std::uint32_t>(middle),
          static_cast<std::int32_t>(sums[0] / divisor),
          static_cast<std::int32_t>(sums[1] / divisor),
          static_cast<std::int32_t>(sums[2] / divisor)};
}

BannerReading read_kill_banner(const Frame& frame) {
  const View view(frame);
  const std::size_t h = view.half();
  constexpr double pairs = 61 * 30;
  double sum = 0;
  double difference = 0;
  for (std::size_t row = 468; row <= 588; row += 2) {
    for (std::size_t j = 0; j < 30; ++j) {
      // Mirrored columns around the middle: at width 1280, 640 pairs with 639 and, at j = 29, 698
      // with 581.
      const double right = gradient(view, row, h + 2 * j);
      const double left = gradient(view, row, h - 1 - 2 * j);
      sum += left + right;
      difference += std::abs(left - right);
    }
  }
  // Strength is the mean of both gradients of a pair added together. With 30 on one side and 50 on
  // the other throughout, it is 80 and the symmetry 1 - 20 / 80 = 0.75. A flat picture gives 0 for
  // both.
  return {sum > 0 ? 1 - difference / sum : 0, sum / pairs};
}

std::array<SlotReading, slot_count> read_ability_slots(const Frame& frame) {
  const View view(frame);
  std::array<SlotReading, slot_count> readings{};
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    const std::size_t xs =
        view.clamp_x(slot_offsets[slot] * 720 + static_cast<double>(view.half()));
    // Too near the left edge for 18 columns on that side: the slot stays at zero, neither ready
    // nor grey.
    if (xs < 18) continue;
    int bright = 0;
    int grey = 0;
    // 3 rows by 37 columns make the 111 pixels divided by below. Bright is tested first, so no
    // pixel counts twice.
    for (std::size_t row = 695; row <= 697; ++row) {
      for (std::size_t column = xs - 18; column < xs + 19; ++column) {
        const Pixel p = view.at(row, column);
        if (is_slot_bright(p)) {
          ++bright;
        } else if (is_slot_grey(p)) {
          ++grey;
        }
      }
    }
    readings[slot] = {bright / 111.0, grey / 111.0};
  }
  return readings;
}

double read_ace_glyph(const Frame& frame) {
  const View view(frame);
  const double h = static_cast<double>(view.half());
  const std::size_t left = view.clamp_x(h - 37.08);
  const std::size_t right = std::min(to_index(h + 33.264), view.width() - 1);
  const double span = static_cast<double>(right) - static_cast<double>(left);
  const auto& expected = ace_template();
  double distance = 0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const double i = static_cast<double>(k / 24);
    const double j = static_cast<double>(k % 24);
    const std::size_t y0 = to_index(i * 43.2 / 12 + 120.24);
    // The same formula gives the next row's start, so cells neither overlap nor leave gaps: the
    // first covers rows 120 to 123, the next begins at 124.
    const std::size_t y1 = to_index((i + 1) * 43.2 / 12 + 120.24);
    const std::size_t x0 = to_index(j * span / 24 + static_cast<double>(left));
    const std::size_t x1 = to_index((j + 1) * span / 24 + static_cast<double>(left));
    double fraction = 0;
    if (y0 < y1 && x0 < x1) {
      int white = 0;
      for (std::size_t row = y0; row < y1; ++row) {
        for (std::size_t column = x0; column < x1; ++column) {
          const Pixel p = view.at(row, column);
          if (std::min({p.r, p.g, p.b}) >= 206) ++white;
        }
      }
      const std::size_t pixels = (y1 - y0) * (x1 - x0);
      fraction = white / static_cast<double>(pixels < 2 ? 1 : pixels);
    }
    distance += std::abs(fraction - expected[k]);
  }
  // 0 is a perfect match and 1 the largest possible value; detect_aces wants less than 0.12.
  return distance / 288;
}

ScoreSample sample_score(const Frame& frame, double offset) {
  const View view(frame);
  ScoreSample sample;
  const std::size_t centre = view.clamp_x(offset * 720 + static_cast<double>(view.half()));
  if (centre < 16) {
    // No full mask fits here; infinity is over the luma limit in is_readable, so the sample is
    // skipped.
    sample.luma60 = std::numeric_limits<double>::infinity();
    return sample;
  }
  std::array<double, score_cells> lumas{};
  for (std::size_t row = 0; row < score_rows; ++row) {
    for (std::size_t column = 0; column < score_columns; ++column) {
      const std::size_t cell = row * score_columns + column;
      const Pixel p = view.at(22 + row, centre - 16 + column);
      sample.mask[cell] = std::min({p.r, p.g, p.b}) >= 191;
      lumas[cell] = view.luma(22 + row, centre - 16 + column);
    }
  }
  // nth_element finds the luma at the 60 % rank without a full sort. It reorders the array, so the
  // entries no longer belong to their cells afterwards.
  const std::size_t index = score_cells * 6 / 10;
  std::nth_element(lumas.begin(), lumas.begin() + static_cast<std::ptrdiff_t>(index), lumas.end());
  sample.luma60 = lumas[index];
  return sample;
}

FrameReading measure_frame(const Frame& frame, double t) {
  FrameReading reading;
  // Bands are found from the top down, so the sightings keep that order, in which detect_kills
  // assigns them to tracks.
  for (const FeedBand& band : find_feed_bands(frame))
    reading.sightings.push_back(read_feed_band(frame, band));
  reading.left = sample_score(frame, -0.127);
  reading.right = sample_score(frame, 0.127);
  reading.t = t;
  const BannerReading banner = read_kill_banner(frame);
  reading.symmetry = banner.symmetry;
  reading.strength = banner.strength;
  reading.slots = read_ability_slots(frame);
  reading.glyph = read_ace_glyph(frame);
  return reading;
}

}  // namespace quenda::highlights
