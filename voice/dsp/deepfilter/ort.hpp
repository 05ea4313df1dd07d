#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

struct OrtSession;
struct OrtIoBinding;
struct OrtValue;

namespace voice::onnx_runtime {

struct SessionDeleter {
  void operator()(OrtSession* session) const;
};
struct BindingDeleter {
  void operator()(OrtIoBinding* binding) const;
};
struct ValueDeleter {
  void operator()(OrtValue* value) const;
};

// How a session takes its memory. The defaults are what the voice chain runs with; the
// benchmark sets the others beside them.
struct MemoryOptions {
  // The CPU memory arena: tensors come from blocks kept between runs. Off: it takes a lock for
  // each of its allocations (174 a hop against 6 without it) and saves no time.
  bool arena = false;
  // Tensor placement planned once from the shapes of a run and reused.
  bool pattern = true;
  // One arena of the environment's, shared by every session, instead of one per session.
  bool shared_arena = false;
};

// One ONNX Runtime session on one thread, without spinning, whose tensors are our own buffers,
// bound once: each run reads and writes them in place.
class Session {
 public:
  static quenda::Result<Session> create(const std::string& model_bytes, const std::string& name,
                                        const MemoryOptions& memory = {});

  // The buffer must outlive the session and hold the product of the shape.
  quenda::Result<void> bind_input(const std::string& name, std::span<const std::int64_t> shape,
                                  std::span<float> buffer);
  quenda::Result<void> bind_output(const std::string& name, std::span<const std::int64_t> shape,
                                   std::span<float> buffer);
  quenda::Result<void> run();

 private:
  std::string name_;
  std::unique_ptr<OrtSession, SessionDeleter> session_;
  std::unique_ptr<OrtIoBinding, BindingDeleter> binding_;
  std::vector<std::unique_ptr<OrtValue, ValueDeleter>> values_;
};

}  // namespace voice::onnx_runtime
