// Ensembles: merging networks into one (see ensemble.h).
#include "Network/ensemble.h"

#include <cstddef>

namespace orla {
namespace Network {

namespace {

using Matrix = Layer<float>::Matrix;

// Turns the zero-based index into the one-based number used in messages: l = 0 with count = 3
// gives "layer 1 of 3".
std::string layer_name(std::size_t l, std::size_t count) {
  return "layer " + std::to_string(l + 1) + " of " + std::to_string(count);
}

// Checks that the members can be merged; the reason in `why` otherwise.
bool mergeable(const std::vector<const Networkhandler*>& members, std::string& why) {
  if (members.empty()) {
    why = "no network to merge";
    return false;
  }
  // Network 1 is the reference for the comparisons below. It goes through the loop as well, so its
  // own layers get the same checks as the others'. The pointers must not be null.
  const Networkhandler& first = *members.front();
  const std::size_t count = first.layers.size();
  for (std::size_t m = 0; m < members.size(); ++m) {
    const Networkhandler& net = *members[m];
    const std::string who = "network " + std::to_string(m + 1) + " (" + net.name + ")";
    // The merge treats the first and the last layer differently. With a single layer the averaging
    // step would never be reached.
    if (net.layers.size() < 2) {
      why = who + " has fewer than two layers";
      return false;
    }
    std::string reason;
    // Each network is first held against its own descriptor row count, so an inconsistent one is
    // reported as such and not as differing from network 1.
    if (!net.check_network(net.params.rows(), &reason)) {
      why = who + " does not fit its own descriptors: " + reason;
      return false;
    }
    if (net.params != first.params) {
      why = who + " has other descriptor parameters than network 1";
      return false;
    }
    // Must come before the layer loop, which indexes both networks up to network 1's count.
    if (net.layers.size() != count) {
      why = who + " has " + std::to_string(net.layers.size()) + " layers, network 1 has " +
            std::to_string(count);
      return false;
    }
    for (std::size_t l = 0; l < count; ++l) {
      const Layer<float>& a = *net.layers[l];
      const Layer<float>& b = *first.layers[l];
      const std::string where = who + ", " + layer_name(l, count) + ": ";
      if (a.activation_type != b.activation_type) {
        why = where + "another activation than network 1's";
        return false;
      }
      // For a divided layer in_size is the block length and fixes the number of blocks, so members
      // with blocks of 4 and 8 rows could not share one layer.
      if (l == 0 && (a.devided != b.devided || (a.devided && a.in_size != b.in_size))) {
        why = where + "a first layer of another kind than network 1's";
        return false;
      }
      if (l > 0 && a.devided) {
        why = where + "divided (only a first layer may be)";
        return false;
      }
      // A softmax normalises over its whole layer, so members stacked side by side would change
      // each other's values. Element-wise activations keep them independent.
      if (l + 1 < count && a.activation_type == 2) {
        why = where + "a softmax before the last layer";
        return false;
      }
    }
    // The last layer adds the members unit by unit, so class counts must agree; hidden widths may
    // differ.
    if (net.layers.back()->out_size != first.layers.back()->out_size) {
      why = who + " gives " + std::to_string(net.layers.back()->out_size) + " classes, network 1 " +
            std::to_string(first.layers.back()->out_size);
      return false;
    }
  }
  // The merged layers' values (4 bytes each in the file), counted before anything is allocated:
  // a network file larger than readers accept is refused.
  double values = 0;
  // Doubles keep the products below from overflowing an integer. The + 1 counts the bias: two
  // members with 10 inputs, 20 hidden units and 3 classes give 40 * 11 + 3 * 41 = 563 values.
  double in = static_cast<double>(first.layers.front()->in_size);
  for (std::size_t l = 0; l < count; ++l) {
    double out = 0;
    for (const Networkhandler* net : members) out += net->layers[l]->out_size;
    // The members share the output units, so the last width is not summed.
    if (l + 1 == count) out = first.layers.back()->out_size;
    values += out * (in + 1);
    in = out;
  }
  constexpr double kMaxValues = static_cast<double>(kMaxBinaryNetBytes) / 4 - 1024;
  if (values > kMaxValues) {
    why = "the merged network would hold " + std::to_string(static_cast<long long>(values)) +
          " weights, more than a network file may (" + std::to_string(kMaxBinaryNetBytes >> 30) +
          " GiB)";
    return false;
  }
  return true;
}

}  // namespace

bool merge_networks(const std::vector<const Networkhandler*>& members, Networkhandler& out,
                    std::string& why) {
  why.clear();
  if (!mergeable(members, why)) return false;
  const std::size_t M = members.size();
  const std::size_t count = members.front()->layers.size();
  const Eigen::Index input_rows = members.front()->params.rows();

  // pos[m][u]: where unit u of member m's last merged layer sits in the merged layer.
  std::vector<std::vector<Eigen::Index>> pos(M);
  // One entry per merged layer in each list, a row being input size, output size, activation and
  // divided flag. Everything is built here first; `out` is written only at the end.
  std::vector<std::vector<int>> rows;
  std::vector<Matrix> weights, biases;

  // First layer.
  {
    const Layer<float>& f = *members.front()->layers.front();
    if (f.devided) {
      // k is the number of input blocks; a member has out_size / k neurons for each of them.
      const Eigen::Index k = input_rows / f.in_size;
      Eigen::Index per_block = 0;
      for (const Networkhandler* net : members) per_block += net->layers.front()->out_size / k;
      Matrix W = Matrix::Zero(k * per_block, f.in_size);
      Matrix B = Matrix::Zero(k * per_block, 1);
      Eigen::Index offset = 0;
      for (std::size_t m = 0; m < M; ++m) {
        const Layer<float>& a = *members[m]->layers.front();
        const Eigen::Index mine = a.out_size / k;
        pos[m].resize(static_cast<std::size_t>(a.out_size));
        for (Eigen::Index u = 0; u < a.out_size; ++u) {
          // Block first, then the member's place in the block, then the neuron. With k = 2 and
          // members of 4 and 6 units, per_block is 5; unit 4 of the second member has mine = 3 and
          // offset = 2, so it lands in row 1 * 5 + 2 + 1 = 8.
          const Eigen::Index r = (u / mine) * per_block + offset + u % mine;
          W.row(r) = a.weights.row(u);
          B(r, 0) = a.bias(u, 0);
          pos[m][static_cast<std::size_t>(u)] = r;
        }
        // Counts rows within one block, not within the whole matrix.
        offset += mine;
      }
      rows.push_back({f.in_size, static_cast<int>(W.rows()), f.activation_type, 1});
      weights.push_back(std::move(W));
      biases.push_back(std::move(B));
    } else {
      Eigen::Index total = 0;
      for (const Networkhandler* net : members) total += net->layers.front()->out_size;
      Matrix W = Matrix::Zero(total, f.in_size);
      Matrix B = Matrix::Zero(total, 1);
      Eigen::Index offset = 0;
      for (std::size_t m = 0; m < M; ++m) {
        const Layer<float>& a = *members[m]->layers.front();
        // All units see the same full input here, so each member's rows stay together and pos is a
        // plain shift.
        W.middleRows(offset, a.out_size) = a.weights;
        B.middleRows(offset, a.out_size) = a.bias;
        pos[m].resize(static_cast<std::size_t>(a.out_size));
        for (Eigen::Index u = 0; u < a.out_size; ++u)
          pos[m][static_cast<std::size_t>(u)] = offset + u;
        offset += a.out_size;
      }
      rows.push_back({f.in_size, static_cast<int>(total), f.activation_type, 0});
      weights.push_back(std::move(W));
      biases.push_back(std::move(B));
    }
  }

  // Later layers: block by block; the last one averages.
  for (std::size_t l = 1; l < count; ++l) {
    const bool last = l + 1 == count;
    // The width of the merged layer before this one, which the columns of W must match.
    const Eigen::Index in = weights.back().rows();
    Eigen::Index total = 0;
    for (const Networkhandler* net : members) total += net->layers[l]->out_size;
    if (last) total = members.front()->layers[l]->out_size;
    Matrix W = Matrix::Zero(total, in);
    Matrix B = Matrix::Zero(total, 1);
    Eigen::Index offset = 0;
    // Scaling weights and biases alike by 1 / M makes the sum over the members the mean of their
    // weighted sums, taken before the activation.
    const float share = last ? 1.f / static_cast<float>(M) : 1.f;
    for (std::size_t m = 0; m < M; ++m) {
      const Layer<float>& a = *members[m]->layers[l];
      // In the last layer the members write to the same rows from 0 on, but to different columns,
      // so assigning the weights overwrites nothing.
      const Eigen::Index base = last ? 0 : offset;
      // Goes column by column because a member's inputs need not be adjacent: after a divided
      // first layer they are spread over the blocks. Columns of other members stay zero.
      for (Eigen::Index c = 0; c < a.in_size; ++c)
        W.block(base, pos[m][static_cast<std::size_t>(c)], a.out_size, 1) =
            a.weights.col(c) * share;
      // Must add, since in the last layer all the members' biases meet in the same rows.
      B.middleRows(base, a.out_size) += a.bias * share;
      // Only now may pos move on to this layer's units; the column loop above still needed the
      // previous layer's places.
      pos[m].resize(static_cast<std::size_t>(a.out_size));
      for (Eigen::Index u = 0; u < a.out_size; ++u) pos[m][static_cast<std::size_t>(u)] = base + u;
      offset += a.out_size;
    }
    rows.push_back({static_cast<int>(in), static_cast<int>(total),
                    members.front()->layers[l]->activation_type, 0});
    weights.push_back(std::move(W));
    biases.push_back(std::move(B));
  }

  float threshold = 0.f;
  for (const Networkhandler* net : members) {
    // Written as a negation so that a NaN also counts as having no threshold. One such member
    // drops the whole mean: 0.4 and 0.6 give 0.5, but 0.4 and 0 give 0.
    if (!(net->edge_threshold > 0.f)) {
      threshold = 0.f;
      break;
    }
    threshold += net->edge_threshold / static_cast<float>(M);
  }

  if (!out.consructnet(rows)) {
    why = "the merged layers could not be built";
    return false;
  }
  // The layers must exist before their values are set; weights[l] and biases[l] were built with
  // the sizes in rows[l].
  for (std::size_t l = 0; l < count; ++l) out.layers[l]->set_values(weights[l], biases[l]);
  // Network 1's parameters stand for all, as mergeable has found them equal.
  out.params = members.front()->params;
  out.edge_threshold = threshold;
  return true;
}

}  // namespace Network
}  // namespace orla
