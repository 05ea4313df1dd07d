#pragma once

#include "engine/obs/functions.hpp"

// Adds a call to the fake's call log.
void fake_obs_record(const char* name);
