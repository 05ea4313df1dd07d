/*
 * Writes the capabilities as JSON and ends sessions: `end_session` must call `shutdown` while it
 * still owns the session, because the answer decides how `drop_session` lets it go.
 */
#include "engine/session.hpp"

#include "engine/engine_log.hpp"

namespace quenda::engine {

json::Value to_value(const Capabilities& caps) {
  json::Array codecs;
  for (const auto& codec : caps.codecs)
    codecs.emplace_back(codec);
  return json::Object{{"adapter", caps.adapter},
                      {"codecs", std::move(codecs)},
                      {"obsVersion", caps.obs_version},
                      {"vendor", caps.vendor}};
}

void drop_session(std::unique_ptr<Session> session, bool shut_down) {
  // The by-value parameter destroys the session on this return.
  if (shut_down) return;
  log_line("libobs is still releasing an output: the engine ends without unloading it");
  static_cast<void>(session.release());
}

void end_session(std::unique_ptr<Session> session) {
  if (!session) return;
  bool shut_down = session->shutdown();
  drop_session(std::move(session), shut_down);
}

}  // namespace quenda::engine
