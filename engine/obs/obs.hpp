#pragma once

// The engine's only door into libobs: the library loaded by path, its functions looked up by
// name, and the small helpers for settings objects, call data and C strings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/obs/functions.hpp"
#include "engine/obs/paths.hpp"

namespace quenda::obs {

// The loaded library and one entry per function of QUENDA_OBS_FUNCTIONS. Created whole or not
// at all; dropping it unloads the library.
class Obs {
 public:
  // Loads the library at `path` (absolute) and looks up every function in table order.
  static Result<Obs> load(const std::filesystem::path& path);

  Obs(Obs&& other) noexcept;
  Obs& operator=(Obs&& other) noexcept;
  Obs(const Obs&) = delete;
  Obs& operator=(const Obs&) = delete;
  ~Obs();

#define QUENDA_OBS_ENTRY(name, ret, params) ret(*name) params = nullptr;
  QUENDA_OBS_FUNCTIONS(QUENDA_OBS_ENTRY)
#undef QUENDA_OBS_ENTRY

 private:
  Obs() = default;
  void* library_ = nullptr;
};

// Loads libobs from the runtime's bin folder and routes its log messages to `log_handler`.
Result<Obs> load_obs(const Paths& paths, LogHandler log_handler);

// Loads the allow-listed plug-ins from the runtime, each with its data folder. Loading every
// module found would also load the Qt front-end plug-in (which aborts without a QApplication)
// and rtmp-services (which goes to the network).
void load_plugins(const Obs& obs, const Paths& paths);

// A settings object being filled; owns one reference and releases it when dropped.
class Data {
 public:
  explicit Data(const Obs& obs);
  Data(Data&& other) noexcept;
  Data& operator=(Data&&) = delete;
  Data(const Data&) = delete;
  ~Data();

  Data& integer(std::string_view key, int64_t value);
  Data& text(std::string_view key, std::string_view value);
  Data& boolean(std::string_view key, bool value);

  Settings* get() const { return settings_; }

 private:
  const Obs* obs_;
  Settings* settings_;
};

// A call-data block over a zero-filled buffer of its own, set up as libobs's fixed call data.
class FixedCallData {
 public:
  explicit FixedCallData(size_t size);
  FixedCallData(FixedCallData&&) = delete;
  FixedCallData(const FixedCallData&) = delete;

  CallData* get() { return &call_; }

 private:
  std::vector<uint8_t> buffer_;
  CallData call_;
};

// An owned, NUL-terminated copy of `text` for libobs; inner NULs are left out.
std::string cs(std::string_view text);

// The text of a C string from libobs (empty for null), invalid UTF-8 replaced by U+FFFD.
std::string to_string(const char* text);

// Whether a reported libobs version is the required release: its leading major.minor.patch
// must be exactly profile::required_version (distributions append their own build suffixes).
bool is_required_version(std::string_view reported);

// The engine log line for a libobs message, "[obs <level>] <text>", formatted into at most
// 4,095 bytes; nothing for libobs's debug level.
std::optional<std::string> log_line_for(int level, const char* format, va_list args);

}  // namespace quenda::obs
