#pragma once

#include <cstdarg>

namespace quenda::engine {

// libobs's log callback, called from libobs's threads: its messages go to the engine log only.
void obs_log_handler(int level, const char* format, va_list args, void* param);

}  // namespace quenda::engine
