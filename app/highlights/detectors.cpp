/*
 * Turns the per-frame readings of a clip, which must be in time order, into kill, ace, ability and
 * round events. find_highlights passes the same readings to each detector; kills come first
 * because detect_aces accepts a candidate only near one of them. Kills follow feed entries from
 * frame to frame, aces and abilities look for short runs of frames, and rounds wait until a new
 * score digit holds steady. Nothing is kept between calls.
 */
#include "app/highlights/detectors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quenda::highlights {
namespace {

// One feed entry followed over frames. `x` and `first_t` stay as first seen, while the row, colour
// and `last_t` follow the latest sighting.
struct FeedTrack {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  double first_t = 0;
  double last_t = 0;
  std::int32_t r = 0, g = 0, b = 0;
  std::uint32_t sightings = 0;
  bool emitted = false;
};

std::int64_t distance(std::int64_t a, std::int64_t b) {
  return a > b ? a - b : b - a;
}

bool colours_within(const FeedTrack& track, std::int32_t r, std::int32_t g, std::int32_t b,
                    std::int64_t limit) {
  return distance(track.r, r) <= limit && distance(track.g, g) <= limit &&
         distance(track.b, b) <= limit;
}

// The track a sighting continues, by the first of the three rules that finds one.
std::optional<std::size_t> matching_track(const std::vector<FeedTrack>& tracks,
                                          const std::vector<bool>& used, const FeedSighting& s,
                                          double t) {
  // Same column and colour within 7 s. Neither the row nor `used` counts here, so an entry is
  // still found after it moved.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const FeedTrack& track = tracks[i];
    if (t - track.last_t < 7.0 && distance(track.x, s.x) <= 6 &&
        colours_within(track, s.r, s.g, s.b, 10)) {
      return i;
    }
  }
  // Same place within 1 s, whatever the colour, provided no sighting of this frame has taken the
  // track.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const FeedTrack& track = tracks[i];
    if (!used[i] && t - track.last_t <= 1.0 && distance(track.x, s.x) <= 6 &&
        distance(track.y, s.y) <= 4) {
      return i;
    }
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const FeedTrack& track = tracks[i];
    if (used[i] || t - track.last_t > 1.0) continue;
    // Positive when the entry moved up: from row 120 to 90 gives 30, which fits, while a move down
    // gives a negative value and fails. The colour is checked only when the column is off by 3 to
    // 6.
    const std::int64_t below = static_cast<std::int64_t>(track.y) - s.y;
    const std::int64_t dx = distance(track.x, s.x);
    if (below >= 1 && below <= 32 &&
        (dx <= 2 || (dx >= 3 && dx <= 6 && colours_within(track, s.r, s.g, s.b, 24)))) {
      return i;
    }
  }
  return std::nullopt;
}

// The entry only went missing for a moment: an earlier track of it ended just before, and the
// frames between show no entry at all.
bool continues_earlier_track(const std::vector<FeedTrack>& tracks, std::size_t index,
                             const std::vector<FrameReading>& readings) {
  const FeedTrack& track = tracks[index];
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const FeedTrack& other = tracks[i];
    if (i == index || !(track.first_t > other.last_t) || track.first_t - other.last_t > 5.0 ||
        distance(other.x, track.x) > 6 || !colours_within(other, track.r, track.g, track.b, 14)) {
      continue;
    }
    // With no reading in between, nothing shows a gap and the track counts as new. If one track
    // ends at 10.0 and the next starts at 10.4, an empty reading at 10.2 makes it a continuation.
    bool any_between = false;
    bool all_empty = true;
    for (const FrameReading& reading : readings) {
      if (reading.t > other.last_t && reading.t < track.first_t) {
        any_between = true;
        if (!reading.sightings.empty()) all_empty = false;
      }
    }
    if (any_between && all_empty) return true;
  }
  return false;
}

bool banner_near(const std::vector<FrameReading>& readings, double t) {
  return std::any_of(readings.begin(), readings.end(), [t](const FrameReading& reading) {
    return std::abs(reading.t - t) <= 0.8 && reading.strength >= 30.0 && reading.symmetry >= 0.6;
  });
}

bool is_ready(const SlotReading& slot) {
  return slot.bright >= 0.8;
}

