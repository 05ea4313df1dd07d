/*
 * Loads ONNX files and, for streaming, edits the graph in memory so that its past is passed in and
 * out by the caller. streaming_graph parses the file, removes the time padding before the named
 * inputs, turns GRU states into ports, fixes the open input dimensions and serializes the result.
 * The helpers change one shared GraphProto and note in StreamingGraph what the caller must supply,
 * so their order matters. An error part way drops the half-edited model. whole_graph does only the
 * reading and recording.
 */
#include "voice/dsp/deepfilter/graphs.hpp"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace voice::deepfilter {
namespace {

// `bytes` is handed back so that whole_graph can pass on the file exactly as read. The empty check
// is needed because protobuf parses zero bytes as a valid, empty model.
quenda::Result<onnx::ModelProto> read_model(const std::filesystem::path& file, std::string& bytes) {
  std::ifstream stream(file, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  onnx::ModelProto model;
  if (!stream.good() && !stream.eof())
    return quenda::Error("The DeepFilterNet3 model could not be read: " + file.string());
  if (bytes.empty() || !model.ParseFromString(bytes))
    return quenda::Error("The DeepFilterNet3 model is not an ONNX graph: " + file.string());
  return model;
}

std::vector<long> dims_of(const onnx::ValueInfoProto& value) {
  std::vector<long> dims;
  for (const auto& dim : value.type().tensor_type().shape().dim())
    dims.push_back(dim.has_dim_value() ? long(dim.dim_value()) : -1);
  return dims;
}

void record_outputs(const onnx::GraphProto& graph, StreamingGraph& out) {
  for (const auto& output : graph.output())
    out.outputs.push_back(output.name());
}

void record_shapes(const onnx::GraphProto& graph, StreamingGraph& out) {
  for (const auto& input : graph.input())
    out.shapes[input.name()] = dims_of(input);
  for (const auto& output : graph.output())
    out.shapes[output.name()] = dims_of(output);
}

// The shape is the one ONNX gives a GRU's initial state: directions, batch, hidden units, here 1 x
// 1 x 256.
void add_state_port(onnx::GraphProto& graph, const std::string& name, bool input) {
  onnx::ValueInfoProto* port = input ? graph.add_input() : graph.add_output();
  port->set_name(name);
  auto* tensor = port->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnx::TensorProto::FLOAT);
  for (long dim : {1L, 1L, long(kGruHidden)})
    tensor->mutable_shape()->add_dim()->set_dim_value(dim);
}

const onnx::AttributeProto* attribute(const onnx::NodeProto& node, const std::string& name) {
  for (const auto& candidate : node.attribute())
    if (candidate.name() == name) return &candidate;
  return nullptr;
}

// Gives each GRU a state input named by prefix and position, such as enc_h0 and enc_h1 for the
// prefix "enc", and pairs it with the output that holds the next state.
quenda::Result<void> expose_gru_states(onnx::GraphProto& graph, const std::string& prefix,
                                       StreamingGraph& out) {
  std::vector<std::pair<std::string, std::string>> added;
  for (auto& node : *graph.mutable_node()) {
    if (node.op_type() != "GRU") continue;
    const auto* hidden = attribute(node, "hidden_size");
    // The ports are declared with kGruHidden, so another size would give them a false shape.
    if (!hidden || hidden->i() != long(kGruHidden))
      return quenda::Error("A DeepFilterNet3 GRU does not have 256 hidden units");
    const std::string state = prefix + "_h" + std::to_string(added.size());
    // ONNX finds operands by position: the initial state is input 5 and the last state output 1.
    // Empty names mark the optional operands in between as absent.
    while (node.input_size() < 6)
      node.add_input("");
    node.set_input(5, state);
    while (node.output_size() < 2)
      node.add_output("");
    // An existing name is kept, since other nodes may already read it.
    if (node.output(1).empty()) node.set_output(1, state + "_next");
    added.emplace_back(state, node.output(1));
  }
  for (const auto& [state, next] : added) {
    add_state_port(graph, state, true);
    add_state_port(graph, next, false);
  }
  out.states = std::move(added);
  return {};
}

// The convolution fed by the padding tells how many past frames it needs.
quenda::Result<std::size_t> time_kernel_after(const onnx::GraphProto& graph,
                                              const std::string& padded_value) {
  for (const auto& node : graph.node()) {
    if (node.op_type() != "Conv" || node.input_size() == 0 || node.input(0) != padded_value)
      continue;
    // The first kernel dimension is time. A kernel of 3 x 2 returns 3, from which
    // remove_time_padding derives two past frames to keep.
    const auto* kernel = attribute(node, "kernel_shape");
    if (kernel && kernel->ints_size() == 2 && kernel->ints(0) >= 1)
      return std::size_t(kernel->ints(0));
  }
  return quenda::Error("A DeepFilterNet3 time padding feeds no convolution");
}

quenda::Result<void> remove_time_padding(onnx::GraphProto& graph, const std::string& input,
                                         StreamingGraph& out) {
  auto& nodes = *graph.mutable_node();
  const auto pad = std::find_if(nodes.begin(), nodes.end(), [&](const onnx::NodeProto& node) {
    return node.op_type() == "Pad" && node.input_size() > 0 && node.input(0) == input;
  });
  if (pad == nodes.end())
    return quenda::Error("The DeepFilterNet3 graph has no time padding before " + input);
  // Copied, because erasing the node below invalidates `pad`.
  const std::string padded = pad->output(0);
  // Must come before the rewiring, while the convolution still reads the padded name.
  auto kernel = time_kernel_after(graph, padded);
  if (!kernel) return kernel.take_error();
  out.kept_frames[input] = *kernel - 1;
  nodes.erase(pad);
  // Each reader of the padded value now reads the graph input directly; otherwise it would name a
  // value that no node makes.
  for (auto& node : nodes)
    for (auto& value : *node.mutable_input())
      if (value == padded) value = input;
  return {};
}

// The inputs' open time axis made concrete: one frame, or the kept frames and the new one where
// the padding went. The shapes known, the runtime folds the graph's shape arithmetic once at
// load instead of on every run.
void fix_frames(onnx::GraphProto& graph, const StreamingGraph& out) {
  for (auto& input : *graph.mutable_input()) {
    const auto kept = out.kept_frames.find(input.name());
    const long frames = kept == out.kept_frames.end() ? 1 : long(kept->second) + 1;
    // Every open dimension of an input gets the same frame count, so time must be the only open
    // one. With two kept frames it becomes 3; state ports are already concrete and stay as they
    // are.
    for (auto& dim : *input.mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim())
      if (!dim.has_dim_value()) dim.set_dim_value(frames);
  }
}

}  // namespace

