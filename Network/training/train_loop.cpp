/*
 * Trains a network in mini-batches, scores it at intervals and leaves it with the weights of its
 * best evaluation. train_network drives this: each epoch runs the batches forward and back, and at
 * each interval evaluate scores a fixed sample of the training columns and every test cloud, while
 * a Snapshot carries the best weights to the end of the run. Standardisation brackets the run: its
 * figures are applied to the columns beforehand and folded into the first layer afterwards, since
 * a folded network expects raw input. The edge threshold is calibrated from the same forward pass
 * that evaluate uses.
 */
#include "Network/training/train_loop.h"

#include "Network/networkhandler_passes.h"
#include "Stuff/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orla::Network::training {

using orla::Network::Data;
using orla::Network::Layer;
using orla::Network::Networkhandler;
using Matrix = Eigen::MatrixXf;

// Centre 0 and scale 1 leave values unchanged, so of() can return this for a matrix without
// columns.
Standardisation Standardisation::identity(Eigen::Index rows) {
  Standardisation s;
  s.centre = Eigen::VectorXf::Zero(rows);
  s.scale = Eigen::VectorXf::Ones(rows);
  return s;
}

// Works from at most 100000 columns, drawn at random without repeats. The same columns serve every
// row, and the same seed picks them again.
Standardisation Standardisation::of(const Matrix& data, std::uint32_t seed) {
  const Eigen::Index rows = data.rows();
  Standardisation s = identity(rows);
  const long n = static_cast<long>(data.cols());
  if (n == 0) return s;
  const long m = std::min<long>(n, 100000);
  const std::vector<long> pick = permutation(n, seed);
  std::vector<float> v(static_cast<std::size_t>(m));
  for (Eigen::Index r = 0; r < rows; ++r) {
    for (long i = 0; i < m; ++i)
      v[static_cast<std::size_t>(i)] = data(r, pick[static_cast<std::size_t>(i)]);
    // Gives the value at rank q * (m - 1), rounded down: with m = 101 the quartiles are ranks 25
    // and 75. nth_element only rearranges v, so the calls can follow one another on the same
    // values.
    auto at = [&](double q) {
      const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(m - 1));
      std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
      return v[k];
    };
    const float median = at(0.5);
    const float lo = at(0.25), hi = at(0.75);
    // For normally distributed values the inter-quartile range is 1.349 standard deviations, so
    // this matches the deviation there while outliers hardly move it.
    float spread = (hi - lo) / 1.349f;
    if (!(spread > 1e-6f)) {
      // Mostly constant rows (zeros of unstable fits): fall back to the deviation.
      double sum = 0, sum2 = 0;
      for (float x : v) {
        sum += x;
        sum2 += static_cast<double>(x) * x;
      }
      // With 90 zeros and 10 ones both quartiles are 0. The mean is then 0.1, the mean square 0.1,
      // the variance 0.09 and the spread 0.3. The max with 0 keeps a rounding error from putting a
      // negative number under the root.
      const double mean = sum / m;
      spread = static_cast<float>(std::sqrt(std::max(0.0, sum2 / m - mean * mean)));
    }
    // A constant row ends with scale 1, so that apply() and fold_standardisation() never divide by
    // a value near 0. The negated comparison also catches NaN.
    if (!(spread > 1e-6f) || !std::isfinite(spread)) spread = 1.f;
    s.centre(r) = std::isfinite(median) ? median : 0.f;
    s.scale(r) = spread;
  }
  return s;
}

// Computes (x - centre) / scale for each row, in place. A matrix with another number of rows is
// left untouched, without an error.
void Standardisation::apply(Matrix& data) const {
  if (data.rows() != centre.size()) return;
  data.colwise() -= centre;
  data = scale.cwiseInverse().asDiagonal() * data;
}