// Whether `slot` went dark at frame `i` while the HUD around it stayed steady.
bool slot_fires(const std::vector<FrameReading>& readings, std::size_t slot, std::size_t i) {
  const std::size_t n = readings.size();
  // Frame i + 2 must exist, which the caller's loop bound guarantees. The slot has to be dark in
  // all three frames, then grey at least once in up to six frames from i.
  for (std::size_t k = i; k <= i + 2; ++k) {
    if (readings[k].slots[slot].bright > 0.1) return false;
  }
  bool greyed = false;
  for (std::size_t k = i; k < std::min(i + 6, n); ++k)
    greyed = greyed || readings[k].slots[slot].grey >= 0.6;
  if (!greyed) return false;
  // Each of the three frames needs another slot that is bright or grey; otherwise the whole HUD
  // may have vanished.
  for (std::size_t k = i; k <= i + 2; ++k) {
    bool hud_seen = false;
    for (std::size_t other = 0; other < slot_count; ++other) {
      const SlotReading& reading = readings[k].slots[other];
      if (other != slot && (reading.bright >= 0.8 || reading.grey >= 0.6)) hud_seen = true;
    }
    if (!hud_seen) return false;
  }
  // Looks at the other slots over up to seven frames, for i = 10 frames 7 to 13. One that swings
  // between ready and dark rejects the use.
  const std::size_t from = i >= 3 ? i - 3 : 0;
  const std::size_t to = std::min(i + 3, n - 1);
  for (std::size_t other = 0; other < slot_count; ++other) {
    if (other == slot) continue;
    const double first = readings[from].slots[other].bright;
    for (std::size_t k = from; k <= to; ++k) {
      const double bright = readings[k].slots[other].bright;
      if ((first >= 0.8 && bright <= 0.1) || (first <= 0.1 && bright >= 0.8)) return false;
    }
  }
  return true;
}

std::uint32_t true_cells(const ScoreSample& sample) {
  return static_cast<std::uint32_t>(std::count(sample.mask.begin(), sample.mask.end(), true));
}

bool is_readable(const ScoreSample& sample) {
  const std::uint32_t cells = true_cells(sample);
  return cells >= 8 && cells <= 110 && sample.luma60 <= 125;
}

// Misses are added both ways because mask_misses is one-sided. The limit is strict: at 60 cells it
// is 5, so 4 misses pass; at 110 it is 6.6, so 6 pass.
bool same_digit(const ScoreSample& a, const ScoreSample& b) {
  const double larger = std::max(true_cells(a), true_cells(b));
  return mask_misses(a, b) + mask_misses(b, a) < std::max(5.0, 0.06 * larger);
}

}  // namespace

std::vector<Event> detect_kills(const std::vector<FrameReading>& readings) {
  std::vector<Event> kills;
  std::vector<FeedTrack> tracks;
  for (const FrameReading& reading : readings) {
    std::vector<bool> used(tracks.size(), false);
    for (const FeedSighting& s : reading.sightings) {
      std::size_t index = 0;
      if (auto match = matching_track(tracks, used, s, reading.t)) {
        index = *match;
      } else {
        // Starts at 0 sightings since the increment below also counts this one; `used` grows with
        // `tracks` to keep the indexes aligned.
        tracks.push_back({s.x, s.y, reading.t, reading.t, s.r, s.g, s.b, 0, false});
        used.push_back(false);
        index = tracks.size() - 1;
      }
      used[index] = true;
      // Taken only after the push_back, which may move the tracks in memory.
      FeedTrack& track = tracks[index];
      ++track.sightings;
      track.r = s.r;
      track.g = s.g;
      track.b = s.b;
      track.y = s.y;
      track.last_t = reading.t;
      // Judged once, at the third sighting, but dated to the first. A track refused here is not
      // tried again.
      if (track.sightings != 3 || track.emitted) continue;
      track.emitted = true;
      if (continues_earlier_track(tracks, index, readings)) continue;
      if (banner_near(readings, track.first_t)) kills.push_back({track.first_t, "kill", "Kill"});
    }
  }
  return kills;
}

