/*
 * Runs a short-lived engine for a single request: it is started, asked, waited for up to a limit,
 * and then handed to a background stop. The capability probe and the device listing both go
 * through engine_oneshot and call their callback only after a successful reply, so a failed run
 * leaves earlier data untouched. load_caps and reload_caps are the two ends of the cache file, one
 * reading it and the other replacing it when new capabilities arrive.
 */
#include "app/engine_host/temporary_engine.hpp"

#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "common/log.hpp"

namespace quenda::app {

Result<json::Value> engine_oneshot(EngineSetup& setup, engine::Operation op, json::Value params,
                                   std::chrono::seconds limit) {
  // No routing is passed: the caller wants just the one reply, so this engine's events have no
  // receiver.
  auto spawned = spawn_engine(setup, std::nullopt);
  if (!spawned) return spawned.take_error();
  std::unique_ptr<EngineHost> host = std::move(*spawned);
  auto receiver = engine_request(*host, op, std::move(params));
  // Dropping the host closes the engine's input, and it ends by itself.
  if (!receiver) return receiver.take_error();
  auto outcome = engine_request_timeout(*receiver, limit);
  // A std::function must be copyable and a unique_ptr is not, so the host travels inside a
  // shared_ptr. The stop is queued after a time-out as well as after a reply.
  auto shared = std::make_shared<std::unique_ptr<EngineHost>>(std::move(host));
  setup.run_blocking([shared] { stop_engine_blocking(std::move(*shared)); });
  return outcome;
}

json::Value load_caps(platform::Files& files, const std::filesystem::path& data_folder) {
  auto text = files.read(data_folder / caps_file_name);
  if (!text) return json::Value();
  auto caps = json::parse(*text);
  return caps ? std::move(caps).value() : json::Value();
}

void reload_caps(platform::Files& files, const std::filesystem::path& data_folder,
                 const json::Value& caps, const std::function<void(const json::Value&)>& store,
                 const std::function<void(const json::Value&)>& announce) {
  // The program's cache is filled before the announcement, so a listener that reads it back finds
  // the new value.
  store(caps);
  auto written = files.write(data_folder / caps_file_name, json::to_compact(caps),
                             platform::Durability::buffered);
  if (!written) log::warning("Could not write the capabilities cache: " + written.error().text());
  announce(caps);
}

Result<json::Value> probe_engine_caps(EngineSetup& setup, json::Value config,
                                      const std::function<void(const json::Value& caps)>& reload) {
  auto reply = engine_oneshot(setup, engine::Operation::probe,
                              json::Object{{"config", std::move(config)}}, engine_timeouts::probe);
  if (!reply) return reply.take_error();
  const json::Value* found = reply->find("caps");
  // The value is copied because found points into reply, which ends with this function.
  json::Value caps = found ? *found : json::Value();
  reload(caps);
  return caps;
}

Result<json::Value> list_engine_devices(EngineSetup& setup,
                                        const std::function<void(const json::Value&)>& store) {
  auto reply =
      engine_oneshot(setup, engine::Operation::devices, json::Object(), engine_timeouts::devices);
  if (!reply) return reply.take_error();
  store(*reply);
  return reply;
}

}  // namespace quenda::app