// Uses w * (x - c) / s + b = (w / s) * x + (b - w * c / s). With w = 2, s = 4, c = 10 and b = 1
// the new weight is 0.5 and the new bias -4, so raw input 18 gives 5, as standardised input 2 did.
// Folding twice would apply the shift and scale twice.
void fold_standardisation(Layer<float>& first, const Standardisation& s) {
  const Eigen::Index inputs = s.centre.size();
  Matrix W = first.weights;
  Matrix b = first.bias;
  if (!first.devided) {
    for (Eigen::Index r = 0; r < W.rows(); ++r) {
      // The shift is summed in double because many products of mixed sign can cancel, which would
      // cost a float sum its precision.
      double shift = 0;
      for (Eigen::Index j = 0; j < W.cols(); ++j) {
        const float w = first.weights(r, j) / s.scale(j);
        W(r, j) = w;
        shift += static_cast<double>(w) * s.centre(j);
      }
      b(r, 0) = static_cast<float>(first.bias(r, 0) - shift);
    }
  } else {
    // Here the weights are shared out in k blocks, each reading its own in_size input rows and
    // owning m output rows. With 12 inputs, in_size 4 and out_size 6 there are 3 blocks of 2 rows,
    // and row 3 belongs to block 1, which reads inputs 4 to 7.
    const Eigen::Index k = inputs / first.in_size;
    const Eigen::Index m = first.out_size / k;
    for (Eigen::Index r = 0; r < W.rows() && r < k * m; ++r) {
      const Eigen::Index block = r / m;
      double shift = 0;
      for (Eigen::Index j = 0; j < W.cols(); ++j) {
        // Column j counts within the block, so the centre and scale must be looked up at the
        // block's offset.
        const Eigen::Index row = block * first.in_size + j;
        const float w = first.weights(r, j) / s.scale(row);
        W(r, j) = w;
        shift += static_cast<double>(w) * s.centre(row);
      }
      b(r, 0) = static_cast<float>(first.bias(r, 0) - shift);
    }
  }
  first.set_values(W, b);
}

namespace {

// Is 0 when any row or column of the confusion table is empty, as the quotient is then undefined.
// With tp = tn = 40 and fp = fn = 10 it is (1600 - 100) / 2500 = 0.6.
double mcc_of(double tp, double fp, double tn, double fn) {
  const double den = std::sqrt((tp + fn) * (tp + fp) * (fp + tn) * (fn + tn));
  return den > 0 ? (tp * tn - fn * fp) / den : 0;
}

}  // namespace

// Runs all columns through the layers as one batch, after which batch_data holds one column of
// outputs per sample. Without columns the figures stay 0.
EvalFigures evaluate(Networkhandler& handler, Data<float>& data, int cost_kind) {
  EvalFigures f;
  data.set_full_data();
  for (const auto& layer : handler.layers) data || *layer;
  const Eigen::Index n = data.batch_data.cols();
  if (n == 0) return f;
  // The cost per sample, with probabilities kept off 0 and 1 so that a saturated output gives a
  // large finite loss rather than NaN.
  const Eigen::Index classes = data.batch_data.rows();
  double loss = 0, hits = 0;
  double tp = 0, fp = 0, tn = 0, fn = 0;
  for (Eigen::Index j = 0; j < n; ++j) {
    const int c = orla::Network::column_class(data.batch_data.col(j));
    const int l = data.labels[static_cast<std::size_t>(j)];
    const Eigen::Index target = std::min<Eigen::Index>(l, classes - 1);
    // For two outputs with 0.8 on the right class, kind 1 adds 0.446 (both outputs count), kind 2
    // adds 0.223 (the right class alone) and the squared error adds 0.08. The squared error uses
    // the unclamped output.
    for (Eigen::Index k = 0; k < classes; ++k) {
      const double y = k == target ? 1 : 0;
      const double p = std::clamp<double>(data.batch_data(k, j), 1e-7, 1 - 1e-7);
      if (cost_kind == 1)
        loss -= y * std::log(p) + (1 - y) * std::log(1 - p);
      else if (cost_kind == 2)
        loss -= y * std::log(p);
      else
        loss += (data.batch_data(k, j) - y) * (data.batch_data(k, j) - y);
    }
    if (c == target) hits += 1;
    if (l == 1 && c == 1)
      tp += 1;
    else if (l == 1 && c == 0)
      fn += 1;
    else if (l == 0 && c == 0)
      tn += 1;
    else if (l == 0 && c == 1)
      fp += 1;
  }
  f.loss = loss / static_cast<double>(n);
  f.accuracy = hits / static_cast<double>(n);
  f.mcc = mcc_of(tp, fp, tn, fn);
  // Each ratio is 0 when its denominator is, so a cloud without edges or without called edges
  // still gives finite figures that can enter a mean.
  const double p = tp + fp > 0 ? tp / (tp + fp) : 0, r = tp + fn > 0 ? tp / (tp + fn) : 0;
  f.f1 = p + r > 0 ? 2 * p * r / (p + r) : 0;
  const double tnr = tn + fp > 0 ? tn / (tn + fp) : 0;
  f.balanced_accuracy = (r + tnr) / 2;
  f.iou = tp + fp + fn > 0 ? tp / (tp + fp + fn) : 0;
  return f;
}

