/*
 * Stands in for ONNX Runtime's entry point and hands out a copy of the library's function table
 * with one entry replaced. That entry reads the thread's allocation and lock counters around the
 * real call and adds the differences to per-thread totals. The totals only grow, so callers
 * compare two readings.
 */
#include "voice/bench/counted_onnx_runtime.hpp"

#include <dlfcn.h>
#include <onnxruntime_c_api.h>

#include "voice-types/bench/counted_allocations.hpp"

namespace {

thread_local long allocations_here = 0;
thread_local long locks_here = 0;

// Opened by its path: with the entry point defined here, the linker sees no other use of the
// library and leaves it out of the program's needs.
const OrtApiBase* library_base() {
  using Get = const OrtApiBase*(ORT_API_CALL*)();
  // The lookup goes through the library's own handle, so it finds the library's entry point and
  // not the one defined below, which would lead back here.
  static const OrtApiBase* const base = reinterpret_cast<Get>(
      dlsym(dlopen(ONNX_RUNTIME_LIBRARY, RTLD_NOW | RTLD_GLOBAL), "OrtGetApiBase"))();
  return base;
}

const OrtApi* library_api() {
  static const OrtApi* const api = library_base()->GetApi(ORT_API_VERSION);
  return api;
}

OrtStatus* ORT_API_CALL counted_run(OrtSession* session, const OrtRunOptions* options,
                                    const OrtIoBinding* binding) noexcept {
  const long allocations = counted_allocations_here();
  const long locks = counted_locks_here();
  OrtStatus* status = library_api()->RunWithBinding(session, options, binding);
  allocations_here += counted_allocations_here() - allocations;
  locks_here += counted_locks_here() - locks;
  return status;
}

const OrtApi* ORT_API_CALL counted_api(uint32_t version) noexcept {
  static const OrtApi table = [] {
    OrtApi copy = *library_api();
    copy.RunWithBinding = &counted_run;
    return copy;
  }();
  // Only the version this was built against gets the counted table; runs through another version's
  // table go uncounted.
  return version == ORT_API_VERSION ? &table : library_base()->GetApi(version);
}

const char* ORT_API_CALL version_string() noexcept {
  return library_base()->GetVersionString();
}

}  // namespace

long counted_onnx_runtime_allocations_here() {
  return allocations_here;
}

long counted_onnx_runtime_locks_here() {
  return locks_here;
}

extern "C" const OrtApiBase* ORT_API_CALL OrtGetApiBase() NO_EXCEPTION {
  static const OrtApiBase base{&counted_api, &version_string};
  return &base;
}
