#include "engine/linux/child_processes.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quenda::engine {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The children of process `pid`: each of its threads lists those it started.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;)
      found.push_back(child);
  }
  return found;
}

std::string command_line(pid_t pid) {
  std::string command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& byte : command) {
    if (byte == '\0') byte = ' ';
  }
  return command;
}

// `pid` and every process under it, parents first.
void collect_tree(pid_t pid, std::vector<pid_t>& tree) {
  tree.push_back(pid);
  for (pid_t child : children_of(pid))
    collect_tree(child, tree);
}

}  // namespace

std::vector<OwnChild> own_children() {
  std::vector<OwnChild> children;
  for (pid_t child : children_of(getpid()))
    children.push_back({child, command_line(child)});
  return children;
}

void end_process_tree(pid_t pid) {
  // Gathered before the first signal: the children of a process that ended belong to another.
  std::vector<pid_t> tree;
  collect_tree(pid, tree);
  for (pid_t member : tree)
    ::kill(member, SIGKILL);
}

}  // namespace quenda::engine