// Gathers scores into bins once per cloud and reads the MCC of every threshold from running sums,
// so the network runs only once per cloud. Each cloud weighs the same in the mean, whatever its
// number of points.
Calibration calibrate_edge_threshold(Networkhandler& handler, std::vector<TestCloud>& tests) {
  // Per cloud, the counts of edge and non-edge points by edge score in bins of 0.01; a threshold
  // k / 100 calls the points of bins k and above edges.
  constexpr int kBins = 100;
  Calibration c;
  if (tests.empty()) return c;
  std::vector<double> mean(kBins + 1, 0.0);  // by threshold k / kBins, k = 0 .. kBins
  for (auto& t : tests) {
    Data<float>& data = t.data;
    data.set_full_data();
    for (const auto& layer : handler.layers) data || *layer;
    if (data.batch_data.rows() != 2)
      throw std::runtime_error("an edge threshold is calibrated for two-class networks only");
    std::vector<double> edge(kBins + 1, 0.0), other(kBins + 1, 0.0);
    double tp = 0, fp = 0, tn = 0, fn = 0;
    for (Eigen::Index j = 0; j < data.batch_data.cols(); ++j) {
      const int l = data.labels[static_cast<std::size_t>(j)];
      if (l != 0 && l != 1) continue;
      const float score = data.batch_data(1, j);
      // A score of 0.734 falls in bin 73. NaN goes to bin 0, which no threshold tried below calls
      // an edge.
      const int bin = score == score ? std::clamp(static_cast<int>(score * kBins), 0, kBins) : 0;
      (l == 1 ? edge : other)[static_cast<std::size_t>(bin)] += 1;
      const bool called = orla::Network::column_class(data.batch_data.col(j)) == 1;
      if (l == 1)
        (called ? tp : fn) += 1;
      else
        (called ? fp : tn) += 1;
    }
    c.mcc_largest += mcc_of(tp, fp, tn, fn) / tests.size();
    double above_edge = 0, above_other = 0;
    const double edges = tp + fn, others = fp + tn;
    // Going down from the top bin, the sums at k are the edges and others called at threshold k /
    // 100, thus tp and fp. What remains of the totals gives fn and tn.
    for (int k = kBins; k >= 1; --k) {
      above_edge += edge[static_cast<std::size_t>(k)];
      above_other += other[static_cast<std::size_t>(k)];
      mean[static_cast<std::size_t>(k)] +=
          mcc_of(above_edge, above_other, others - above_other, edges - above_edge) / tests.size();
    }
  }
  // Starting at 50 makes 0.5 win when all means are equal. Of two equal thresholds at the same
  // distance from 0.5, the lower one stays because it is met first.
  int best = 50;
  for (int k = 5; k <= 95; ++k) {
    const double m = mean[static_cast<std::size_t>(k)], b = mean[static_cast<std::size_t>(best)];
    if (m > b || (m == b && std::abs(k - 50) < std::abs(best - 50))) best = k;
  }
  c.threshold = static_cast<float>(best) / kBins;
  c.mcc = mean[static_cast<std::size_t>(best)];
  return c;
}

namespace {

// A copy of all weights and biases. Entry i belongs to layer i, so it must be restored to a
// handler with the same layers.
struct Snapshot {
  std::vector<Matrix> weights, biases;
  void take(const Networkhandler& h) {
    weights.clear();
    biases.clear();
    for (const auto& l : h.layers) {
      weights.push_back(l->weights);
      biases.push_back(l->bias);
    }
  }
  void restore(Networkhandler& h) const {
    for (std::size_t i = 0; i < h.layers.size() && i < weights.size(); ++i)
      h.layers[i]->set_values(weights[i], biases[i]);
  }
};

// Column i receives old column perm[i], and its label moves with it. perm must hold each column
// index once. A second matrix of the full size exists until the swap.
void reorder(BalancedSet& set, const std::vector<long>& perm) {
  Matrix data(set.data.rows(), set.data.cols());
  std::vector<int> labels(set.labels.size());
  for (std::size_t i = 0; i < perm.size(); ++i) {
    data.col(static_cast<Eigen::Index>(i)) = set.data.col(perm[i]);
    labels[i] = set.labels[static_cast<std::size_t>(perm[i])];
  }
  set.data.swap(data);
  set.labels.swap(labels);
}

std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

}  // namespace

