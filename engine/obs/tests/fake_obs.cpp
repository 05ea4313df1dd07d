// A stand-in for libobs with every function the engine looks up. Each call is recorded; the
// environment scripts the few answers the failure paths need:
//   FAKE_OBS_VERSION      the version string ("(null)" for a null pointer; default 29.0.2)
//   FAKE_OBS_RESET_VIDEO  obs_reset_video's result (default 0)
// Outputs keep whether they run (fake_outputs.cpp), audio capture callbacks are kept for the
// test to send sound through (fake_sound.cpp); every other call answers alike.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/obs/tests/fake_obs.hpp"

using namespace quenda::obs;

namespace {

std::mutex calls_mutex;
std::string calls;
char dummy_object[64];

int script_int(const char* variable, int fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr ? std::atoi(value) : fallback;
}

template <class T>
T answer(const char* name) {
  if constexpr (std::is_void_v<T>) {
    return;
  } else if constexpr (std::is_same_v<T, const char*>) {
    if (std::strcmp(name, "obs_get_version_string") != 0) return "";
    const char* version = std::getenv("FAKE_OBS_VERSION");
    if (version == nullptr) return "29.0.2";
    return std::strcmp(version, "(null)") == 0 ? nullptr : version;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(dummy_object);
  } else if constexpr (std::is_same_v<T, bool>) {
    // Enumerations list nothing; everything else succeeds.
    return std::strncmp(name, "obs_enum_", 9) != 0;
  } else {
    if (std::strcmp(name, "obs_reset_video") == 0) return script_int("FAKE_OBS_RESET_VIDEO", 0);
    if (std::strcmp(name, "obs_get_lagged_frames") == 0) return script_int("FAKE_OBS_LAGGED", 0);
    return T{};
  }
}

}  // namespace

void fake_obs_record(const char* name) {
  std::lock_guard lock(calls_mutex);
  calls += name;
  calls += '\n';
}

#pragma GCC diagnostic ignored "-Wunused-parameter"
#define FAKE_OBS_DEFINE(name, ret, params)                                  \
  extern "C" __attribute__((visibility("default"), weak)) ret name params { \
    fake_obs_record(#name);                                                 \
    return answer<ret>(#name);                                              \
  }
QUENDA_OBS_FUNCTIONS(FAKE_OBS_DEFINE)

// The calls made so far, one name a line; for the tests that hold the library open.
extern "C" __attribute__((visibility("default"))) const char* fake_obs_calls() {
  std::lock_guard lock(calls_mutex);
  static std::string copy;
  copy = calls;
  return copy.c_str();
}
