// What the network fuzz targets do with a network they could read: check it, run a forward
// pass when it fits its own first layer, write it in both formats and read it back.
#pragma once

#include "Network/networkhandler.h"
#include "fuzz/fuzz_common.h"

#include <Eigen/Dense>

namespace orla::fuzz {

// Compares two networks layer by layer. Sizes, the devided flag and matrix shapes must agree in
// either mode; exact adds the activation type and the bits of each weight and bias. The shape
// checks have to come before the value loops, which index y with the element count of x.
inline void check_same_layers(const Network::Networkhandler& a, const Network::Networkhandler& b,
                              bool exact) {
  ORLA_FUZZ_CHECK(a.layers.size() == b.layers.size());
  for (std::size_t l = 0; l < a.layers.size(); ++l) {
    const auto& x = *a.layers[l];
    const auto& y = *b.layers[l];
    ORLA_FUZZ_CHECK(x.in_size == y.in_size && x.out_size == y.out_size);
    ORLA_FUZZ_CHECK(x.devided == y.devided);
    ORLA_FUZZ_CHECK(x.weights.rows() == y.weights.rows() && x.weights.cols() == y.weights.cols());
    ORLA_FUZZ_CHECK(x.bias.rows() == y.bias.rows() && x.bias.cols() == y.bias.cols());
    if (!exact) continue;
    ORLA_FUZZ_CHECK(x.activation_type == y.activation_type);
    for (Eigen::Index i = 0; i < x.weights.size(); ++i)
      ORLA_FUZZ_CHECK(same_bits(x.weights.data()[i], y.weights.data()[i]));
    for (Eigen::Index i = 0; i < x.bias.size(); ++i)
      ORLA_FUZZ_CHECK(same_bits(x.bias.data()[i], y.bias.data()[i]));
  }
}

inline void exercise_network(Network::Networkhandler& h) {
  if (!h.layers.empty()) {
    const Eigen::Index rows = h.layers.front()->in_size;
    std::string why;
    // The order matters: check_network is called only for a positive row count, so why can stay
    // empty when rows is zero or negative. The else branch accepts exactly that case and otherwise
    // demands a reason.
    if (rows > 0 && h.check_network(rows, &why)) {
      Eigen::MatrixXf current(rows, 3);
      // A fixed pattern between -1 and 1 keeps a run repeatable: i = 0 gives -1, and i = 1 gives
      // 37 % 11 = 4, hence -0.2.
      for (Eigen::Index i = 0; i < current.size(); ++i)
        current.data()[i] = static_cast<float>((i * 37) % 11) / 5.f - 1.f;
      Eigen::MatrixXf next;
      for (const auto& layer : h.layers) {
        ORLA_FUZZ_CHECK(layer->forward(current, next));
        // The output becomes the next layer's input without a copy, and after the loop current
        // holds the result of the last layer.
        current.swap(next);
      }
      ORLA_FUZZ_CHECK(current.cols() == 3);
      ORLA_FUZZ_CHECK(current.rows() == h.layers.back()->out_size);
    } else {
      ORLA_FUZZ_CHECK(!why.empty() || rows <= 0);
    }
  }
  const std::string binary = scratch_path("copy_binary.net");
  // A writer that returns false is not a finding, but a file it reports as written must be
  // readable.
  if (h.write_net_binary(binary)) {
    Network::Networkhandler back;
    bool differs = true;
    ORLA_FUZZ_CHECK(back.read_net_binary_header(binary, differs));
    ORLA_FUZZ_CHECK(back.read_net_binary(binary));
    // The format stores no empty feature list: it reads back as the default list.
    const std::vector<int> features = h.params.features.empty()
                                          ? Network::Networkhandler::Parameters(0, 0.f).features
                                          : h.params.features;
    ORLA_FUZZ_CHECK(back.params.features == features);
    ORLA_FUZZ_CHECK(back.params.nb_scales == h.params.nb_scales);
    // Compared by bits, because a NaN scale would not equal itself.
    ORLA_FUZZ_CHECK(same_bits(back.params.max_scale, h.params.max_scale));
    check_same_layers(h, back, true);
  }
  const std::string text = scratch_path("copy_text.net");
  if (h.write_net(text)) {
    Network::Networkhandler back;
    ORLA_FUZZ_CHECK(back.read_net(text));
    // The text copy is held to structure only: weights, biases, activation types and parameters
    // are not compared.
    check_same_layers(h, back, false);
  }
}

}  // namespace orla::fuzz
