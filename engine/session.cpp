#include "engine/session.hpp"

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

}  // namespace quenda::engine
