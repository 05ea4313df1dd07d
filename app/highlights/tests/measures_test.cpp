// The HUD measures on hand-painted 1280 × 720 frames.
#include "app/highlights/measures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "app/highlights/tests/hud_frames.hpp"

namespace quenda::highlights {
namespace {

using testing::HudFrame;

// Counts the window cells marked true. The cast only turns the signed result of std::count into
// the unsigned type the tests compare with.
std::size_t true_cells(const ScoreSample& sample) {
  return static_cast<std::size_t>(std::count(sample.mask.begin(), sample.mask.end(), true));
}

TEST(MeasuresTest, AKillFeedEntryGivesOneBandAndItsSighting) {
  HudFrame entry;
  entry.kill_feed_entry();
  const FrameReading reading = measure_frame(entry.frame(), 1.2);
  ASSERT_EQ(reading.sightings.size(), 1u);
  // The entry starts at column 680. Its rows 60 to 75 have their middle at 67, as 135 / 2 rounds
  // down, and 120, 80, 200 is the signature colour painted at columns 1235 to 1260.
  EXPECT_EQ(reading.sightings[0], (FeedSighting{680, 67, 120, 80, 200}));
  EXPECT_EQ(reading.t, 1.2);

  const auto bands = find_feed_bands(entry.frame());
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].first_row, 60u);
  EXPECT_EQ(bands[0].last_row, 75u);
  EXPECT_EQ(bands[0].rows, 16u);
}

TEST(MeasuresTest, EntriesTooShortOrTooThinGiveNothing) {
  struct Case {
    const char* name;
    std::size_t bottom;
    std::size_t green;
  };
  // Each refused case misses one limit only: 25 green pixels in 16 rows, then 13 rows with 40
  // green pixels. The third case has the smallest accepted values of both, 26 pixels and rows 60
  // to 73.
  for (const Case& c : {Case{"25 green pixels", 75, 25}, Case{"a 13-row band", 72, 40},
                        Case{"26 green pixels, 14 rows", 73, 26}}) {
    HudFrame frame;
    frame.kill_feed_entry(60, c.bottom, c.green);
    // The expectation is read from the case's name, so a renamed or added case must start with
    // "26" exactly when a sighting is expected.
    const bool expected = std::string(c.name).starts_with("26");
    EXPECT_EQ(!measure_frame(frame.frame(), 0).sightings.empty(), expected) << c.name;
  }
}

TEST(MeasuresTest, TheKillBannerIsStrongAndSymmetricOnlyWhenMirrored) {
  HudFrame mirrored;
  mirrored.kill_banner();
  const BannerReading both = read_kill_banner(mirrored.frame());
  EXPECT_DOUBLE_EQ(both.symmetry, 1.0);
  EXPECT_NEAR(both.strength, 493.0, 1e-9);

  HudFrame one_sided;
  one_sided.kill_banner(false);
  EXPECT_LT(read_kill_banner(one_sided.frame()).symmetry, 0.6);

  // A flat frame has no stripes to compare. The exact comparison with 0.0 also rules out NaN,
  // which equals nothing.
  EXPECT_EQ(read_kill_banner(HudFrame().frame()).symmetry, 0.0);
}

TEST(MeasuresTest, AbilityPipsReadBrightOrGrey) {
  HudFrame bright, grey;
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    bright.ability_pip(slot, testing::pip_bright);
    grey.ability_pip(slot, testing::pip_grey);
  }
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    const SlotReading b = read_ability_slots(bright.frame())[slot];
    const SlotReading g = read_ability_slots(grey.frame())[slot];
    EXPECT_EQ(b.bright, 1.0) << slot_labels[slot];
    EXPECT_EQ(b.grey, 0.0) << slot_labels[slot];
    EXPECT_EQ(g.bright, 0.0) << slot_labels[slot];
    EXPECT_EQ(g.grey, 1.0) << slot_labels[slot];
  }
  // Shifted by one column, one column of each pip falls outside its slot.
  HudFrame shifted;
  shifted.fill(695, 697, testing::pip_centres[0] - 17, testing::pip_centres[0] + 20,
               testing::pip_bright);
  // A pip is 37 columns by 3 rows, 111 pixels. With one column outside the slot, 36 × 3 = 108 of
  // them still count.
  EXPECT_DOUBLE_EQ(read_ability_slots(shifted.frame())[0].bright, 108.0 / 111);
}

