/*
 * Answers questions about processes from /proc: which exist, what they execute, their arguments
 * and their children. The listing walks the numeric folders and follows the executable link of
 * each, while the other queries take an id and open that process's entries directly. Nothing is
 * cached, so a process may end between two calls, and a query by its id then comes back empty
 * instead of failing.
 */
#include "platform/running_processes.hpp"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

namespace quenda::platform {
namespace {

std::string read_link(const std::string& link) {
  std::string target(4096, '\0');
  ssize_t length = readlink(link.c_str(), target.data(), target.size());
  // readlink does not report a cut-off target, so a completely filled buffer counts as too long
  // and gives an empty path, as does a link that cannot be read.
  if (length <= 0 || static_cast<size_t>(length) == target.size()) return {};
  target.resize(static_cast<size_t>(length));
  // The kernel marks an executable replaced or removed since it started.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target;
}

std::optional<uint32_t> parse_pid(std::string_view name) {
  uint32_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The whole name must be a number: "self" and "12x" are both refused.
  if (error != std::errc() || end != name.data() + name.size() || pid == 0) return std::nullopt;
  return pid;
}

// The process table of /proc; kernel threads have no executable and are left out.
class ProcRunningProcesses final : public RunningProcesses {
 public:
  std::vector<RunningProcess> list() override {
    std::vector<RunningProcess> processes;
    auto close_dir = [](DIR* dir) { closedir(dir); };
    std::unique_ptr<DIR, decltype(close_dir)> proc(opendir("/proc"), close_dir);
    if (!proc) return processes;
    while (dirent* entry = readdir(proc.get())) {
      std::optional<uint32_t> pid = parse_pid(entry->d_name);
      if (!pid) continue;
      std::string path = executable_path(*pid);
      if (!path.empty()) processes.push_back({*pid, std::move(path)});
    }
    return processes;
  }

  std::string executable_path(uint32_t pid) override {
    return read_link("/proc/" + std::to_string(pid) + "/exe");
  }

  // The arguments are NUL-terminated pieces, as the process (or Wine, which rewrites them) left
  // its argument memory.
  std::vector<std::string> command_line(uint32_t pid) override {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::string> arguments;
    // "a\0\0b\0" gives "a", "" and "b": the last NUL adds no empty argument, and a final piece
    // without a NUL is still taken.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\0', start);
      if (end == std::string::npos) end = text.size();
      arguments.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }

  // Each of its threads lists the children it started.
  std::vector<uint32_t> children(uint32_t pid) override {
    std::vector<uint32_t> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    auto close_dir = [](DIR* dir) { closedir(dir); };
    std::unique_ptr<DIR, decltype(close_dir)> threads(opendir(tasks.c_str()), close_dir);
    if (!threads) return found;
    while (dirent* entry = readdir(threads.get())) {
      if (!parse_pid(entry->d_name)) continue;
      // A thread that ended meanwhile, or a kernel that does not offer this file, adds no
      // children.
      std::ifstream listed(tasks + "/" + entry->d_name + "/children");
      for (uint32_t child; listed >> child;)
        found.push_back(child);
    }
    return found;
  }
};

}  // namespace

RunningProcesses& running_processes() {
  static ProcRunningProcesses real;
  return real;
}

}  // namespace quenda::platform