quenda::Result<StreamingGraph> streaming_graph(const std::filesystem::path& file,
                                               const std::vector<std::string>& padded,
                                               const std::string& prefix) {
  std::string bytes;
  auto model = read_model(file, bytes);
  if (!model) return model.take_error();
  StreamingGraph out;
  auto& graph = *model->mutable_graph();
  // Taken before the GRU states are added, so `outputs` lists only the graph's own.
  record_outputs(graph, out);
  for (const auto& input : padded)
    if (auto removed = remove_time_padding(graph, input, out); !removed)
      return removed.take_error();
  if (auto exposed = expose_gru_states(graph, prefix, out); !exposed) return exposed.take_error();
  // After the states are exposed, so their ports are included, and before fix_frames, so open
  // dimensions still read -1.
  record_shapes(graph, out);
  fix_frames(graph, out);
  if (!model->SerializeToString(&out.bytes))
    return quenda::Error("The DeepFilterNet3 graph could not be rewritten");
  return out;
}

quenda::Result<StreamingGraph> whole_graph(const std::filesystem::path& file) {
  std::string bytes;
  auto model = read_model(file, bytes);
  if (!model) return model.take_error();
  StreamingGraph out;
  record_outputs(model->graph(), out);
  record_shapes(model->graph(), out);
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace voice::deepfilter
