#pragma once

// Servers of our own for tests that talk to the real desktop and sound system: an Xvfb and a
// user-mode PulseAudio, each started here and stopped by its pid.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quenda::testing {

// The environment of this process with some variables replaced.
inline std::vector<std::string> environment_with(
    const std::map<std::string, std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : changes)
    entries.push_back(name + "=" + value);
  return entries;
}

// The environment of a sound server of a test's own: a second PulseAudio on a shared session bus
// cannot take the server's bus name and exits, so it is given none.
inline std::vector<std::string> sound_server_environment(
    const std::map<std::string, std::string>& changes) {
  std::vector<std::string> entries = environment_with(changes);
  std::erase_if(entries, [](const std::string& entry) {
    return entry.starts_with("DBUS_SESSION_BUS_ADDRESS=");
  });
  return entries;
}

// The null-terminated array of C strings that exec and spawn take.
inline std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> pointers;
  for (const auto& item : items)
    pointers.push_back(const_cast<char*>(item.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts a program (absolute path or found on PATH) with its output sent to /dev/null.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int keep_fd = -1) {
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

inline int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  wait_for(pid);
}

// Whether process `pid` runs: it exists and has not ended (an ended one not yet reaped has).
inline bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// How many times longer than on a quiet machine a test may wait for what it checks:
// QUENDA_TEST_TIME_SCALE (1 when unset), which a small or busy machine's CI raises.
inline double time_scale() {
  const char* text = std::getenv("QUENDA_TEST_TIME_SCALE");
  double scale = text != nullptr ? std::atof(text) : 1.0;
  return scale >= 1.0 ? scale : 1.0;
}

// A bound written for a quiet machine, stretched by the time scale.
template <class Rep, class Period>
std::chrono::steady_clock::duration scaled(std::chrono::duration<Rep, Period> bound) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound * time_scale());
}

// Waits until the condition holds, at most `limit` on a quiet machine; whether it came to hold.
template <class Condition, class Rep = std::int64_t, class Period = std::ratio<1>>
bool eventually(Condition condition,
                std::chrono::duration<Rep, Period> limit = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + scaled(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits for a state that comes within moments on a quiet machine, asking every 25 ms: its
// conditions often start a program (pactl, xprop) to look.
template <class Ready>
bool wait_until(Ready ready) {
  const auto give_up = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(5));
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

inline std::filesystem::path make_private_folder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

// A 48 kHz mono 16-bit WAV file: a 440 Hz tone at half scale, then silence.
inline void write_tone_then_silence(const std::filesystem::path& path, double tone_seconds,
                                    double silent_seconds) {
  constexpr uint32_t kRate = 48000;
  auto tone = static_cast<uint32_t>(tone_seconds * kRate);
  auto total = tone + static_cast<uint32_t>(silent_seconds * kRate);
  std::ofstream out(path, std::ios::binary);
  auto put = [&](uint32_t value, int bytes) {
    for (int at = 0; at < bytes; ++at)
      out.put(static_cast<char>((value >> (8 * at)) & 0xFF));
  };
  out << "RIFF";
  put(36 + total * 2, 4);
  out << "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  out << "data";
  put(total * 2, 4);
  for (uint32_t frame = 0; frame < total; ++frame) {
    double value = frame < tone ? 0.5 * std::sin(2 * M_PI * 440.0 * frame / kRate) : 0.0;
    put(static_cast<uint16_t>(static_cast<int16_t>(value * 32767)), 2);
  }
}

// An X server on a free display. -noreset keeps monitors set with xrandr after the last client.
class TestXServer {
 public:
  explicit TestXServer(const std::string& screen = "1920x1080x24") {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ =
        spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
              environment_with({}), fds[1]);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
  }
  ~TestXServer() { stop(pid_); }
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;

  const std::string& display() const { return display_; }

  // Runs a client such as xrandr against this server; its exit code.
  int run(std::vector<std::string> argv) const {
    return wait_for(spawn(argv, environment_with({{"DISPLAY", display_}})));
  }

  // Starts openbox and waits until it manages the screen: one that comes up late takes the focus
  // and restacks windows a test has already arranged. Its pid, for `stop`.
  pid_t start_window_manager() const {
    pid_t manager = spawn({"openbox", "--sm-disable"}, environment_with({{"DISPLAY", display_}}));
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}) == 0)
        return manager;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop(manager);
    throw std::runtime_error("openbox did not start");
  }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// A user-mode PulseAudio in a private runtime folder, with null sinks "name=description".
class TestSoundServer {
 public:
  explicit TestSoundServer(const std::vector<std::pair<std::string, std::string>>& sinks)
      : folder_(make_private_folder("quenda-pulse")) {
    std::filesystem::path runtime = folder_ / "runtime";
    std::filesystem::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    std::vector<std::string> argv = {"pulseaudio",          "-n", "--daemonize=no",
                                     "--exit-idle-time=-1", "-L", "module-native-protocol-unix"};
    for (const auto& [name, description] : sinks) {
      argv.push_back("-L");
      argv.push_back("module-null-sink sink_name=" + name +
                     " rate=48000 sink_properties=device.description=" + description);
    }
    socket_ = runtime / "pulse" / "native";
    env_ = {{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", folder_.string()}};
    pid_ = spawn(argv, sound_server_environment(env_));
    if (!wait_until([&] { return std::filesystem::exists(socket_); })) {
      throw std::runtime_error("PulseAudio did not start");
    }
    env_["PULSE_SERVER"] = server();
  }
  ~TestSoundServer() {
    stop(pid_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TestSoundServer(const TestSoundServer&) = delete;
  TestSoundServer& operator=(const TestSoundServer&) = delete;

  std::string server() const { return "unix:" + socket_.string(); }
  pid_t pid() const { return pid_; }

  // Runs a client such as pactl against this server; its exit code.
  int run(std::vector<std::string> argv) const {
    return wait_for(spawn(argv, environment_with(env_)));
  }

  // What a shell command run against this server printed on its standard output, without the
  // trailing new lines and spaces.
  std::string output_of(const std::string& command) const {
    const std::filesystem::path out = folder_ / "out.txt";
    run({"sh", "-c", command + " > '" + out.string() + "'"});
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    return text;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path socket_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = 0;
};

}  // namespace quenda::testing
