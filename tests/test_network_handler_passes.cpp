// Tests of the passes over a dataset: mini-batches, costs and their gradients, accuracy, the
// per-class statistics and the edge-versus-rest figures.
#include "Network/networkhandler.h"
#include "Network/networkhandler_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace orla::Network;

namespace {

// A dataset whose batch_data is the given output matrix with the given labels.
Data<float> batch_of(const Eigen::MatrixXf& output, const std::vector<int>& labels) {
  Data<float> d;
  d.full_data = output;
  d.labels = labels;
  d.set_full_data();
  return d;
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

}  // namespace

TEST(NetworkPasses, Batches) {
  Data<float> d;
  d.full_data.resize(2, 1000);
  for (int j = 0; j < 1000; ++j) d.full_data.col(j).setConstant(static_cast<float>(j));
  for (int j = 0; j < 1000; ++j) d.labels.push_back(j % 3);
  EXPECT_EQ(set_batch_size(d, 64), 15);
  set_batch(d, 15);
  EXPECT_EQ(d.batch_length, 40);
  ASSERT_EQ(d.batch_data.cols(), 40);
  EXPECT_EQ(d.batch_data(0, 0), 960.f);
  EXPECT_EQ(d.batch_data(1, 39), 999.f);
  const std::vector<int> L = get_labs(d);
  ASSERT_EQ(L.size(), 40u);
  EXPECT_EQ(L[0], 960 % 3);
  EXPECT_EQ(L[39], 999 % 3);
  set_batch(d, 0);
  EXPECT_EQ(d.batch_length, 64);
  EXPECT_EQ(d.batch_data(0, 63), 63.f);
  // Past the end and bad sizes give empty batches, not out-of-range reads.
  set_batch(d, 40);
  EXPECT_EQ(d.batch_data.cols(), 0);
  EXPECT_TRUE(get_labs(d).empty());
  EXPECT_EQ(set_batch_size(d, 0), 0);
  // Labels missing for some columns are -1.
  d.labels.resize(10);
  set_batch_size(d, 8);
  set_batch(d, 1);
  const std::vector<int> partial = get_labs(d);
  EXPECT_EQ(partial[1], 0);  // label 9
  EXPECT_EQ(partial[2], -1);
}

TEST(NetworkPasses, CostsAndGradients) {
  Eigen::MatrixXf P(2, 1);
  P << 0.8f, 0.2f;
  Data<float> d = batch_of(P, {0});
  float cost = 0, accuracy = 0;
  Eigen::MatrixXf g = get_cost(d, cost, accuracy, 0);
  EXPECT_NEAR(cost, 0.08f, 1e-6f);
  EXPECT_NEAR(g(0, 0), -0.4f, 1e-6f);
  EXPECT_NEAR(g(1, 0), 0.4f, 1e-6f);
  EXPECT_EQ(accuracy, 1.f);

  P << 0.7f, 0.3f;
  d = batch_of(P, {0});
  g = get_cost(d, cost, accuracy, 2);
  EXPECT_NEAR(cost, -std::log(0.7f), 1e-6f);
  EXPECT_NEAR(g(0, 0), -0.3f, 1e-6f);
  EXPECT_NEAR(g(1, 0), 0.3f, 1e-6f);

  // Binary cross-entropy: |sum of y log p + (1 - y) log(1 - p)|, gradient (p - y) / ((1 - p) p).
  g = get_cost(d, cost, accuracy, 1);
  EXPECT_NEAR(cost, -2.f * std::log(0.7f), 1e-5f);
  EXPECT_NEAR(g(0, 0), (0.7f - 1.f) / (0.3f * 0.7f), 1e-5f);

  // A label equal to the row count is the last row; a negative label has no target.
  P.resize(2, 3);
  P << 0.1f, 0.9f, 0.5f, 0.9f, 0.1f, 0.5f;
  d = batch_of(P, {2, 5, -1});
  g = get_cost(d, cost, accuracy, 0);
  EXPECT_NEAR(cost, 0.01f + 0.81f + 0.81f + 0.01f, 1e-5f);
  EXPECT_NEAR(g(1, 0), 2.f * (0.9f - 1.f), 1e-6f);
  EXPECT_EQ(g.col(2), Eigen::Vector2f::Zero());
  EXPECT_NEAR(accuracy, 1.f / 3.f, 1e-6f);
}

TEST(NetworkPasses, AccuracyOfFourColumns) {
  Eigen::MatrixXf P(3, 4);
  P << 0.9f, 0.1f, 0.2f, 0.4f, 0.05f, 0.8f, 0.2f, 0.4f, 0.05f, 0.1f, 0.6f, 0.2f;
  Data<float> d = batch_of(P, {0, 1, 2, 1});  // the tie in column 3 goes to row 0: a miss
  float cost = 0, accuracy = 0;
  get_cost(d, cost, accuracy, 0);
  EXPECT_FLOAT_EQ(accuracy, 0.75f);
}

TEST(NetworkPasses, ForwardPassesThroughLayers) {
  Networkhandler h(nullptr);
  h.set_seed(3);
  ASSERT_TRUE(h.consructnet({{2, 4, 1, 1}, {4, 2, 2, 0}}));  // 4 input rows: 2 blocks
  Data<float> d;
  d.full_data = Eigen::MatrixXf::Random(4, 10);
  d.labels.assign(10, 1);
  d.set_full_data();
  Data<float> e = d;
  d || *h.layers[0] || *h.layers[1];
  ASSERT_EQ(d.batch_data.rows(), 2);
  ASSERT_EQ(d.batch_data.cols(), 10);
  for (int j = 0; j < 10; ++j) EXPECT_NEAR(d.batch_data.col(j).sum(), 1.f, 1e-5f);
  e >> *h.layers[0] >> *h.layers[1];
  EXPECT_TRUE(e.batch_data.isApprox(d.batch_data));
  EXPECT_EQ(h.layers[0]->layer_input.cols(), 10);
  EXPECT_EQ(h.layers[1]->preactivation.rows(), 2);
  // A layer that does not accept the rows empties the batch instead of running.
  Data<float> f;
  f.full_data = Eigen::MatrixXf::Ones(5, 3);
  f.set_full_data();
  f || *h.layers[0];
  EXPECT_EQ(f.batch_data.size(), 0);
}

TEST(NetworkPasses, ChunkedForwardPassGivesTheWholeMatrixPass) {
  Networkhandler h(nullptr);
  h.set_seed(5);
  ASSERT_TRUE(h.consructnet({{6, 32, 1, 1}, {32, 16, 1, 0}, {16, 2, 2, 0}}));  // 4 blocks of 6
  const Eigen::MatrixXf X = Eigen::MatrixXf::Random(24, 1001);
  Data<float> d;
  d.full_data = X;
  d.set_full_data();
  for (const auto& layer : h.layers) d || *layer;
  // Chunks that divide the columns or not, of one column, and one chunk for all of them.
  for (Eigen::Index chunk : {1, 7, 1000, 1001, 5000}) {
    SCOPED_TRACE(chunk);
    Eigen::MatrixXf out;
    ASSERT_TRUE(forward_in_chunks(h.layers, X, out, chunk));
    ASSERT_EQ(out.rows(), 2);
    ASSERT_EQ(out.cols(), 1001);
    EXPECT_LT((out - d.batch_data).cwiseAbs().maxCoeff(), 1e-5f);
  }
  Eigen::MatrixXf out;
  ASSERT_TRUE(forward_in_chunks(h.layers, Eigen::MatrixXf(24, 0), out));
  EXPECT_EQ(out.rows(), 2);
  EXPECT_EQ(out.cols(), 0);
  // A middle layer of blocks (each half of its rows reads one half of its inputs, one row reads
  // none), as merged networks have, is computed block by block; scattered zeros are not blocks.
  for (bool blocks : {true, false}) {
    SCOPED_TRACE(blocks ? "blocks" : "scattered zeros");
    Networkhandler b(nullptr);
    b.set_seed(6);
    ASSERT_TRUE(b.consructnet({{6, 32, 1, 1}, {32, 16, 1, 0}, {16, 2, 2, 0}}));
    Eigen::MatrixXf& W = b.layers[1]->weights;
    if (blocks) {
      W.block(0, 16, 8, 16).setZero();
      W.block(8, 0, 8, 16).setZero();
      W.row(3).setZero();
    } else {
      for (Eigen::Index r = 0; r < W.rows(); ++r) W(r, (r * 7) % W.cols()) = 0.f;
    }
    Data<float> e;
    e.full_data = X;
    e.set_full_data();
    for (const auto& layer : b.layers) e || *layer;
    Eigen::MatrixXf grouped;
    ASSERT_TRUE(forward_in_chunks(b.layers, X, grouped, 300));
    ASSERT_EQ(grouped.cols(), 1001);
    EXPECT_LT((grouped - e.batch_data).cwiseAbs().maxCoeff(), 1e-5f);
  }
  // Rows the first layer does not take: false and nothing out.
  EXPECT_FALSE(forward_in_chunks(h.layers, Eigen::MatrixXf::Ones(25, 3000), out));
  EXPECT_EQ(out.size(), 0);
}

TEST(NetworkPasses, FoneCounts) {
  Eigen::MatrixXf P(2, 4);
  P << 0.1f, 0.2f, 0.9f, 0.8f, 0.9f, 0.8f, 0.1f, 0.2f;  // largest rows 1, 1, 0, 0
  Data<float> d = batch_of(P, {1, 0, 1, 0});
  const std::vector<double> v = numbers(fone(d, 1));
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0], 0.5);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(v[3], 1);
  EXPECT_EQ(v[4], 1);
  EXPECT_EQ(v[5], 1);
  EXPECT_EQ(v[6], 1);
  EXPECT_EQ(fone(d, 1), "0.5 0.5 0 1 1 1 1\n");

  // A class-2 prediction on a label-1 point: true positive in edge mode, false negative in
  // class-1 mode.
  Eigen::MatrixXf Q(3, 1);
  Q << 0.1f, 0.2f, 0.7f;
  Data<float> e = batch_of(Q, {1});
  EXPECT_EQ(numbers(fone(e, 0))[3], 1);
  EXPECT_EQ(numbers(fone(e, 1))[6], 1);

  // No predicted and no actual positives: P 1, R 0, MCC 0.
  Eigen::MatrixXf Z(2, 2);
  Z << 0.9f, 0.9f, 0.1f, 0.1f;
  Data<float> z = batch_of(Z, {0, 0});
  const std::vector<double> w = numbers(fone(z, 1));
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[2], 0);

  // float_fone: class-1 F1 printed with the dataset name.
  d.name = "cloud";
  testing::internal::CaptureStdout();
  const float f1 = float_fone(d);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cloud 0.5 0.5 0.5\n");
  EXPECT_FLOAT_EQ(f1, 0.5f);
  z.name = "z";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(std::isnan(float_fone(z)));
  testing::internal::GetCapturedStdout();
}

