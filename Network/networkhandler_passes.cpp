// Inference and training passes, costs and batch statistics over a Data<float>.
#include "Network/networkhandler_passes.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

namespace orla {
namespace Network {

// The layer writes into a separate matrix, so it still reads its input intact while it computes;
// the swap then hands the result over without copying it. The layer is const here, so nothing is
// kept for a backward step, unlike in operator>>.
Data<float>& operator||(Data<float>& data, const Layer<float>& layer) {
  NetMatrix out;
  layer.forward(data.batch_data, out);
  data.batch_data.swap(out);
  return data;
}

namespace {

// Rows of a full layer that read the same inputs (the columns where their weights are not
// zero), with their weights on those inputs only.
struct RowGroup {
  // Both lists hold indices into the full layer: weights(i, j) is the layer's weight at (rows[i],
  // cols[j]) and bias(i) its bias at rows[i]. grouped_forward relies on this order to gather
  // inputs and to put results back.
  std::vector<Eigen::Index> rows, cols;
  NetMatrix weights;
  Eigen::VectorXf bias;
};

// The row groups of a full layer whose rows fall into a few groups reading few of its inputs, as
// the layers of merged networks do (each member's weights in its own block, zeros elsewhere);
// empty when the layer is better computed whole.
std::vector<RowGroup> row_groups(const Layer<float>& layer) {
  const NetMatrix& W = layer.weights;
  // An empty result means "use Layer::forward". The bias needs one entry per weight row, because
  // it is read below by row index.
  if (layer.devided || W.rows() < 2 || W.cols() < 2 || W.rows() != layer.bias.rows()) return {};
  std::map<std::vector<Eigen::Index>, std::size_t> by_support;
  std::vector<RowGroup> groups;
  std::vector<Eigen::Index> support;
  for (Eigen::Index r = 0; r < W.rows(); ++r) {
    support.clear();
    for (Eigen::Index c = 0; c < W.cols(); ++c)
      if (W(r, c) != 0.f) support.push_back(c);
    // The candidate index groups.size() is stored only when this set of columns is new, and the
    // group is appended right after, so map values and positions in groups stay in step.
    const auto [at, added] = by_support.emplace(support, groups.size());
    if (added) {
      if (groups.size() == 64) return {};  // scattered zeros, not blocks
      groups.emplace_back();
      groups.back().cols = support;
    }
    groups[at->second].rows.push_back(r);
  }
  // Work counts the multiplications left after grouping. Two 10 x 20 blocks in a 20 x 40 layer
  // need 200 + 200 = 400 of 800, a share of 0.5, and are grouped; above 0.6 the gathering and
  // scattering is not taken on. A dense layer forms a single group and is turned down too. The
  // sums are in double, so large layers cannot overflow them.
  double work = 0;
  for (const RowGroup& g : groups) work += double(g.rows.size()) * double(g.cols.size());
  if (groups.size() < 2 || work > 0.6 * double(W.rows()) * double(W.cols())) return {};
  for (RowGroup& g : groups) {
    g.weights.resize(Eigen::Index(g.rows.size()), Eigen::Index(g.cols.size()));
    g.bias.resize(Eigen::Index(g.rows.size()));
    for (std::size_t i = 0; i < g.rows.size(); ++i) {
      g.bias(Eigen::Index(i)) = layer.bias(g.rows[i], 0);
      for (std::size_t j = 0; j < g.cols.size(); ++j)
        g.weights(Eigen::Index(i), Eigen::Index(j)) = W(g.rows[i], g.cols[j]);
    }
  }
  return groups;
}

// layer.forward(a, b) computed group by group.
bool grouped_forward(const Layer<float>& layer, const std::vector<RowGroup>& groups,
                     const NetMatrix& a, NetMatrix& b, NetMatrix& x, NetMatrix& z) {
  if (!layer.accepts(a.rows())) {
    b.resize(0, 0);
    return false;
  }
  const Eigen::Index n = a.cols();
  b.resize(layer.out_size, n);
  for (const RowGroup& g : groups) {
    const Eigen::Index rows = Eigen::Index(g.rows.size()), cols = Eigen::Index(g.cols.size());
    x.resize(cols, n);
    // Gathers the inputs this group reads into a packed matrix, so that the product below runs on
    // a small dense block. A group of all-zero rows has no inputs, and its output is just the
    // bias.
    for (Eigen::Index j = 0; j < n; ++j)
      for (Eigen::Index k = 0; k < cols; ++k) x(k, j) = a(g.cols[std::size_t(k)], j);
    z.resize(rows, n);
    z.noalias() = g.weights * x;
    z.colwise() += g.bias;
    // Results go back to their original row positions. Each weight row belongs to exactly one
    // group, so b needs no clearing beforehand.
    for (Eigen::Index i = 0; i < rows; ++i) b.row(g.rows[std::size_t(i)]) = z.row(i);
  }
  // Activation waits until all groups have written their rows, so a function that combines the
  // rows of a column sees the complete column.
  layer.activate(b);
  return true;
}

}  // namespace

bool forward_in_chunks(const std::vector<std::unique_ptr<Layer<float>>>& layers, const NetMatrix& X,
                       NetMatrix& out, Eigen::Index chunk) {
  // Emptied first, so every failure leaves out empty. X must therefore be a different matrix from
  // out.
  out.resize(0, 0);
  if (layers.empty()) return false;
  if (chunk < 1) chunk = 1;
  const Eigen::Index n = X.cols();
  // Rounds up: 2500 columns in chunks of 1024 give 3523 / 1024 = 3 chunks, the last with 2500 -
  // 2048 = 452 columns. With no columns there are no chunks, and the call succeeds with a result
  // of zero columns.
  const Eigen::Index chunks = (n + chunk - 1) / chunk;
  std::vector<std::vector<RowGroup>> groups;
  // The groups are found once, before the parallel loop; the threads then only read them.
  for (const auto& layer : layers) groups.push_back(row_groups(*layer));
  NetMatrix result(layers.back()->out_size, n);
  bool ok = true;
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic) if (chunks > 1)
#endif
  for (Eigen::Index c = 0; c < chunks; ++c) {
    const Eigen::Index from = c * chunk;
    const Eigen::Index cols = std::min(chunk, n - from);
    // These matrices are local to the iteration, so threads share no scratch space. Each chunk
    // writes its own range of columns in result, which is why those writes need no lock.
    NetMatrix a = X.middleCols(from, cols), b, x, z;
    bool fits = true;
    for (std::size_t l = 0; l < layers.size() && fits; ++l) {
      fits = groups[l].empty() ? layers[l]->forward(a, b)
                               : grouped_forward(*layers[l], groups[l], a, b, x, z);
      a.swap(b);
    }
    // An OpenMP loop cannot be left early, so a chunk that does not fit only clears the shared
    // flag, and the flag is tested once all chunks have ended.
    if (fits && a.rows() == result.rows()) {
      result.middleCols(from, cols) = a;
    } else {
#ifdef _OPENMP
#pragma omp atomic write
#endif
      ok = false;
    }
  }
  if (!ok) return false;
  out.swap(result);
  return true;
}

Data<float>& operator>>(Data<float>& data, Layer<float>& layer) {
  // The input has to be saved before batch_data is overwritten with the activation. If the layer
  // refuses it, both the saved input and the batch are emptied, so no stale input remains.
  layer.layer_input = data.batch_data;
  if (!layer.weighted_sum(data.batch_data, layer.preactivation)) {
    layer.layer_input.resize(0, 0);
    data.batch_data.resize(0, 0);
    return data;
  }
  data.batch_data = layer.activation(layer.preactivation);
  return data;
}

int set_batch_size(Data<float>& data, int n) {
  data.batch_length = n;
  data.batch_size = n;
  if (n <= 0) return 0;
  // Integer division drops the remainder: 150 columns with n = 64 give 2, although set_batch can
  // still select the partial batch 2.
  return static_cast<int>(data.full_data.cols() / n);
}

void set_batch(Data<float>& data, int j) {
  data.batch_index = j;
  // An earlier clipped batch may have left batch_length short, so it is restored before the offset
  // is computed. With 150 columns and batches of 64, batch 2 starts at 128 and is clipped to 22; a
  // following batch 1 must start at 64, not 22.
  if (data.batch_length < data.batch_size) data.batch_length = data.batch_size;
  const long C = static_cast<long>(data.full_data.cols());
  const long length = std::max(0, data.batch_length);
  // A negative index is sent to the end, which makes it an empty batch like an index past the last
  // column. The empty batch keeps its row count.
  const long start = j >= 0 ? length * j : C;
  if (start >= C) {
    data.batch_length = 0;
    data.batch_data.resize(data.full_data.rows(), 0);
    return;
  }
  if (start + length > C) data.batch_length = static_cast<int>(C - start);
  data.batch_data = data.full_data.middleCols(start, data.batch_length);
}

std::vector<int> get_labs(const Data<float>& data) {
  const long length = std::max(0, data.batch_length);
  std::vector<int> L(static_cast<std::size_t>(length), -1);
  // Uses batch_size, not batch_length: a clipped last batch is shorter but still starts at a
  // multiple of the full size.
  const long first = static_cast<long>(data.batch_index) * data.batch_size;
  for (long i = 0; i < length; ++i) {
    const long k = first + i;
    if (k >= 0 && k < static_cast<long>(data.labels.size()))
      L[static_cast<std::size_t>(i)] = data.labels[static_cast<std::size_t>(k)];
  }
  return L;
}

namespace {

// Target row of a label for an output of `rows` rows, -1 when the label has none.
int target_row(int label, Eigen::Index rows) {
  // With 3 rows, label 5 becomes row 2 and label -1 stays without a target.
  if (label < 0 || rows <= 0) return -1;
  return label >= rows ? static_cast<int>(rows - 1) : label;
}

int label_of(const std::vector<int>& L, Eigen::Index i) {
  return i < static_cast<Eigen::Index>(L.size()) ? L[static_cast<std::size_t>(i)] : -1;
}

}  // namespace

NetMatrix target_matrix(const NetMatrix& output, const std::vector<int>& L) {
  NetMatrix Y = NetMatrix::Zero(output.rows(), output.cols());
  for (Eigen::Index i = 0; i < output.cols(); ++i) {
    const int c = target_row(label_of(L, i), output.rows());
    if (c >= 0) Y(c, i) = 1.f;
  }
  return Y;
}

NetMatrix costfun(const NetMatrix& P, NetMatrix Y, int cost_kind) {
  if (cost_kind == 1)
    return (Y.array() * P.array().log() + (1.f - Y.array()) * (1.f - P.array()).log()).matrix();
  // Only the target row contributes: a score of 0.5 there costs -log(0.5), about 0.69.
  if (cost_kind == 2) return (-Y.array() * P.array().log()).matrix();
  return (P - Y).array().square().matrix();
}

NetMatrix der_costfun(const NetMatrix& P, NetMatrix Y, int cost_kind) {
  if (cost_kind == 1) return ((P.array() - Y.array()) / ((1.f - P.array()) * P.array())).matrix();
  // P - Y is the gradient of softmax followed by cross-entropy, taken at the input of the softmax.
  if (cost_kind == 2) return P - Y;
  return 2.f * (P - Y);
}

namespace {

// Columns without a target must not add to the cost: their column of costfun is zeroed.
NetMatrix masked_cost(const NetMatrix& P, const NetMatrix& Y, const std::vector<int>& L,
                      int cost_kind) {
  // An all-zero target is not enough to silence a column, since squared error would still add the
  // squares of its scores.
  NetMatrix c = costfun(P, Y, cost_kind);
  for (Eigen::Index i = 0; i < c.cols(); ++i)
    if (target_row(label_of(L, i), P.rows()) < 0) c.col(i).setZero();
  return c;
}

}  // namespace

NetMatrix get_cost(Data<float>& data, float& cost, float& accuracy, int cost_kind) {
  const NetMatrix& P = data.batch_data;
  const std::vector<int> L = get_labs(data);
  const NetMatrix Y = target_matrix(P, L);
  cost = std::abs(masked_cost(P, Y, L, cost_kind).sum());
  float hits = 0.f;
  // Y is 1 only at the target row, so each column adds 1 when its winning row is the target and 0
  // otherwise. Columns without a label never hit but still count in the divisor: 48 hits in a
  // batch of 64 give 0.75.
  for (Eigen::Index i = 0; i < P.cols(); ++i) hits += Y(column_class(P.col(i)), i);
  const float n = static_cast<float>(data.batch_length > 0 ? data.batch_length : P.cols());
  accuracy = n > 0.f ? hits / n : 0.f;
  NetMatrix g = der_costfun(P, Y, cost_kind);
  for (Eigen::Index i = 0; i < g.cols(); ++i)
    if (target_row(label_of(L, i), P.rows()) < 0) g.col(i).setZero();
  return g;
}

void get_stats(Data<float>& data, float& cost, float& precision, float& recall, float& iou,
               int cost_kind) {
  const NetMatrix& P = data.batch_data;
  const std::vector<int> L = get_labs(data);
  const NetMatrix Y = target_matrix(P, L);
  cost = std::abs(masked_cost(P, Y, L, cost_kind).sum());

  // Labels beyond the output rows count as the last row, as in the target.
  int largest = 0;
  for (Eigen::Index i = 0; i < P.cols(); ++i)
    largest = std::max(largest, target_row(label_of(L, i), P.rows()));
  const int b = largest + 1;
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(b, b);
  for (Eigen::Index i = 0; i < P.cols(); ++i) {
    const int actual = target_row(label_of(L, i), P.rows());
    if (actual < 0) continue;
    const int k = column_class(P.col(i));
    // M has predicted classes as rows and actual ones as columns. If the largest label is 1, b is
    // 2 and a prediction of class 2 is counted as class 0.
    M(k < b ? k : 0, actual) += 1.0;
  }
  double p_sum = 0, r_sum = 0, iou_sum = 0;
  for (int c = 0; c < b; ++c) {
    const double predicted = M.row(c).sum();
    const double actual = M.col(c).sum();
    // With 10 predicted, 8 actual and 6 in both, the union is 12 and IoU 0.5. A class that is
    // absent from a denominator scores 1 there, so it does not pull the mean down.
    const double uni = predicted + actual - M(c, c);
    p_sum += predicted == 0 ? 1.0 : M(c, c) / predicted;
    r_sum += actual == 0 ? 1.0 : M(c, c) / actual;
    iou_sum += uni == 0 ? 1.0 : M(c, c) / uni;
  }
  precision = static_cast<float>(p_sum / b);
  recall = static_cast<float>(r_sum / b);
  iou = static_cast<float>(iou_sum / b);
}

namespace {

struct Counts {
  // Doubles, because fone multiplies four of these sums together, which would soon overflow an
  // integer.
  double tp = 0, fp = 0, tn = 0, fn = 0;
};

Counts confusion(const Data<float>& data, bool class_one_mode) {
  const NetMatrix& P = data.batch_data;
  const std::vector<int> L = get_labs(data);
  Counts n;
  for (Eigen::Index i = 0; i < P.cols(); ++i) {
    const int actual = target_row(label_of(L, i), P.rows());
    if (actual < 0) continue;
    const int k = column_class(P.col(i));
    // The modes differ for other classes: predicted 2 with actual 1 is a true positive when any
    // nonzero class is an edge, but a false negative when only class 1 counts.
    const bool predicted_pos = class_one_mode ? k == 1 : k != 0;
    const bool actual_pos = class_one_mode ? actual == 1 : actual != 0;
    if (predicted_pos && actual_pos)
      n.tp += 1;
    else if (predicted_pos)
      n.fp += 1;
    else if (actual_pos)
      n.fn += 1;
    else
      n.tn += 1;
  }
  return n;
}

}  // namespace

std::string fone(Data<float>& data, int mode) {
  const Counts n = confusion(data, mode != 0);
  float P, R, MCC;
  // With nothing predicted positive, precision is 1 if no positive was missed and 0 otherwise.
  if (n.tp + n.fp == 0)
    P = n.fn == 0 ? 1.f : 0.f;
  else
    P = static_cast<float>(n.tp / (n.tp + n.fp));
  R = n.tp + n.fn == 0 ? 0.f : static_cast<float>(n.tp / (n.tp + n.fn));
  // For tp 8, fp 2, tn 85, fn 5 the numerator is 680 - 10 = 670 and the root about 1009, so MCC is
  // about 0.66. A zero root means an empty row or column of the confusion table, reported as 0.
  const double root = std::sqrt((n.tn + n.fn) * (n.tp + n.fp) * (n.tp + n.fn) * (n.tn + n.fp));
  MCC = root == 0 ? 0.f : static_cast<float>((n.tp * n.tn - n.fp * n.fn) / root);
  std::ostringstream out;
  out << P << " " << R << " " << MCC << " " << n.tp << " " << n.fp << " " << n.tn << " " << n.fn
      << "\n";
  return out.str();
}

float float_fone(Data<float>& data) {
  const Counts n = confusion(data, true);
  const int tp = static_cast<int>(n.tp), fp = static_cast<int>(n.fp), fn = static_cast<int>(n.fn);
  // The divisions are in float, so 0 / 0 yields NaN: with no true positive, F1 is NaN and callers
  // must expect that.
  const float P = static_cast<float>(tp) / static_cast<float>(tp + fp);
  const float R = static_cast<float>(tp) / static_cast<float>(tp + fn);
  const float F1 = 2.f * P * R / (P + R);
  std::cout << data.name << " " << P << " " << R << " " << F1 << "\n";
  return F1;
}

}  // namespace Network
}  // namespace orla
