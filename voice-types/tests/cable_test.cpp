/*
 * Checks how device names are classed as virtual cables and as virtual bridges, by running one
 * table of names through both functions. A failing name is printed in quotes, so that a blank at
 * either end shows.
 */
#include "voice-types/cable.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voice_types {
namespace {

struct NameCase {
  std::string name;
  bool cable;
  bool bridge;
};

TEST(CableNames, RecognisesCablesAndBridgesByName) {
  // Letter case is ignored, but spacing and position count: "cable input" matches, while a leading
  // or doubled blank does not.
  const NameCase cases[] = {
      {"CABLE Input (VB-Audio Virtual Cable)", true, true},
      {"CABLE Output (VB-Audio Virtual Cable)", true, true},
      {"cable input", true, true},
      {"Cable OUTPUT", true, true},
      {"vb-audio virtual cable", true, true},
      {"Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)", true, true},
      {"HI-FI CABLE Output", true, true},
      {"CABLE-A Input (VB-Audio Cable A)", true, true},
      {"CABLE-B Output (VB-Audio Cable B)", true, true},
      {"CABLE-C Input (VB-Audio Cable C)", true, true},
      {"cable-d output", true, true},
      {"Speakers (VB-CABLE)", true, true},
      // Near misses.
      {"CABLE-E Input", false, false},
      {"cable-a", false, false},
      {"CABLE-A", false, false},
      {"cable-a(x)", false, false},
      {"My CABLE Input", false, false},
      {" CABLE Input", false, false},
      {"CABLE  Input", false, false},
      {"CÁBLE INPUT", false, false},
      {"Cable Inpút", false, false},
      {"VB CABLE", false, false},
      {"Line 1 (VB-Audio Point)", false, true},
      {"VB-AUDIO Voicemeeter VAIO", false, true},
      {"Speakers", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_virtual_cable(c.name), c.cable) << '"' << c.name << '"';
    EXPECT_EQ(is_virtual_bridge(c.name), c.bridge) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace voice_types
