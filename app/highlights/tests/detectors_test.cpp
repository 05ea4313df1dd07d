// The second pass over hand-made frame readings.
#include "app/highlights/detectors.hpp"

#include <gtest/gtest.h>

namespace quenda::highlights {
namespace {

constexpr FeedSighting entry{680, 67, 120, 80, 200};

// `n` readings at 5 a second; every slot grey and no score unless a case says otherwise.
std::vector<FrameReading> frames(std::size_t n) {
  std::vector<FrameReading> readings(n);
  for (std::size_t k = 0; k < n; ++k) {
    readings[k].t = static_cast<double>(k) / 5;
    readings[k].glyph = 0.65;
    for (SlotReading& slot : readings[k].slots)
      slot = {0, 1};
  }
  return readings;
}
void sight(std::vector<FrameReading>& readings, std::size_t from, std::size_t to,
           FeedSighting s = entry) {
  for (std::size_t k = from; k <= to; ++k)
    readings[k].sightings.push_back(s);
}
void banner(std::vector<FrameReading>& readings, std::size_t k) {
  readings[k].strength = 493;
  readings[k].symmetry = 1;
}
std::vector<double> times(const std::vector<Event>& events) {
  std::vector<double> out;
  for (const Event& e : events)
    out.push_back(e.t);
  return out;
}

void expect_times(const std::vector<Event>& events, const std::vector<double>& expected,
                  const char* name) {
  ASSERT_EQ(events.size(), expected.size()) << name;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(events[i].t, expected[i], 1e-9) << name;
}

TEST(KillTest, TheFeedAndTheBannerTogetherMakeAKill) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sighted;  // frames with the entry
    std::vector<std::size_t> banners;
    std::vector<double> kills;
  };
  const std::vector<Case> cases = {
      {"three sightings and a banner", {10, 11, 12}, {10}, {2.0}},
      {"two sightings never kill", {10, 11}, {10}, {}},
      {"banner 0.8 s after the first sighting", {10, 11, 12}, {14}, {2.0}},
      {"banner 1.0 s after", {10, 11, 12}, {15}, {}},
      {"banner 0.8 s before", {10, 11, 12}, {6}, {2.0}},
      {"a banner alone", {}, {10, 11, 12}, {}},
      {"judged once, at the third sighting", {10, 11, 12, 13, 14, 15, 16}, {}, {}},
  };
  for (const Case& c : cases) {
    auto readings = frames(40);
    for (std::size_t k : c.sighted)
      sight(readings, k, k);
    for (std::size_t k : c.banners)
      banner(readings, k);
    EXPECT_EQ(times(detect_kills(readings)), c.kills) << c.name;
  }
}

TEST(KillTest, AnUnconfirmedTrackIsNotJudgedAgainLater) {
  auto readings = frames(40);
  sight(readings, 10, 30);
  banner(readings, 20);  // long after the first sighting at 2.0 s
  EXPECT_TRUE(detect_kills(readings).empty());
}

TEST(KillTest, AnEntryThatBlinksIsOneKill) {
  // Too far in colour for the first rule and seen again after more than 1 s: a new track.
  FeedSighting again = entry;
  again.g += 12;
  auto blink = frames(60);
  sight(blink, 10, 12);
  sight(blink, 19, 21, again);
  banner(blink, 10);
  banner(blink, 19);
  EXPECT_EQ(times(detect_kills(blink)), std::vector<double>{2.0});

  // Another entry in a frame between: not a blink.
  auto busy = blink;
  sight(busy, 15, 15, FeedSighting{900, 200, 10, 10, 10});
  EXPECT_EQ(times(detect_kills(busy)), (std::vector<double>{2.0, 3.8}));

  // No frame between the two tracks (the second entry 40 rows up): judged as usual.
  FeedSighting above = again;
  above.y -= 40;
  auto adjacent = frames(60);
  sight(adjacent, 10, 12);
  sight(adjacent, 13, 15, above);
  banner(adjacent, 10);
  EXPECT_EQ(times(detect_kills(adjacent)), (std::vector<double>{2.0, 2.6}));
}

TEST(AceTest, AnAceMustFollowAKillClosely) {
  struct Case {
    const char* name;
    double kill;
    std::vector<double> aces;
  };
  // The banner in frames 20..23: the candidate is frame 22's 4.4 s − 0.4 = 4.0 s.
  for (const Case& c :
       {Case{"kill 3.95 s before", 0.05, {4.0}}, Case{"kill 0.45 s after", 4.45, {4.0}},
        Case{"kill 4.05 s before", -0.05, {}}, Case{"kill 0.55 s after", 4.55, {}}}) {
    auto readings = frames(60);
    for (std::size_t k = 20; k <= 23; ++k)
      readings[k].glyph = 0.01;
    expect_times(detect_aces(readings, {{c.kill, "kill", "Kill"}}), c.aces, c.name);
  }
}

TEST(AceTest, AcesComeMoreThanTwentySecondsApart) {
  auto readings = frames(300);
  const std::vector<Event> kills = {
      {0, "kill", "Kill"}, {20, "kill", "Kill"}, {21, "kill", "Kill"}};
  for (std::size_t start : {3u, 102u, 108u}) {  // candidates at 0.6, 20.4 and 21.6 s
    for (std::size_t k = start; k < start + 3; ++k)
      readings[k].glyph = 0;
  }
  expect_times(detect_aces(readings, kills), {0.6, 21.6}, "19.8 s, then 21 s after");
}

