/*
 * Passes libobs's messages to the engine log, dropping those for which log_line_for gives no line.
 */
#include "engine/obs_log.hpp"

#include "engine/engine_log.hpp"
#include "engine/obs/obs.hpp"

namespace quenda::engine {

void obs_log_handler(int level, const char* format, va_list args, void*) {
  if (std::optional<std::string> line = obs::log_line_for(level, format, args)) log_line(*line);
}

}  // namespace quenda::engine
