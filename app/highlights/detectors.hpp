#pragma once

#include <cstdint>
#include <vector>

#include "app/highlights/measures.hpp"
#include "app/settings/clip_records.hpp"

namespace quenda::highlights {

using records::Event;

enum class ScoreSide { left, right };

// The kill events of the clip, in frame order.
std::vector<Event> detect_kills(const std::vector<FrameReading>& readings);
// The ACE events; each must follow one of the kills closely.
std::vector<Event> detect_aces(const std::vector<FrameReading>& readings,
                               const std::vector<Event>& kills);
// The ability uses, slot by slot (C, Q, E, Ult), each in frame order.
std::vector<Event> detect_abilities(const std::vector<FrameReading>& readings);
// The seconds at which the side's score digit changed to a new, steady digit.
std::vector<double> score_change_times(const std::vector<FrameReading>& readings, ScoreSide side);
// The round events: none at all when two score changes are too close to be real.
std::vector<Event> detect_rounds(const std::vector<FrameReading>& readings);
// The true cells of `a` with no true cell of `b` in their 3 × 3 neighbourhood.
std::uint32_t mask_misses(const ScoreSample& a, const ScoreSample& b);

// Every event of the clip, sorted by time (kills before aces, abilities and rounds at one time).
std::vector<Event> find_highlights(const std::vector<FrameReading>& readings);

}  // namespace quenda::highlights
