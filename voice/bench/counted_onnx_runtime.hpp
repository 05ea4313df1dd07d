#pragma once

// What ONNX Runtime's own runs allocate (operator new; its tensor blocks are not counted) and
// lock on the calling thread, apart from the caller's code. Linking it puts a counting
// `OrtGetApiBase` in front of the library's, whose table runs each session through a counted
// `RunWithBinding`; it needs the counters of counted_allocations.hpp beside it.
long counted_onnx_runtime_allocations_here();
long counted_onnx_runtime_locks_here();
