#pragma once

// Short-lived engines for questions asked while Instant Replay is off or must not be disturbed:
// the capability probe and the device lists. Each answers one request and is then stopped in the
// background.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/engine_host/engine_host.hpp"
#include "common/json/value.hpp"
#include "platform/files.hpp"

namespace quenda::app {

// One request on an engine of its own, which is then stopped on the blocking pool (or, when the
// request could not be written, released so that it ends by itself).
Result<json::Value> engine_oneshot(EngineSetup& setup, engine::Operation op, json::Value params,
                                   std::chrono::seconds limit);

inline constexpr std::string_view caps_file_name = "caps.json";

// The cached capabilities in the data folder: any JSON value, null when the file is missing or
// holds no JSON.
json::Value load_caps(platform::Files& files, const std::filesystem::path& data_folder);

// Stores new capabilities: in the program's cache (`store`), in "caps.json" (a failed write is
// ignored) and for the pages ("app://caps", `announce`).
void reload_caps(platform::Files& files, const std::filesystem::path& data_folder,
                 const json::Value& caps, const std::function<void(const json::Value&)>& store,
                 const std::function<void(const json::Value&)>& announce);

// Probes with the capture configuration; the reply's "caps" (null when it has none) is handed to
// `reload_caps` and returned. A failure stores nothing.
Result<json::Value> probe_engine_caps(EngineSetup& setup, json::Value config,
                                      const std::function<void(const json::Value& caps)>& reload);

// The engine's device lists ("outputs", "inputs", "monitors"), handed to `store` on success.
Result<json::Value> list_engine_devices(EngineSetup& setup,
                                        const std::function<void(const json::Value&)>& store);

}  // namespace quenda::app