std::vector<Event> detect_aces(const std::vector<FrameReading>& readings,
                               const std::vector<Event>& kills) {
  std::vector<Event> aces;
  double last = -std::numeric_limits<double>::infinity();
  int run = 0;
  for (const FrameReading& reading : readings) {
    run = reading.glyph < 0.12 ? run + 1 : 0;
    // Exactly 3, so one unbroken run gives one candidate however long it lasts.
    if (run != 3) continue;
    // Goes back to the run's first frame at 0.2 s per frame: 12.0, 12.2, 12.4 gives 12.0.
    const double candidate = reading.t - 0.4;
    const bool follows_kill = std::any_of(kills.begin(), kills.end(), [candidate](const Event& k) {
      return candidate - k.t >= -0.5 && candidate - k.t <= 4.0;
    });
    if (candidate - last > 20.0 && follows_kill) {
      aces.push_back({candidate, "ace", "ACE"});
      last = candidate;
    }
  }
  return aces;
}

std::vector<Event> detect_abilities(const std::vector<FrameReading>& readings) {
  std::vector<Event> uses;
  const std::size_t n = readings.size();
  if (n <= 3) return uses;
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    int ready = 0;
    for (std::size_t i = 0; i + 3 < n; ++i) {
      if (is_ready(readings[i].slots[slot])) {
        ++ready;
        continue;
      }
      // Only the first frame after at least two ready ones is tried, since `ready` is reset below.
      if (ready >= 2 && slot_fires(readings, slot, i)) {
        uses.push_back({readings[i].t, "ability", slot_labels[slot]});
      }
      ready = 0;
    }
  }
  return uses;
}

std::uint32_t mask_misses(const ScoreSample& a, const ScoreSample& b) {
  std::uint32_t misses = 0;
  for (std::size_t row = 0; row < score_rows; ++row) {
    for (std::size_t column = 0; column < score_columns; ++column) {
      if (!a.mask[row * score_columns + column]) continue;
      bool near = false;
      // The neighbourhood is cut at the mask's edges; `row - 1` would wrap at row 0.
      for (std::size_t r = row > 0 ? row - 1 : 0; r <= std::min(row + 1, score_rows - 1); ++r) {
        for (std::size_t c = column > 0 ? column - 1 : 0;
             c <= std::min(column + 1, score_columns - 1); ++c) {
          near = near || b.mask[r * score_columns + c];
        }
      }
      if (!near) ++misses;
    }
  }
  return misses;
}

std::vector<double> score_change_times(const std::vector<FrameReading>& readings, ScoreSide side) {
  std::vector<double> changes;
  std::optional<ScoreSample> stable;
  std::optional<ScoreSample> candidate;
  std::vector<double> run;
  for (const FrameReading& reading : readings) {
    const ScoreSample& sample = side == ScoreSide::left ? reading.left : reading.right;
    // Unreadable frames neither count towards a candidate's run nor break it.
    if (!is_readable(sample)) continue;
    if (stable && same_digit(sample, *stable)) {
      run.clear();
      candidate.reset();
    } else if (candidate && same_digit(sample, *candidate)) {
      run.push_back(reading.t);
      if (run.size() == 5) {
        // The first digit to hold for five readable frames is only the starting score, so no
        // change is recorded. Later ones are dated to the first of their five frames.
        if (stable) changes.push_back(run.front());
        stable = candidate;
        candidate.reset();
        run.clear();
      }
    } else {
      candidate = sample;
      run = {reading.t};
    }
  }
  return changes;
}

std::vector<Event> detect_rounds(const std::vector<FrameReading>& readings) {
  std::vector<double> times = score_change_times(readings, ScoreSide::left);
  const std::vector<double> right = score_change_times(readings, ScoreSide::right);
  times.insert(times.end(), right.begin(), right.end());
  std::sort(times.begin(), times.end());
  std::vector<Event> rounds;
  for (std::size_t i = 1; i < times.size(); ++i) {
    // Changes at 30, 95 and 110 s give no rounds, since 15 s is under the limit; both sides
    // changing at once has the same effect.
    if (times[i] - times[i - 1] < 20.0) return rounds;
  }
  for (double t : times)
    rounds.push_back({t, "round", "Round"});
  return rounds;
}

std::vector<Event> find_highlights(const std::vector<FrameReading>& readings) {
  std::vector<Event> events = detect_kills(readings);
  // `events` must hold only kills here, so this comes before the inserts.
  const std::vector<Event> aces = detect_aces(readings, events);
  events.insert(events.end(), aces.begin(), aces.end());
  const std::vector<Event> uses = detect_abilities(readings);
  events.insert(events.end(), uses.begin(), uses.end());
  const std::vector<Event> rounds = detect_rounds(readings);
  events.insert(events.end(), rounds.begin(), rounds.end());
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.t < b.t; });
  return events;
}

}  // namespace quenda::highlights
