#include "platform/webview.hpp"

#include <utility>

namespace quenda::platform {

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

Responder::~Responder() {
  // A call must never be left waiting: a responder dropped silently answers with a failure.
  send(false, "\"The command ended without a reply\"");
}

void Responder::succeed(std::string value_json) {
  send(true, std::move(value_json));
}

void Responder::fail(std::string error_json) {
  send(false, std::move(error_json));
}

bool Responder::replied() {
  std::lock_guard lock(mutex_);
  return !deliver_;
}

void Responder::send(bool ok, std::string json) {
  Deliver deliver;
  {
    std::lock_guard lock(mutex_);
    deliver = std::exchange(deliver_, nullptr);
  }
  if (deliver) deliver(ok, std::move(json));
}

}  // namespace quenda::platform