TrainResult train_network(Networkhandler& handler, BalancedSet& train,
                          std::vector<TestCloud>& tests, const TrainOptions& o,
                          const std::function<void(float)>& progress,
                          const std::function<void(const std::string&)>& message) {
  TrainResult result;
  std::uint32_t shuffle_seed = 0;
  if (o.seed) {
    // The product wraps modulo 2^32, which is defined for unsigned values, so a given seed repeats
    // the same shuffles.
    shuffle_seed = *o.seed * 2654435761u + 12345u;
  } else {
    std::random_device device;
    shuffle_seed = device();
  }
  const long total = static_cast<long>(train.data.cols());

  // Held-back training columns for the "train" figures: a fixed subset, evaluated unchanged.
  Data<float> holdout;
  {
    // Copied before any reordering, so each evaluation sees the same columns and the curve's
    // points can be compared.
    const long m = std::min(total, o.holdout);
    holdout.full_data = train.data.leftCols(m);
    holdout.labels.assign(train.labels.begin(), train.labels.begin() + m);
  }

  Data<float> set;
  std::ostringstream loss, lossv;
  Snapshot best;
  best.take(handler);
  // Below the MCC's minimum of -1, so the first finite score is always taken.
  double best_score = -2;
  bool have_best = false;
  // Only full batches count: 1000 columns in batches of 64 give 15, and the last 40 sit out that
  // epoch. The next shuffle leaves out others.
  const int B = total / std::max(1, o.batch_size) > 0 ? static_cast<int>(total / o.batch_size) : 0;
  if (B == 0) throw std::runtime_error("the training set has fewer columns than one batch");
  // Rounded down, so there can be more evaluations than asked for: 15 batches with 4 evaluations
  // wanted give an interval of 3 and 5 evaluations. It never exceeds B, so a full epoch has at
  // least one.
  const int interval = std::max(1, B / std::max(1, o.evaluations_per_epoch));
  const double all_batches = static_cast<double>(B) * o.epochs;

  for (int e = 0; e < o.epochs; ++e) {
    // The first epoch takes the columns in the order given. Later ones permute the order the
    // previous epoch left, and the copy below must follow to pick it up.
    if (e > 0) reorder(train, permutation(total, shuffle_seed + static_cast<std::uint32_t>(e)));
    set.full_data = train.data;  // the library's batches cut columns of full_data
    set.labels = train.labels;
    orla::Network::set_batch_size(set, o.batch_size);
    // With rate 0.1 and decay 0.9 the third epoch (e = 2) runs at 0.081.
    const float rate = o.rate * static_cast<float>(std::pow(static_cast<double>(o.decay), e));
    for (int j = 0; j < B; ++j) {
      orla::Network::set_batch(set, j);
      for (const auto& layer : handler.layers) set >> *layer;
      float cost = 0, accuracy = 0;
      Matrix g = orla::Network::get_cost(set, cost, accuracy, o.cost_kind);
      handler.layers.back()->chain(g, rate, o.momentum);
      // Checked before the evaluation, so that weights found broken here cannot reach the
      // snapshot.
      if (!handler.layers.back()->weights.allFinite() ||
          !handler.layers.front()->weights.allFinite())
        throw std::runtime_error("training diverged (weights not finite) at epoch " +
                                 std::to_string(e + 1) + ", batch " + std::to_string(j + 1) +
                                 "; a smaller --rate may help");

      const bool evaluate_now = (j + 1) % interval == 0;
      // The break comes before the evaluated batch's figures, so that batch opens the new line of
      // the record.
      if (evaluate_now) loss << "\n";
      loss << cost << "--" << accuracy << " ";
      if (!evaluate_now) {
        if (progress && j % 64 == 0)
          progress(static_cast<float>((e * static_cast<double>(B) + j) / all_batches));
        continue;
      }
      CurvePoint p;
      p.epoch = e + (j + 1) / static_cast<double>(B);
      const EvalFigures tr = evaluate(handler, holdout, o.cost_kind);
      p.train_loss = tr.loss;
      p.train_accuracy = tr.accuracy;
      EvalFigures mean;
      if (!tests.empty()) {
        for (auto& t : tests) {
          const EvalFigures f = evaluate(handler, t.data, o.cost_kind);
          mean.loss += f.loss / tests.size();
          mean.accuracy += f.accuracy / tests.size();
          mean.mcc += f.mcc / tests.size();
          mean.f1 += f.f1 / tests.size();
          mean.balanced_accuracy += f.balanced_accuracy / tests.size();
          mean.iou += f.iou / tests.size();
        }
        p.has_test = true;
        p.test_loss = mean.loss;
        p.test_accuracy = mean.accuracy;
        p.test_mcc = mean.mcc;
      } else {
        // Without test clouds the training figures stand in, so the .lossv record still gets one
        // line per evaluation.
        mean = tr;
      }
      lossv << mean.loss << " " << mean.accuracy << " " << mean.balanced_accuracy << " " << mean.iou
            << "\n";
      result.curve.push_back(p);
      const double score = tests.empty() ? tr.accuracy : mean.mcc;
      // Among equal test scores the later network wins. Without tests each evaluation replaces the
      // snapshot, so the last one is kept.
      if (tests.empty() || score >= best_score) {
        best_score = score;
        best.take(handler);
        have_best = true;
        result.best_epoch = p.epoch;
      }
      if (message) {
        std::string line =
            "epoch " + fmt(p.epoch) + ": train loss " + fmt(tr.loss) + " acc " + fmt(tr.accuracy);
        if (p.has_test)
          line += " | test loss " + fmt(mean.loss) + " acc " + fmt(mean.accuracy) + " MCC " +
                  fmt(mean.mcc) + " F1 " + fmt(mean.f1);
        message(line);
      }
      if (progress)
        progress(static_cast<float>((e * static_cast<double>(B) + j + 1) / all_batches));
      // The stop looks at accuracy while the choice above looks at MCC, so the network restored
      // after a stop can be from an earlier evaluation.
      const double reached = tests.empty() ? tr.accuracy : mean.accuracy;
      if (reached >= o.target_accuracy) {
        result.stopped_at_target = true;
        break;
      }
    }
    if (result.stopped_at_target) break;
  }
  // With no epochs there was no evaluation: the handler keeps its weights and best_score stays -2.
  if (have_best) best.restore(handler);
  result.best_score = best_score;
  result.loss_text = loss.str();
  result.lossv_text = lossv.str();
  return result;
}

