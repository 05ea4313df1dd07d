#pragma once

#include <string_view>

namespace voice_types {

// Virtual endpoints are told from real devices by their display name alone, the same way in the
// Voice Studio worker and in the main program.

// The name is one of the VB-Audio virtual cables (VB-CABLE, Hi-Fi Cable, CABLE-A to CABLE-D).
bool is_virtual_cable(std::string_view name);

// The name is a virtual cable or any other VB-Audio virtual device.
bool is_virtual_bridge(std::string_view name);

}  // namespace voice_types