// Slot C ready (bright) in the frames before `dark`, then grey.
std::vector<FrameReading> c_used_at(std::size_t n, std::size_t dark) {
  auto readings = frames(n);
  for (std::size_t k = 0; k < dark; ++k)
    readings[k].slots[0] = {1, 0};
  return readings;
}

TEST(AbilityTest, ASlotThatGoesDarkAndGreyIsAnAbilityUse) {
  auto readings = c_used_at(20, 5);
  const auto uses = detect_abilities(readings);
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0], (Event{1.0, "ability", "C"}));

  // Three frames: no check at all; four: only frame 0, which has no ready frames before it.
  EXPECT_TRUE(detect_abilities(c_used_at(3, 2)).empty());
  EXPECT_TRUE(detect_abilities(c_used_at(4, 2)).empty());
  // One ready frame before is not enough.
  auto once = c_used_at(20, 5);
  once.at(3).slots[0] = {0, 1};
  EXPECT_TRUE(detect_abilities(once).empty());
}

TEST(AbilityTest, ASlotDoesNotFireWhileAnotherSlotFlips) {
  auto readings = c_used_at(20, 8);
  for (std::size_t k = 0; k < 10; ++k)
    readings[k].slots[2] = {1, 0};  // E goes dark at frame 10, within 3 frames of 8
  EXPECT_TRUE(detect_abilities(readings).empty());

  auto steady = c_used_at(20, 8);
  for (std::size_t k = 0; k < 12; ++k)
    steady[k].slots[2] = {1, 0};  // E goes dark at 12: 4 frames away, both fire
  EXPECT_EQ(detect_abilities(steady).size(), 2u);
}

TEST(AbilityTest, ADarkSlotMustTurnGreyAndTheHudMustBeThere) {
  auto black = c_used_at(20, 5);
  for (auto& r : black)
    if (r.slots[0].bright == 0) r.slots[0].grey = 0;
  EXPECT_TRUE(detect_abilities(black).empty());

  auto no_hud = c_used_at(20, 5);
  for (std::size_t slot = 1; slot < 4; ++slot)
    no_hud[6].slots[slot] = {0, 0};
  EXPECT_TRUE(detect_abilities(no_hud).empty());
}

ScoreSample digit(std::size_t column, std::size_t width) {
  ScoreSample sample;
  for (std::size_t row = 3; row < 20; ++row) {
    for (std::size_t c = column; c < column + width; ++c)
      sample.mask[row * score_columns + c] = true;
  }
  sample.luma60 = 30;
  return sample;
}

TEST(RoundTest, MaskMissesCountCellsWithNoNeighbour) {
  const ScoreSample one = digit(15, 2);
  EXPECT_EQ(mask_misses(one, one), 0u);
  EXPECT_EQ(mask_misses(one, digit(16, 2)), 0u);  // one column off still has a neighbour
  EXPECT_EQ(mask_misses(one, digit(17, 2)), 17u);
  EXPECT_EQ(mask_misses(one, ScoreSample{}), 34u);
}

// Left digit `first` for `switch_at` frames, then `second`.
std::vector<FrameReading> score_readings(std::size_t n, const std::vector<std::size_t>& changes) {
  auto readings = frames(n);
  std::size_t width = 2;
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t change : changes)
      if (k == change) width = width == 2 ? 6 : 2;
    readings[k].left = digit(13, width);
  }
  return readings;
}

TEST(RoundTest, AScoreChangeIsARoundUnlessChangesComeTooClose) {
  EXPECT_EQ(score_change_times(score_readings(120, {50}), ScoreSide::left),
            std::vector<double>{10.0});
  EXPECT_EQ(times(detect_rounds(score_readings(120, {50}))), std::vector<double>{10.0});
  // The first digit seen is never a change.
  EXPECT_TRUE(score_change_times(score_readings(30, {}), ScoreSide::left).empty());
  // A change lasting fewer than 5 readings is no change.
  EXPECT_TRUE(score_change_times(score_readings(60, {20, 24}), ScoreSide::left).empty());
  // 19 s apart: every round dropped; 20 s apart: both kept.
  EXPECT_TRUE(detect_rounds(score_readings(300, {50, 145})).empty());
  EXPECT_EQ(times(detect_rounds(score_readings(300, {50, 150}))),
            (std::vector<double>{10.0, 30.0}));
  // Unreadable readings (too bright overall) change nothing.
  auto glare = score_readings(120, {50});
  for (std::size_t k = 50; k < 120; ++k)
    glare[k].left.luma60 = 200;
  EXPECT_TRUE(detect_rounds(glare).empty());
}

TEST(HighlightsTest, EqualTimesKeepKillAceAbilityRound) {
  auto readings = frames(200);
  sight(readings, 50, 52);
  banner(readings, 50);
  for (std::size_t k = 50; k <= 52; ++k)
    readings[k].glyph = 0;  // third frame 10.4 s: the ACE at 10.0 s
  for (std::size_t k = 0; k < 50; ++k)
    readings[k].slots[3] = {1, 0};
  for (std::size_t k = 0; k < readings.size(); ++k)
    readings[k].right = digit(13, k < 50 ? 2 : 6);
  const auto events = find_highlights(readings);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (Event{10.0, "kill", "Kill"}));
  EXPECT_EQ(events[1].kind, "ace");
  EXPECT_NEAR(events[1].t, 10.0, 1e-9);
  EXPECT_EQ(events[2], (Event{10.0, "ability", "Ult"}));
  EXPECT_EQ(events[3], (Event{10.0, "round", "Round"}));
}

}  // namespace
}  // namespace quenda::highlights
