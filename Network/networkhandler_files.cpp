// Networkhandler: the three network file formats.
//
// Every reader builds the new network aside and installs it only when the whole file was read:
// a failed load leaves the handler (layers, params, name) as it was. Sizes found in a file are
// checked against what the file can hold before anything is allocated. Writers produce the whole
// file in memory, write it beside the target and rename it over the target.
#include "Network/networkhandler.h"

#include "Stuff/AtomicFile.h"
#include "Stuff/LittleEndian.h"
#include "Stuff/InputFile.h"
#include "Stuff/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

namespace orla {
namespace Network {

namespace {

constexpr std::uint32_t net_magic = 0x3B1215F3u;

// Binary files of version 1.0 take the box-diagonal scale reference. A network of another
// reference is written as version 1.1 with the layer count field set to kExtendedLayers (a value
// that readers of 1.0 files refuse as a negative layer count instead of reading the network with
// the wrong scales); the real layer count and the reference code follow the feature list.
// Version 1.2 is 1.1 with a float32 edge threshold in (0, 1) after the reference code, written
// for a two-class network calibrated when it was trained (readers of 1.1 refuse it as a negative
// layer count rather than decide its classes without the threshold).
constexpr std::int16_t kExtendedLayers = -1;

void report(const std::string& path, const std::string& problem) {
  orla::log("", 1) << "network file " << path << ": " << problem;
}

// Network files are regular files: a directory, a pipe or a device (whose size says nothing
// about what reading it could allocate) is refused.
bool regular(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Why `path` is not read as a network file: "is not a regular file (is a pipe)" and the like.
std::string not_regular(const std::string& path) {
  std::string kind = describe_non_regular(path);
  const std::string tail = ", not a file";
  if (kind.size() > tail.size() && kind.compare(kind.size() - tail.size(), tail.size(), tail) == 0)
    kind.erase(kind.size() - tail.size());
  return "is not a regular file (" + kind + ")";
}

// Opens a binary network file: a regular file of at most kMaxBinaryNetBytes whose first four
// bytes are the magic number. `why` is empty when the file is not a binary network file but
// could be another format.
bool open_binary(const std::string& path, InputFile& in, std::string& why) {
  why.clear();
  if (!regular(path)) {
    why = std::filesystem::exists(path) ? not_regular(path) : "cannot be opened";
    return false;
  }
  std::string open_error;
  if (!in.open(path, open_error) || !in.regular()) {
    why = "cannot be opened";
    return false;
  }
  char magic[4];
  if (in.peek(magic, 4) != 4 || le::decode<std::uint32_t>(magic) != net_magic) {
    if (in.failed()) why = in.error();
    return false;
  }
  if (in.size() > kMaxBinaryNetBytes) {
    why = "larger than " + std::to_string(kMaxBinaryNetBytes >> 20) + " MiB";
    return false;
  }
  return true;
}

// The rest of an open binary network file, read once: at most its size when it was opened.
bool read_rest(InputFile& in, std::string& bytes, std::string& why) {
  bytes.resize(static_cast<std::size_t>(in.size()));
  bytes.resize(in.read(&bytes[0], bytes.size()));
  if (in.failed()) {
    why = in.error();
    return false;
  }
  return true;
}

// Whole-token base-10 int.
bool parse_int(const std::string& token, int& value) {
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(token.c_str(), &end, 10);
  if (errno != 0 || end == token.c_str() || *end != '\0') return false;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  value = static_cast<int>(v);
  return true;
}

float parse_weight(const std::string& token) {
  return static_cast<float>(std::strtod(token.c_str(), nullptr));
}

// Longest line read from a text network file: a weight row of `values` numbers (printed with
// at most 6 significant digits, but any spelling of a float is accepted up to 64 characters) or,
// for any other line, 4096 characters.
std::size_t max_line(int values) {
  return 4096 + 64 * static_cast<std::size_t>(values > 0 ? values : 0);
}

// Checks layer sizes against the bytes the file can spend on them.
bool sizes_fit(int out_size, int in_size, long long bytes_per_value, long long available,
               std::string& why) {
  if (out_size < 1 || in_size < 1) {
    why = "layer sizes must be positive (out " + std::to_string(out_size) + ", in " +
          std::to_string(in_size) + ")";
    return false;
  }
  const long long values = static_cast<long long>(out_size) * in_size + out_size;
  if (values > available / bytes_per_value) {
    why = "layer of " + std::to_string(out_size) + " x " + std::to_string(in_size) +
          " is larger than the file can hold";
    return false;
  }
  return true;
}

// A layer being read from a text file.
struct PendingLayer {
  bool started = false;
  bool divided = false;
  int in_size = 0, out_size = 0, activation = 0;
  int weight_rows = 0, bias_rows = 0;
  Eigen::MatrixXf weights, bias;

  void size(int out, int in) {
    out_size = out;
    in_size = in;
    weights = Eigen::MatrixXf::Zero(out, in);
    bias = Eigen::MatrixXf::Zero(out, 1);
    weight_rows = bias_rows = 0;
    started = true;
  }
  std::unique_ptr<Layer<float>> make() const {
    auto layer = std::make_unique<Layer<float>>(in_size, out_size, divided, activation, nullptr);
    layer->set_values(weights, bias);
    return layer;
  }
};

// Reads one weight row into the pending layer.
bool read_weight_row(PendingLayer& p, const std::vector<std::string>& tokens, std::string& why) {
  if (p.weight_rows >= p.out_size) {
    why = "more weight rows than out_size " + std::to_string(p.out_size);
    return false;
  }
  if (tokens.size() < static_cast<std::size_t>(p.in_size)) {
    why = "weight row with " + std::to_string(tokens.size()) + " values, expected " +
          std::to_string(p.in_size);
    return false;
  }
  for (int k = 0; k < p.in_size; ++k)
    p.weights(p.weight_rows, k) = parse_weight(tokens[static_cast<std::size_t>(k)]);
  ++p.weight_rows;
  return true;
}

bool read_bias_row(PendingLayer& p, const std::vector<std::string>& tokens, std::string& why) {
  if (p.bias_rows >= p.out_size) {
    why = "more bias rows than out_size " + std::to_string(p.out_size);
    return false;
  }
  if (tokens.empty()) {
    why = "empty bias row";
    return false;
  }
  p.bias(p.bias_rows, 0) = parse_weight(tokens[0]);
  ++p.bias_rows;
  return true;
}

bool complete(const PendingLayer& p, std::string& why) {
  if (p.weight_rows != p.out_size || p.bias_rows != p.out_size) {
    why = "layer has " + std::to_string(p.weight_rows) + " weight rows and " +
          std::to_string(p.bias_rows) + " bias rows, expected " + std::to_string(p.out_size);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Header of a binary network file, after the magic.
bool read_binary_header(le::BufferReader& r, Networkhandler::Parameters& p, int& nb_layers,
                        float& edge_threshold, std::string& why) {
  edge_threshold = 0.f;
  std::int16_t version[3];
  std::int32_t nb_scales = 0;
  float max_scale = 0.f;
  std::uint8_t has_features = 0;
  std::int16_t layer_count = 0;
  if (!r.get(version[0]) || !r.get(version[1]) || !r.get(version[2]) || !r.get(nb_scales) ||
      !r.get(max_scale) || !r.get(has_features) || !r.get(layer_count)) {
    why = "truncated header";
    return false;
  }
  const bool extended =
      version[0] == 1 && (version[1] == 1 || version[1] == 2) && layer_count == kExtendedLayers;
  const bool thresholded = extended && version[1] == 2;
  if (layer_count < 0 && !extended) {
    why = "negative layer count " + std::to_string(layer_count);
    return false;
  }
  std::vector<int> features;
  if (has_features != 0) {
    std::int16_t count = 0;
    if (!r.get(count)) {
      why = "truncated header (feature count)";
      return false;
    }
    if (count < 0) {
      why = "negative feature count " + std::to_string(count);
      return false;
    }
    if (static_cast<std::size_t>(count) * 4 > r.remaining()) {
      why = "feature count " + std::to_string(count) + " is larger than the file can hold";
      return false;
    }
    features.resize(static_cast<std::size_t>(count));
    for (int& f : features) {
      std::int32_t v = 0;
      if (!r.get(v)) {
        why = "truncated feature list";
        return false;
      }
      f = v;
    }
    p = Networkhandler::Parameters(nb_scales, max_scale, features);
  } else {
    p = Networkhandler::Parameters(nb_scales, max_scale);
  }
  if (extended) {
    std::uint8_t code = 0;
    if (!r.get(layer_count) || !r.get(code)) {
      why = "truncated header (layer count and scale reference of a version 1.1 file)";
      return false;
    }
    if (layer_count < 0) {
      why = "negative layer count " + std::to_string(layer_count);
      return false;
    }
    if (!scale_reference_from_code(code, p.reference)) {
      why = "unknown scale reference " + std::to_string(int(code)) +
            " (made by a newer version of this program?)";
      return false;
    }
  }
  if (thresholded) {
    if (!r.get(edge_threshold)) {
      why = "truncated header (edge threshold of a version 1.2 file)";
      return false;
    }
    if (!(edge_threshold > 0.f && edge_threshold < 1.f)) {
      why = "edge threshold " + std::to_string(edge_threshold) + " is not between 0 and 1";
      edge_threshold = 0.f;
      return false;
    }
  }
  nb_layers = layer_count;
  return true;
}

}  // namespace

// ---- loading ---------------------------------------------------------------------------------

bool Networkhandler::load_net(const std::string& stem) {
  const std::string strt = stem + ".strt";
  const std::string net = stem + ".net";
  bool result = false;
  bool differs = false;
  std::error_code ec;
  // Only looked at, not opened: opening a FIFO would wait for a writer. A binary file sets the
  // edge threshold it carries; the text formats carry none.
  bool text = true;
  if (std::filesystem::exists(strt, ec)) {
    result = read_net_old(strt, net);
  } else if (read_net_binary_header(net, differs)) {
    result = read_net_binary(net);
    text = false;
  } else {
    result = read_net(net);
  }
  if (result && text) edge_threshold = 0.f;
  if (result) name = stem;
  return result;
}

bool Networkhandler::read_net(const std::string& path) {
  orla::InputFile in;
  std::string open_error;
  if (!regular(path) || !in.open(path, open_error)) {
    std::cout << "currpt file" << std::endl;
    report(path, regular(path) || !std::filesystem::exists(path) ? "cannot be opened"
                                                                 : not_regular(path));
    return false;
  }
  const long long file_size = in.size();

  enum class State { none, header, weights, biases, end };
  State state = State::none;
  LayerList built;
  PendingLayer pending;
  std::string line;
  long long line_number = 0;
  auto fail = [&](const std::string& why) {
    report(path, "line " + std::to_string(line_number) + ": " + why);
    return false;
  };
  while (in.line(line, max_line(state == State::weights ? pending.in_size : 0))) {
    line_number = in.line_number();
    if (line.empty()) continue;
    std::string why;
    if (line == "layerend") {
      if (!pending.started) return fail("\"layerend\" without a layer header");
      if (!complete(pending, why)) return fail(why);
      built.push_back(pending.make());
      pending = PendingLayer();
      state = State::end;
    } else if (line == "full" || line == "devided") {
      pending = PendingLayer();
      pending.divided = line == "devided";
      state = State::header;
    } else if (line == "w" || line == "b") {
      if (!pending.started) return fail("\"" + line + "\" before the layer sizes");
      state = line == "w" ? State::weights : State::biases;
      if (line == "w")
        pending.weight_rows = 0;
      else
        pending.bias_rows = 0;
    } else {
      const std::vector<std::string> tokens = split(line, ' ');
      switch (state) {
        case State::none:
          return fail("text before the first layer");
        case State::end:
          return fail("text after \"layerend\"");
        case State::header: {
          int out = 0, inn = 0, act = 0;
          if (tokens.size() < 3) return fail("layer header needs out_size, in_size and activation");
          if (!parse_int(tokens[0], out) || !parse_int(tokens[1], inn) ||
              !parse_int(tokens[2], act))
            return fail("layer header holds a value that is not an integer");
          if (!sizes_fit(out, inn, 1, file_size, why)) return fail(why);
          const bool divided = pending.divided;
          pending.size(out, inn);
          pending.divided = divided;
          pending.activation = act;
          break;
        }
        case State::weights:
          if (!read_weight_row(pending, tokens, why)) return fail(why);
          break;
        case State::biases:
          if (!read_bias_row(pending, tokens, why)) return fail(why);
          break;
      }
    }
  }
  if (in.failed()) {
    report(path, in.error());
    return false;
  }
  if (pending.started || state == State::header)
    orla::log("", 2) << "network file " << path
                     << ": ends inside a layer; the incomplete layer is ignored";
  install_layers(std::move(built));
  return true;
}

bool Networkhandler::read_net_old(const std::string& strt_path, const std::string& net_path) {
  orla::InputFile strt, net;
  std::string open_error;
  if (!regular(strt_path) || !strt.open(strt_path, open_error) || !regular(net_path) ||
      !net.open(net_path, open_error)) {
    std::cout << "currped file" << std::endl;
    const std::string& bad = !strt.is_open() ? strt_path : net_path;
    report(bad,
           regular(bad) || !std::filesystem::exists(bad) ? "cannot be opened" : not_regular(bad));
    return false;
  }
  const long long file_size = net.size();

  enum class State { none, sizes, weights, skip_one, biases };
  State state = State::none;
  LayerList built;
  PendingLayer pending;
  std::string line, header;
  long long line_number = 0;
  auto fail = [&](const std::string& why) {
    report(net_path, "line " + std::to_string(line_number) + ": " + why);
    return false;
  };
  strt.line(header, max_line(0));  // the first line of the .strt file is not a layer
  while (net.line(line, max_line(state == State::weights ? pending.in_size : 0))) {
    line_number = net.line_number();
    if (line.empty()) continue;
    std::string why;
    if (line[0] == 'w') {
      pending = PendingLayer();
      state = State::sizes;
      continue;
    }
    if (line[0] == 'b') {
      if (!pending.started) return fail("bias block before the layer sizes");
      state = State::skip_one;
      pending.bias_rows = 0;
      continue;
    }
    const std::vector<std::string> tokens = split(line, ' ');
    switch (state) {
      case State::none:
        return fail("text before the first layer");
      case State::sizes: {
        int out = 0, inn = 0;
        if (tokens.size() < 2) return fail("layer sizes need out_size and in_size");
        if (!parse_int(tokens[0], out) || !parse_int(tokens[1], inn))
          return fail("layer size that is not an integer");
        if (!sizes_fit(out, inn, 1, file_size, why)) return fail(why);
        bool found = false;
        while (strt.line(header, max_line(0))) {
          if (!header.empty()) {
            found = true;
            break;
          }
        }
        if (!found && strt.failed()) {
          report(strt_path, strt.error());
          return false;
        }
        if (!found) {
          std::cout << "currped header file" << std::endl;
          report(strt_path, "has fewer layer lines than " + net_path + " has layers");
          return false;
        }
        const std::vector<std::string> kind = split(header, ' ');
        int act = 0, flag = 0;
        if (kind.size() < 2 || !parse_int(kind[0], act) || !parse_int(kind[1], flag)) {
          report(strt_path, "layer line \"" + header + "\" needs two integers");
          return false;
        }
        pending.size(out, inn);
        pending.activation = act;
        pending.divided = flag == 1;
        state = State::weights;
        break;
      }
      case State::weights:
        if (!read_weight_row(pending, tokens, why)) return fail(why);
        break;
      case State::skip_one:
        state = State::biases;
        break;
      case State::biases:
        if (!read_bias_row(pending, tokens, why)) return fail(why);
        if (pending.bias_rows == pending.out_size) {
          if (!complete(pending, why)) return fail(why);
          built.push_back(pending.make());
          pending = PendingLayer();
          state = State::none;
        }
        break;
    }
  }
  if (net.failed() || strt.failed()) {
    report(net.failed() ? net_path : strt_path, net.failed() ? net.error() : strt.error());
    return false;
  }
  if (pending.started)
    orla::log("", 2) << "network file " << net_path
                     << ": ends inside a layer; the incomplete layer is ignored";
  install_layers(std::move(built));
  return true;
}

bool Networkhandler::read_net_binary_header(const std::string& path, bool& is_different) {
  InputFile in;
  std::string why, bytes;
  if (!open_binary(path, in, why) || !read_rest(in, bytes, why)) return false;
  le::BufferReader r(bytes.data(), bytes.size());
  std::uint32_t magic = 0;
  r.get(magic);
  Parameters p;
  int nb_layers = 0;
  float threshold = 0.f;
  if (!read_binary_header(r, p, nb_layers, threshold, why))
    is_different = true;  // unreadable parameters
  else
    is_different = !(p == params);
  return true;
}

bool Networkhandler::read_net_binary(const std::string& path) {
  InputFile in;
  std::string why, bytes;
  if (!open_binary(path, in, why)) {
    report(path, why.empty() ? "is not a binary network file (wrong magic number)" : why);
    return false;
  }
  if (!read_rest(in, bytes, why)) {
    report(path, why);
    return false;
  }
  le::BufferReader r(bytes.data(), bytes.size());
  std::uint32_t magic = 0;
  r.get(magic);
  Parameters p;
  int nb_layers = 0;
  float threshold = 0.f;
  if (!read_binary_header(r, p, nb_layers, threshold, why)) {
    report(path, why);
    return false;
  }
  LayerList built;
  for (int l = 0; l < nb_layers; ++l) {
    const std::string where =
        "layer " + std::to_string(l + 1) + " of " + std::to_string(nb_layers) + ": ";
    std::uint8_t divided = 0;
    std::int32_t activation = 0, in_size = 0, out_size = 0;
    if (!r.get(divided) || !r.get(activation) || !r.get(in_size) || !r.get(out_size)) {
      report(path, where + "truncated layer header");
      return false;
    }
    if (!sizes_fit(out_size, in_size, 4, static_cast<long long>(r.remaining()), why)) {
      report(path, where + why);
      return false;
    }
    Eigen::MatrixXf weights(out_size, in_size), bias(out_size, 1);
    // Row-major in the file: all weights of neuron 0 first.
    Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rows(out_size, in_size);
    if (!r.get(rows.data(), static_cast<long long>(out_size) * in_size) ||
        !r.get(bias.data(), out_size)) {
      report(path, where + "truncated weights");
      return false;
    }
    weights = rows;
    auto layer =
        std::make_unique<Layer<float>>(in_size, out_size, divided != 0, activation, nullptr);
    layer->set_values(weights, bias);
    built.push_back(std::move(layer));
  }
  if (threshold > 0.f && (built.empty() || built.back()->out_size != 2)) {
    report(path, "an edge threshold is given for a network of " +
                     std::to_string(built.empty() ? 0 : built.back()->out_size) +
                     " classes (only two-class networks take one)");
    return false;
  }
  params = p;
  edge_threshold = threshold;
  install_layers(std::move(built));
  return true;
}

// ---- writing ---------------------------------------------------------------------------------

bool Networkhandler::write_net(const std::string& path) {
  std::string text;
  for (const auto& layer : layers) text += layer->toString();
  std::string why;
  if (!try_replace_file(path, text, &why)) {
    std::cout << "could'nt write network" << std::endl;
    report(path, "cannot be written (" + why + ")");
    return false;
  }
  return true;
}

bool Networkhandler::write_net_binary(const std::string& path) {
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max());
  if (layers.size() > limit || params.features.size() > limit) {
    report(path, "too many layers or features for the binary format");
    return false;
  }
  for (const auto& layer : layers) {
    if (layer->weights.rows() != layer->out_size || layer->weights.cols() != layer->in_size ||
        layer->bias.rows() != layer->out_size || layer->bias.cols() != 1) {
      report(path, "a layer's matrices do not match its sizes; nothing written");
      return false;
    }
  }
  std::string bytes;
  auto put = [&bytes](auto value) { le::append(bytes, value); };
  const bool thresholded = edge_threshold > 0.f;
  if (thresholded && !(edge_threshold < 1.f && !layers.empty() && layers.back()->out_size == 2)) {
    report(path, "an edge threshold needs a two-class network and a value between 0 and 1");
    return false;
  }
  const bool extended = params.reference != ScaleReference::box_diagonal || thresholded;
  put(net_magic);
  put(std::int16_t(1));
  put(std::int16_t(thresholded ? 2 : extended ? 1 : 0));
  put(std::int16_t(0));
  put(std::int32_t(params.nb_scales));
  put(params.max_scale);
  const bool has_features = !params.features.empty();
  put(std::uint8_t(has_features ? 1 : 0));
  put(extended ? kExtendedLayers : std::int16_t(layers.size()));
  if (has_features) {
    put(std::int16_t(params.features.size()));
    for (int f : params.features) put(std::int32_t(f));
  }
  if (extended) {
    put(std::int16_t(layers.size()));
    put(static_cast<std::uint8_t>(params.reference));
    if (thresholded) put(edge_threshold);
  }
  for (const auto& layer : layers) {
    put(std::uint8_t(layer->devided ? 1 : 0));
    put(std::int32_t(layer->activation_type));
    put(std::int32_t(layer->in_size));
    put(std::int32_t(layer->out_size));
    // The matrices as they are (their shapes are the layer's sizes after any load or build).
    for (Eigen::Index i = 0; i < layer->weights.rows(); ++i)
      for (Eigen::Index j = 0; j < layer->weights.cols(); ++j) put(layer->weights(i, j));
    for (Eigen::Index i = 0; i < layer->bias.rows(); ++i) put(layer->bias(i, 0));
  }
  std::string why;
  if (!try_replace_file(path, bytes, &why)) {
    report(path, "cannot be written (" + why + ")");
    return false;
  }
  return true;
}

}  // namespace Network
}  // namespace orla
