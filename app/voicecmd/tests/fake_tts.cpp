// A stand-in for sherpa-onnx's offline text-to-speech program, built on espeak-ng. It takes the
// options clip by voice passes (each once, "--sid" a number), ends its options at "--", speaks
// the one text left into --output-filename with `espeak-ng -w`, and appends the text to the file
// named by QUENDA_FAKE_TTS_LOG. With QUENDA_FAKE_TTS_FAIL set it exits 1 after logging.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  const std::vector<std::string> known = {
      "--kokoro-model=", "--kokoro-voices=", "--kokoro-tokens=",  "--kokoro-data-dir=",
      "--num-threads=",  "--sid=",           "--output-filename="};
  std::map<std::string, std::string> options;
  std::vector<std::string> texts;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && argument.rfind("--", 0) == 0) {
      bool matched = false;
      for (const auto& option : known) {
        if (argument.rfind(option, 0) == 0) {
          options[option] = argument.substr(option.size());
          matched = true;
        }
      }
      if (!matched) return 2;
      continue;
    }
    texts.push_back(argument);
  }
  if (options.size() != known.size() || texts.size() != 1) return 2;
  if (options["--sid="].find_first_not_of("0123456789") != std::string::npos) return 2;
  if (const char* log = std::getenv("QUENDA_FAKE_TTS_LOG")) {
    if (FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%s sid=%s\n", texts[0].c_str(), options["--sid="].c_str());
      std::fclose(file);
    }
  }
  if (std::getenv("QUENDA_FAKE_TTS_FAIL")) return 1;
  std::vector<std::string> espeak = {"espeak-ng", "-w", options["--output-filename="], "--",
                                     texts[0]};
  std::vector<char*> args;
  for (auto& a : espeak)
    args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, args.data(), environ) != 0) return 3;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return 3;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}