// The descriptors are stored as loaded. Standardising them like the training set is left to the
// caller and must come before they are scored during training.
std::vector<TestCloud> load_test_clouds(const std::vector<ListEntry>& entries,
                                        const DescriptorParameters& params,
                                        const std::string& cache_dir,
                                        const std::function<void(float)>& progress,
                                        spherefit::PlaneTest plane_test) {
  std::vector<TestCloud> tests;
  tests.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    LabelledCloud c = load_labelled_cloud(entries[i], params, cache_dir, plane_test);
    TestCloud t;
    t.name = c.cloud;
    t.data.full_data = std::move(c.descriptors);
    t.data.labels = std::move(c.labels);
    tests.push_back(std::move(t));
    if (progress) progress(static_cast<float>(i + 1) / static_cast<float>(entries.size()));
  }
  return tests;
}

// Every text is built and added first, and one commit at the end replaces the files.
void write_training_records(const std::string& stem, const TrainResult& result,
                            const std::string& title, const std::string& curve_png) {
  orla::ReplacingFileSet files;
  files.add(stem + ".loss", result.loss_text);
  files.add(stem + ".lossv", result.lossv_text);
  files.add(stem + "_curves.dat", curves_octave(result.curve));
  files.add(stem + "_curve.svg", curves_svg(result.curve, title));
  if (!curve_png.empty()) files.add(stem + "_curve.png", curve_png);
  files.commit();
}

}  // namespace orla::Network::training
