#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace voice::deepfilter {

// A DeepFilterNet3 graph rewritten to run one hop at a time: every GRU takes its state as an input
// and gives its last state as an output, and the time padding before the named inputs is gone, so
// the caller prepends the frames it kept.
struct StreamingGraph {
  std::string bytes;
  // State input name -> the output holding the next state.
  std::vector<std::pair<std::string, std::string>> states;
  // Padded input -> the number of past frames the caller prepends.
  std::map<std::string, std::size_t> kept_frames;
  // The graph's own outputs, in order.
  std::vector<std::string> outputs;
  // Every graph input and output with its dimensions (-1 where open).
  std::map<std::string, std::vector<long>> shapes;
};

inline constexpr std::size_t kGruHidden = 256;

// Reads the graph file, checks it and rewrites it. `padded` names the inputs whose time padding
// goes; `prefix` makes the state names unique.
quenda::Result<StreamingGraph> streaming_graph(const std::filesystem::path& file,
                                               const std::vector<std::string>& padded,
                                               const std::string& prefix);

// The file's bytes unchanged, and its ports' shapes, for running it over a whole sequence.
quenda::Result<StreamingGraph> whole_graph(const std::filesystem::path& file);

}  // namespace voice::deepfilter
