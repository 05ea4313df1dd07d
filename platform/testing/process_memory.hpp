#pragma once

// What the processes a program started hold in memory, read from /proc, for tests and
// benchmarks that count the web engine's processes and weigh the whole program.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quenda::testing {

struct ProcessMemory {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;          // the program's file name, e.g. "WebKitWebProcess"
  std::uint64_t rss_kb = 0;  // resident set
  std::uint64_t pss_kb = 0;  // proportional share: shared pages split between their users
};

// One process's entry; a pid that has gone gives an entry with pid 0.
inline ProcessMemory process_memory(pid_t pid) {
  ProcessMemory entry;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream stat(folder + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read from the last.
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return entry;
  entry.pid = pid;
  // The kernel's short name is cut to 15 characters; the command line has the whole one.
  entry.name = text.substr(open + 1, close - open - 1);
  std::ifstream command(folder + "/cmdline");
  std::string program;
  if (std::getline(command, program, '\0') && !program.empty())
    entry.name = std::filesystem::path(program).filename();
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  rest >> state >> entry.parent;
  std::ifstream rollup(folder + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kb = 0;
    fields >> key >> kb;
    if (key == "Rss:") entry.rss_kb = kb;
    if (key == "Pss:") entry.pss_kb = kb;
  }
  return entry;
}

// The process and all it started, children of children too, the process first.
inline std::vector<ProcessMemory> process_tree(pid_t root = ::getpid()) {
  std::vector<ProcessMemory> all;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    const std::string name = dir.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto entry = process_memory(std::stoi(name)); entry.pid) all.push_back(entry);
  }
  std::vector<ProcessMemory> tree;
  for (const auto& entry : all)
    if (entry.pid == root) tree.push_back(entry);
  for (std::size_t at = 0; at < tree.size(); ++at) {
    for (const auto& entry : all)
      if (entry.parent == tree[at].pid) tree.push_back(entry);
  }
  return tree;
}

// How many processes of the tree carry the name.
inline int count_named(const std::vector<ProcessMemory>& tree, const std::string& name) {
  int count = 0;
  for (const auto& entry : tree)
    count += entry.name == name ? 1 : 0;
  return count;
}

}  // namespace quenda::testing
