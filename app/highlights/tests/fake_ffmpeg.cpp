// Stands in for ffmpeg and ffprobe in the scan queue's tests. As ffprobe (called with
// "-show_entries") it prints the text of "<clip>.probe", or "1280,720". As ffmpeg it adds the
// clip's path to "ffmpeg.log" beside the clip and prints the raw frames of "<clip>.rgb"; with no
// such file it prints nothing and fails.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string text_of(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  std::string clip;
  bool probing = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-show_entries") probing = true;
    if (argument == "-i" && i + 1 < argc) clip = argv[i + 1];
  }
  if (probing) {
    clip = argv[argc - 1];
    bool found = false;
    const std::string probe = text_of(clip + ".probe", found);
    std::cout << (found ? probe : "1280,720\n");
    return 0;
  }
  std::ofstream(folder_of(clip) + "/ffmpeg.log", std::ios::app) << clip << "\n";
  bool found = false;
  const std::string frames = text_of(clip + ".rgb", found);
  if (!found) return 1;
  std::fwrite(frames.data(), 1, frames.size(), stdout);
  return 0;
}
