// Stands in for ffprobe: floods its error stream (more than a pipe holds) around a small valid
// answer, so a reader that drains the streams one after the other would stall.
#include <cstdio>
#include <string>

int main() {
  const std::string noise(4096, 'e');
  for (int i = 0; i < 64; ++i)
    std::fwrite(noise.data(), 1, noise.size(), stderr);
  std::fputs(R"({"streams":[{"codec_type":"audio","codec_name":"aac","channels":2}],)", stdout);
  std::fflush(stdout);
  for (int i = 0; i < 64; ++i)
    std::fwrite(noise.data(), 1, noise.size(), stderr);
  std::fputs(R"("format":{"duration":"1.500000"}})", stdout);
  return 0;
}
