// A program that plays one sine tone on a PulseAudio stream of its own until it is ended.
// Usage: quenda_tone_player --hz=440 [--sink=NAME] [anything else, ignored]
#include <pulse/simple.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Writes an endless stereo sine to its own PulseAudio stream, so another program can find and
// capture a known sound. The arguments pick pitch and sink; then blocks are filled and written in
// turn until a write fails or the process is ended. The blocking write paces the loop.
int main(int argc, char** argv) {
  double hz = 440;
  std::string sink;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (argument.starts_with("--hz=")) hz = std::atof(argv[index] + 5);
    if (argument.starts_with("--sink=")) sink = argv[index] + 7;
  }
  constexpr uint32_t kRate = 48000;
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
  // The second field is the target length: 20 ms at 48000 frames of 8 bytes is 7680 bytes. -1
  // leaves a field to the server.
  pa_buffer_attr attributes{
      static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec)),
      static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Quenda tone player", PA_STREAM_PLAYBACK,
                                    sink.empty() ? nullptr : sink.c_str(), "tone", &spec, nullptr,
                                    &attributes, &error);
  if (stream == nullptr) return 1;
  std::vector<float> block(2 * kRate / 100);
  // The frame count runs on across blocks, so the wave has no jump where one block meets the next.
  for (uint64_t frame = 0;;) {
    for (size_t at = 0; at < block.size(); at += 2, ++frame) {
      float value = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * frame / kRate));
      block[at] = block[at + 1] = value;
    }
    if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) return 1;
  }
}
