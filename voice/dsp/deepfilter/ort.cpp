/*
 * Wraps the ONNX Runtime C API in a Session that loads a model from memory and runs it on buffers
 * the caller owns. Create the session, bind its inputs and outputs once, then fill the input
 * buffers, call run and read the output buffers, as often as needed. Tensors point straight into
 * those buffers, so they must stay alive and in place while the session runs. The environment and
 * the shared arena are made on first use and serve the whole process. Each OrtStatus goes through
 * take_message, which turns it into text and frees it.
 */
#include "voice/dsp/deepfilter/ort.hpp"

#include <onnxruntime_c_api.h>

#include <mutex>

namespace voice::onnx_runtime {
namespace {

// API 22 is what the header declares; newer libraries still serve it.
const OrtApi* api() {
  static const OrtApi* const table = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return table;
}

// The status's text, releasing it; empty when it is success.
std::string take_message(OrtStatus* status) {
  // A null status is the runtime's success. The text is copied before the release because it
  // belongs to the status, and an empty one is replaced since callers read empty as success.
  if (!status) return {};
  std::string text = api()->GetErrorMessage(status);
  api()->ReleaseStatus(status);
  return text.empty() ? "unknown error" : text;
}

// Takes over the status, which must not be used afterwards. `what` becomes the message and the
// runtime's own text its cause.
quenda::Result<void> check(OrtStatus* status, const std::string& what) {
  if (auto text = take_message(status); !text.empty()) return quenda::Error(what).because(text);
  return {};
}

struct EnvHolder {
  OrtEnv* env = nullptr;
  std::string error;
};

// The static is filled once, even when several threads arrive together. A failure is remembered
// too, so later sessions report the same error without a new attempt.
const EnvHolder& environment() {
  static const EnvHolder holder = [] {
    EnvHolder made;
    made.error = take_message(api()->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "quenda-voice", &made.env));
    return made;
  }();
  return holder;
}

struct OptionsDeleter {
  void operator()(OrtSessionOptions* options) const { api()->ReleaseSessionOptions(options); }
};

// The environment's own CPU arena, made once, for sessions that share it.
quenda::Result<void> share_environment_arena() {
  static const std::string error = [] {
    OrtMemoryInfo* memory = nullptr;
    std::string text =
        take_message(api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    if (!text.empty()) return text;
    text = take_message(api()->CreateAndRegisterAllocator(environment().env, memory, nullptr));
    // Released whether or not the registration succeeded, as it only describes the memory.
    api()->ReleaseMemoryInfo(memory);
    return text;
  }();
  if (!error.empty()) return quenda::Error("No shared memory arena").because(error);
  return {};
}

quenda::Result<std::unique_ptr<OrtSessionOptions, OptionsDeleter>> single_thread_options(
    const MemoryOptions& memory) {
  OrtSessionOptions* raw = nullptr;
  if (auto made = check(api()->CreateSessionOptions(&raw), "No session options"); !made)
    return made.take_error();
  // Owned from here on, so every early return below frees the options; `raw` is only borrowed.
  std::unique_ptr<OrtSessionOptions, OptionsDeleter> options(raw);
  const OrtApi& ort = *api();
  // One thread, sequential execution and no spinning keep the work on the calling thread and leave
  // no idle workers using the processor between runs.
  for (OrtStatus* status : {ort.SetIntraOpNumThreads(raw, 1), ort.SetInterOpNumThreads(raw, 1),
                            ort.SetSessionExecutionMode(raw, ORT_SEQUENTIAL),
                            ort.AddSessionConfigEntry(raw, "session.intra_op.allow_spinning", "0"),
                            ort.AddSessionConfigEntry(raw, "session.inter_op.allow_spinning", "0"),
                            ort.SetSessionGraphOptimizationLevel(raw, ORT_ENABLE_ALL)})
    if (auto set = check(status, "The session options were refused"); !set) return set.take_error();
  for (OrtStatus* status : {memory.arena ? ort.EnableCpuMemArena(raw) : ort.DisableCpuMemArena(raw),
                            memory.pattern ? ort.EnableMemPattern(raw) : ort.DisableMemPattern(raw),
                            ort.AddSessionConfigEntry(raw, "session.use_env_allocators",
                                                      memory.shared_arena ? "1" : "0")})
    if (auto set = check(status, "The memory options were refused"); !set) return set.take_error();
  // The config entry only tells the session to use the environment's allocators; the arena must be
  // registered there before the session is created.
  if (memory.shared_arena)
    if (auto shared = share_environment_arena(); !shared) return shared.take_error();
  return options;
}

quenda::Result<std::unique_ptr<OrtValue, ValueDeleter>> tensor(std::span<const std::int64_t> shape,
                                                               std::span<float> buffer) {
  // The product of the dimensions must equal the number of floats: 1 x 3 x 32 needs 96. The
  // runtime would otherwise read or write outside the buffer.
  std::size_t count = 1;
  for (auto dim : shape)
    count *= std::size_t(dim);
  if (count != buffer.size()) return quenda::Error("A tensor buffer does not match its shape");
  OrtMemoryInfo* memory = nullptr;
  if (auto made = check(api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory),
                        "No memory information");
      !made)
    return made.take_error();
  OrtValue* value = nullptr;
  // Wraps the buffer without copying or owning it. The memory description is freed right after the
  // call, before the status is checked, so both outcomes release it.
  OrtStatus* status = api()->CreateTensorWithDataAsOrtValue(
      memory, buffer.data(), buffer.size_bytes(), shape.data(), shape.size(),
      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value);
  api()->ReleaseMemoryInfo(memory);
  if (auto made = check(status, "A tensor could not be made"); !made) return made.take_error();
  return std::unique_ptr<OrtValue, ValueDeleter>(value);
}

}  // namespace

