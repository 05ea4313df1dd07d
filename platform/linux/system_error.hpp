#pragma once

#include <string>

#include "common/error.hpp"

namespace quenda::platform::linux_impl {

// The system's own sentence for an errno value.
std::string system_reason(int error_number);

// "<what>" because of the system's reason for the errno value.
Error system_error(std::string what, int error_number);

}  // namespace quenda::platform::linux_impl
