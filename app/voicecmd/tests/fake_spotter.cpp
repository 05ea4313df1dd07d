// A scripted stand-in for the spotter program, for the listener's tests. In the folder named by
// QUENDA_FAKE_SPOTTER_DIR it writes its arguments and working folder to "args-<pid>", then
// creates "pid-<pid>", and records everything it reads to "input-<pid>.raw". It prints the ready
// line, and for each marker 31337 followed by k in its samples prints {"keyword":"P<k>"}, or
// exits with 3 when k is -1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("QUENDA_FAKE_SPOTTER_DIR");
  if (!dir) return 4;
  const std::string pid = std::to_string(::getpid());
  // The arguments and the working folder, one per line, then the pid file that announces them.
  if (FILE* file = std::fopen((std::string(dir) + "/args-" + pid).c_str(), "w")) {
    for (int i = 1; i < argc; ++i)
      std::fprintf(file, "%s\n", argv[i]);
    char folder[4096];
    if (::getcwd(folder, sizeof folder)) std::fprintf(file, "%s\n", folder);
    std::fclose(file);
  }
  if (FILE* file = std::fopen((std::string(dir) + "/pid-" + pid).c_str(), "w")) std::fclose(file);
  FILE* record = std::fopen((std::string(dir) + "/input-" + pid + ".raw").c_str(), "wb");
  std::fputs("{\"ready\":true}\n", stdout);
  std::fflush(stdout);
  bool marked = false;
  unsigned char bytes[2];
  while (std::fread(bytes, 1, 2, stdin) == 2) {
    std::fwrite(bytes, 1, 2, record);
    std::fflush(record);
    const auto sample =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
    if (marked) {
      marked = false;
      if (sample == -1) return 3;
      std::printf("{\"keyword\":\"P%d\"}\n", sample);
      std::fflush(stdout);
    } else {
      marked = sample == 31337;
    }
  }
  return 0;
}
