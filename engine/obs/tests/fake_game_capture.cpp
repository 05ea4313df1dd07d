// The fake's game capture: FAKE_OBS_HOOKED names the hooked executable (unset: "get_hooked"
// fails, as without a hook procedure; empty: hooked with an empty name); FAKE_OBS_GAME_SIZE
// ("WxH") is every source's size, 0x0 when unset.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/obs/tests/fake_obs.hpp"

using namespace quenda::obs;

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* hooked_game() {
  return std::getenv("FAKE_OBS_HOOKED");
}

uint32_t game_size(bool height) {
  unsigned width = 0, tall = 0;
  if (const char* size = std::getenv("FAKE_OBS_GAME_SIZE"))
    std::sscanf(size, "%ux%u", &width, &tall);
  return height ? tall : width;
}

}  // namespace

FAKE_EXPORT bool proc_handler_call(ProcHandler*, const char* name, CallData*) {
  fake_obs_record("proc_handler_call");
  return std::strcmp(name, "get_hooked") != 0 || hooked_game() != nullptr;
}

FAKE_EXPORT bool calldata_get_data(const CallData*, const char* name, void* out, size_t size) {
  fake_obs_record("calldata_get_data");
  if (std::strcmp(name, "hooked") != 0 || size != 1 || hooked_game() == nullptr) return false;
  *static_cast<uint8_t*>(out) = 1;
  return true;
}

FAKE_EXPORT bool calldata_get_string(const CallData*, const char* name, const char** value) {
  fake_obs_record("calldata_get_string");
  if (std::strcmp(name, "executable") == 0) {
    *value = hooked_game();
    return *value != nullptr && **value != '\0';
  }
  return true;
}

FAKE_EXPORT uint32_t obs_source_get_width(Source*) {
  return game_size(false);
}

FAKE_EXPORT uint32_t obs_source_get_height(Source*) {
  return game_size(true);
}
