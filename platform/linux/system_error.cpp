#include "platform/linux/system_error.hpp"

#include <string.h>

namespace quenda::platform::linux_impl {

std::string system_reason(int error_number) {
  // Unlike strerror, this is thread-safe and does not depend on the locale.
  const char* description = strerrordesc_np(error_number);
  if (description == nullptr) return "system error " + std::to_string(error_number);
  return description;
}

Error system_error(std::string what, int error_number) {
  return Error(std::move(what)).because(system_reason(error_number));
}

}  // namespace quenda::platform::linux_impl
