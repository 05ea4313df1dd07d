#include "voice-types/cable.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace voice_types {
namespace {

// Only A to Z are folded: every byte of a non-ASCII character stays as it is.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string fold_ascii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool is_cable_folded(std::string_view folded) {
  constexpr std::array<std::string_view, 3> anywhere = {"vb-audio virtual cable", "vb-cable",
                                                        "hi-fi cable"};
  // The lettered cables need their trailing blank: "cable-a" alone is no cable.
  constexpr std::array<std::string_view, 6> at_start = {"cable input", "cable output", "cable-a ",
                                                        "cable-b ",    "cable-c ",     "cable-d "};
  return std::ranges::any_of(anywhere,
                             [&](std::string_view text) { return contains(folded, text); }) ||
         std::ranges::any_of(at_start,
                             [&](std::string_view text) { return folded.starts_with(text); });
}

}  // namespace

bool is_virtual_cable(std::string_view name) {
  return is_cable_folded(fold_ascii(name));
}

bool is_virtual_bridge(std::string_view name) {
  const std::string folded = fold_ascii(name);
  return is_cable_folded(folded) || contains(folded, "vb-audio");
}

}  // namespace voice_types
