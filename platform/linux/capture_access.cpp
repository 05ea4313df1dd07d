#include "platform/capture_access.hpp"

namespace quenda::platform {
namespace {

// X11 draws no border around captured windows and asks nobody: access is always there.
class X11CaptureAccess final : public CaptureAccess {
 public:
  bool request_borderless() override { return true; }
};

}  // namespace

CaptureAccess& capture_access() {
  static X11CaptureAccess real;
  return real;
}

}  // namespace quenda::platform
