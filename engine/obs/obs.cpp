/*
 * Loads libobs at run time and turns it into a table of callable functions, then builds on that
 * table: settings objects, call data, string conversion, plug-in loading, the version check and
 * log formatting. Handles and Data objects keep a pointer to the Obs they were made with, so it
 * must stay at its address and outlive them; a move leaves the old object with null entries.
 */
#include "engine/obs/obs.hpp"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <utility>

#include "common/json/utf8.hpp"
#include "engine/obs/profile.hpp"

namespace quenda::obs {

namespace {

std::string loader_error() {
  // dlerror clears the message it returns, so it can be read just once per failure.
  const char* text = dlerror();
  return text != nullptr ? text : "the loader did not report the error";
}

}  // namespace

Result<Obs> Obs::load(const std::filesystem::path& path) {
  dlerror();
  // RTLD_NOW resolves the library's own undefined functions here, so a missing dependency fails
  // the load instead of a later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error("dlopen failed").because(loader_error());
  Obs obs;
  // Stored before the look-ups, so that returning early on a missing name unloads the library
  // through the destructor.
  obs.library_ = library;
  // One lookup routine for every entry; the first missing name ends the load.
  auto look_up = [&](const char* name, auto& entry) -> std::optional<Error> {
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) {
      return Error(std::string(profile::library_name) + " missing " + name).because(loader_error());
    }
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
    return std::nullopt;
  };
#define QUENDA_OBS_LOOK_UP(name, ret, params) \
  if (auto missing = look_up(#name, obs.name)) return std::move(*missing);
  QUENDA_OBS_FUNCTIONS(QUENDA_OBS_LOOK_UP)
#undef QUENDA_OBS_LOOK_UP
  return obs;
}

// The member initialisers have already set library_ to null, so the assignment finds nothing to
// unload.
Obs::Obs(Obs&& other) noexcept {
  *this = std::move(other);
}

Obs& Obs::operator=(Obs&& other) noexcept {
  if (this == &other) return *this;
  if (library_ != nullptr) dlclose(library_);
  library_ = std::exchange(other.library_, nullptr);
#define QUENDA_OBS_MOVE(name, ret, params) name = std::exchange(other.name, nullptr);
  QUENDA_OBS_FUNCTIONS(QUENDA_OBS_MOVE)
#undef QUENDA_OBS_MOVE
  return *this;
}

Obs::~Obs() {
  if (library_ != nullptr) dlclose(library_);
}

Result<Obs> load_obs(const Paths& paths, LogHandler log_handler) {
  auto obs = Obs::load(paths.library());
  if (!obs) return obs;
  obs->base_set_log_handler(log_handler, nullptr);
  return obs;
}

Data::Data(const Obs& obs) : obs_(&obs), settings_(obs.obs_data_create()) {}

Data::Data(Data&& other) noexcept
    : obs_(other.obs_), settings_(std::exchange(other.settings_, nullptr)) {}

Data::~Data() {
  if (settings_ != nullptr) obs_->obs_data_release(settings_);
}

Data& Data::integer(std::string_view key, int64_t value) {
  obs_->obs_data_set_int(settings_, cs(key).c_str(), value);
  return *this;
}

Data& Data::text(std::string_view key, std::string_view value) {
  // The temporary copies last until the call returns, which is enough because libobs keeps its own
  // copy.
  obs_->obs_data_set_string(settings_, cs(key).c_str(), cs(value).c_str());
  return *this;
}

Data& Data::boolean(std::string_view key, bool value) {
  obs_->obs_data_set_bool(settings_, cs(key).c_str(), value);
  return *this;
}

// libobs's own fixed initialisation starts the stack after one machine word.
FixedCallData::FixedCallData(size_t size)
    : buffer_(size, 0),
      call_{.stack = buffer_.data(), .size = sizeof(void*), .capacity = size, .fixed = true} {}

std::string cs(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  for (char c : text) {
    // An inner NUL would cut the text short for C: "a", NUL, "b" becomes "ab" rather than "a".
    if (c != '\0') copy.push_back(c);
  }
  return copy;
}

std::string to_string(const char* text) {
  if (text == nullptr) return {};
  return json::sanitize_utf8(text);
}

void load_plugins(const Obs& obs, const Paths& paths) {
  for (std::string_view name : profile::plugin_allow_list) {
    std::string module_file = (paths.plugins / (std::string(name) + ".so")).string();
    std::string data_folder = (paths.data / "obs-plugins" / std::string(name)).string();
    Module* module = nullptr;
    constexpr int module_success = 0;
    // A module that does not open is passed over, and the remaining names are still tried.
    if (obs.obs_open_module(&module, module_file.c_str(), data_folder.c_str()) == module_success) {
      obs.obs_init_module(module);
    }
  }
  obs.obs_post_load_modules();
}

// Walks three dot-separated numbers and compares them as text: "1.2.3-4" yields "1.2.3", while
// "1.2" fails at the missing second dot and "1..3" at the empty number.
bool is_required_version(std::string_view reported) {
  size_t end = 0;
  for (int number = 0; number < 3; ++number) {
    if (number > 0) {
      if (end >= reported.size() || reported[end] != '.') return false;
      ++end;
    }
    size_t digits = end;
    while (end < reported.size() && reported[end] >= '0' && reported[end] <= '9')
      ++end;
    if (end == digits) return false;
  }
  bool number_ends = end == reported.size() || reported[end] < '0' || reported[end] > '9';
  return number_ends && reported.substr(0, end) == profile::required_version;
}

std::optional<std::string> log_line_for(int level, const char* format, va_list args) {
  const char* name = level == 100   ? "error"
                     : level == 200 ? "warning"
                     : level == 300 ? "info"
                                    : nullptr;
  // Levels above 300 are dropped; an unlisted one below, such as 250, is still logged, under
  // "debug".
  if (name == nullptr && level > 300) return std::nullopt;
  if (name == nullptr) name = "debug";
  // Zero-filled, so a null format gives an empty text. Longer messages are cut, and to_string
  // repairs a character split by the cut.
  std::array<char, 4096> buffer{};
  if (format != nullptr) std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string("[obs ") + name + "] " + to_string(buffer.data());
}

}  // namespace quenda::obs