TEST(MeasuresTest, TheAceTemplateIsTheBannerWord) {
  const auto& cells = ace_template();
  EXPECT_EQ(cells[0], 0.0);
  EXPECT_EQ(cells[2], 10 / 15.0);
  EXPECT_EQ(cells[16], 6 / 15.0);
  // The cells are stored row by row, 24 to a row, so this is column 16 of the last row.
  EXPECT_EQ(cells[11 * 24 + 16], 12 / 15.0);
  EXPECT_EQ(cells[287], 1.0);

  HudFrame banner;
  banner.ace_banner();
  // The painted banner rounds each cell's share to whole pixels, so the reading comes close to
  // zero without having to reach it.
  EXPECT_LT(read_ace_glyph(banner.frame()), 0.01);
  const double mean = std::accumulate(cells.begin(), cells.end(), 0.0) / 288;
  // Without white pixels each cell is off by its whole expected share, which makes the reading the
  // mean of the template.
  EXPECT_NEAR(read_ace_glyph(HudFrame().frame()), mean, 1e-12);
  EXPECT_NEAR(mean, 0.65, 0.01);
}

TEST(MeasuresTest, ScoreDigitsGiveReadableMasks) {
  HudFrame zero;
  zero.score_zero(testing::left_score_centre);
  zero.score_one(testing::right_score_centre);
  const ScoreSample left = sample_score(zero.frame(), -0.127);
  // The outline is the 10 × 17 block less its 6 × 13 hollow: 170 - 78 = 92 cells.
  EXPECT_EQ(true_cells(left), 10u * 17 - 6 * 13);
  // 92 white cells of 736: the 441st luma is the background's.
  EXPECT_NEAR(left.luma60, 30.0, 1e-9);
  // The window starts at row 22 and column 533, and the outline at row 25 and column 544, hence
  // cell row 3, column 11.
  EXPECT_TRUE(left.mask[3 * 32 + 11]);   // top-left corner of the outline
  EXPECT_FALSE(left.mask[8 * 32 + 15]);  // its hollow middle
  const ScoreSample right = sample_score(zero.frame(), 0.127);
  EXPECT_EQ(true_cells(right), 34u);
  EXPECT_TRUE(right.mask[3 * 32 + 15] && right.mask[3 * 32 + 16]);

  HudFrame bright;
  // Rows 22 to 44 and columns 533 to 564 are the whole 23 × 32 window, so whichever luma is picked
  // by rank has to be 255.
  bright.fill(22, 44, 533, 565, testing::white);
  EXPECT_NEAR(sample_score(bright.frame(), -0.127).luma60, 255.0, 1e-9);
}

TEST(MeasuresTest, AScoreWindowThatCannotBePlacedIsEmpty) {
  // 212 wide: the left digit's centre falls on column 14.
  HudFrame narrow(212);
  // With the frame all white, an empty mask can only mean that no window was sampled, not that its
  // pixels were dark.
  narrow.fill(0, frame_rows - 1, 0, 212, testing::white);
  const ScoreSample left = sample_score(narrow.frame(), -0.127);
  EXPECT_EQ(true_cells(left), 0u);
  // Written as a negated comparison so that NaN passes too; EXPECT_GT would refuse it.
  EXPECT_FALSE(left.luma60 <= 125);
  // Every region of a narrow frame stays inside the buffer (row-major runs wrap).
  const FrameReading reading = measure_frame(HudFrame(64).frame(), 0);
  EXPECT_TRUE(reading.sightings.empty());
}

}  // namespace
}  // namespace quenda::highlights