void SessionDeleter::operator()(OrtSession* session) const {
  api()->ReleaseSession(session);
}
void BindingDeleter::operator()(OrtIoBinding* binding) const {
  api()->ReleaseIoBinding(binding);
}
void ValueDeleter::operator()(OrtValue* value) const {
  api()->ReleaseValue(value);
}

quenda::Result<Session> Session::create(const std::string& model_bytes, const std::string& name,
                                        const MemoryOptions& memory) {
  const std::string what = "The model " + name + " could not be loaded";
  // Checked first because the shared arena and the session both use the environment pointer.
  if (!environment().error.empty()) return quenda::Error(what).because(environment().error);
  auto options = single_thread_options(memory);
  if (!options) return quenda::Error(what).because(options.error());
  Session session;
  session.name_ = name;
  OrtSession* raw = nullptr;
  if (auto made = check(api()->CreateSessionFromArray(environment().env, model_bytes.data(),
                                                      model_bytes.size(), options->get(), &raw),
                        what);
      !made)
    return made.take_error();
  // Ownership passes to the session before the binding is made, so a failure there still releases
  // the loaded model.
  session.session_.reset(raw);
  OrtIoBinding* binding = nullptr;
  if (auto made = check(api()->CreateIoBinding(raw, &binding), what); !made)
    return made.take_error();
  session.binding_.reset(binding);
  return session;
}

quenda::Result<void> Session::bind_input(const std::string& name,
                                         std::span<const std::int64_t> shape,
                                         std::span<float> buffer) {
  auto value = tensor(shape, buffer);
  if (!value) return value.take_error();
  if (auto bound = check(api()->BindInput(binding_.get(), name.c_str(), value->get()),
                         name_ + " has no input " + name);
      !bound)
    return bound;
  // The tensor object is kept with the session, but its data stays the caller's: new input is
  // written into the same buffer, with no new bind.
  values_.push_back(std::move(value).value());
  return {};
}

quenda::Result<void> Session::bind_output(const std::string& name,
                                          std::span<const std::int64_t> shape,
                                          std::span<float> buffer) {
  auto value = tensor(shape, buffer);
  if (!value) return value.take_error();
  if (auto bound = check(api()->BindOutput(binding_.get(), name.c_str(), value->get()),
                         name_ + " has no output " + name);
      !bound)
    return bound;
  values_.push_back(std::move(value).value());
  return {};
}

// Reads and writes the bound buffers in place, so the caller must have filled the inputs and finds
// the results in its output buffers. The null argument selects default run options.
quenda::Result<void> Session::run() {
  // The message is made only on failure: a run allocates nothing of ours.
  OrtStatus* status = api()->RunWithBinding(session_.get(), nullptr, binding_.get());
  if (status == nullptr) return {};
  return check(status, "DeepFilterNet3 failed in " + name_);
}

}  // namespace voice::onnx_runtime
