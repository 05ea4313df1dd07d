#pragma once

namespace quenda::platform {

// Permission to capture windows without the system's capture border.
class CaptureAccess {
 public:
  virtual ~CaptureAccess() = default;
  // Asks the user or the system; may block. True when access is granted.
  virtual bool request_borderless() = 0;
};

// The machine's real permission.
CaptureAccess& capture_access();

}  // namespace quenda::platform