TEST(NetworkPasses, Stats) {
  // All labels 0: a 1 x 1 matrix, every prediction counts as class 0.
  Eigen::MatrixXf P(2, 3);
  P << 0.9f, 0.1f, 0.4f, 0.1f, 0.9f, 0.6f;
  Data<float> d = batch_of(P, {0, 0, 0});
  float cost, precision, recall, iou;
  get_stats(d, cost, precision, recall, iou, 0);
  EXPECT_EQ(precision, 1.f);
  EXPECT_EQ(recall, 1.f);
  EXPECT_EQ(iou, 1.f);
  EXPECT_NEAR(cost, 0.01f + 0.01f + 0.81f + 0.81f + 0.36f + 0.36f, 1e-5f);

  // Two classes: predictions 0, 1, 1 for labels 0, 1, 0.
  d = batch_of(P, {0, 1, 0});
  get_stats(d, cost, precision, recall, iou, 0);
  // class 0: predicted 1, actual 2, hit 1; class 1: predicted 2, actual 1, hit 1
  EXPECT_NEAR(precision, (1.f + 0.5f) / 2.f, 1e-6f);
  EXPECT_NEAR(recall, (0.5f + 1.f) / 2.f, 1e-6f);
  EXPECT_NEAR(iou, (0.5f + 0.5f) / 2.f, 1e-6f);

  // A huge label counts as the last row and allocates nothing large.
  d = batch_of(P, {0, 1000000000, 0});
  get_stats(d, cost, precision, recall, iou, 0);
  EXPECT_NEAR(precision, 0.75f, 1e-6f);
}

