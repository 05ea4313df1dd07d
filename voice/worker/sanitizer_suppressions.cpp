// Only in the sanitizer build: ONNX Runtime keeps its processor description for the life of the
// process, which the leak checker would report at every exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libonnxruntime.so\n";
}