TEST(NetworkPasses, DatasetMembersDriveTheSamePasses) {
  Eigen::MatrixXf out(3, 6);
  out << 0.9f, 0.1f, 0.2f, 0.7f, 0.1f, 0.3f, 0.05f, 0.8f, 0.1f, 0.2f, 0.1f, 0.3f, 0.05f, 0.1f, 0.7f,
      0.1f, 0.8f, 0.4f;
  const std::vector<int> labels{0, 1, 2, 1, 2, 0};
  Data<float> a = batch_of(out, labels);
  Data<float> b = batch_of(out, labels);

  EXPECT_EQ(a.set_batch_size(4), set_batch_size(b, 4));
  a.set_batch(1);
  set_batch(b, 1);
  EXPECT_EQ(a.batch_data, b.batch_data);
  EXPECT_EQ(a.get_labs(), get_labs(b));

  a.set_full_data();
  b.set_full_data();
  float ca = 0, aa = 0, cb = 0, ab = 0;
  EXPECT_EQ(a.get_cost(ca, aa, 1), get_cost(b, cb, ab, 1));
  EXPECT_EQ(ca, cb);
  EXPECT_EQ(aa, ab);
  float s[4], t[4];
  a.get_stats(s[0], s[1], s[2], s[3], 1);
  get_stats(b, t[0], t[1], t[2], t[3], 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s[i], t[i]);
  EXPECT_EQ(a.fone(0), fone(b, 0));
  const Eigen::MatrixXf Y = Eigen::MatrixXf::Identity(3, 6);
  EXPECT_EQ(Data<float>::costfun(out, Y, 0), costfun(out, Y, 0));
  EXPECT_EQ(Data<float>::der_costfun(out, Y, 2), der_costfun(out, Y, 2));
}
