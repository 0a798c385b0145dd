// The training library: deterministic permutations, the class-balanced training matrix, and the
// standardisation folded into the first layer (the written network takes raw descriptors).
#include "Network/networkhandler.h"
#include "Network/networkhandler_passes.h"
#include "Network/training/train_loop.h"
#include "Network/training/train_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace train = orla::Network::training;

TEST(NetworkTraining, PermutationsAreDeterministicPermutations) {
  for (long n : {0L, 1L, 2L, 17L, 1000L}) {
    const std::vector<long> a = train::permutation(n, 5), b = train::permutation(n, 5);
    EXPECT_EQ(a, b);
    std::vector<long> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    std::vector<long> identity(static_cast<std::size_t>(n));
    std::iota(identity.begin(), identity.end(), 0L);
    EXPECT_EQ(sorted, identity) << n;
  }
  EXPECT_NE(train::permutation(1000, 5), train::permutation(1000, 6));
}

TEST(NetworkTraining, BalancedSetHasEqualClassesAndFoldsHighLabelsIntoZero) {
  // Two clouds, 4 rows; labels 0 (x6), 1 (x3), 5 (x1, counts as 0 with two classes).
  train::LabelledCloud a, b;
  a.descriptors = Eigen::MatrixXf::Random(4, 6);
  a.labels = {0, 0, 1, 0, 5, 1};
  b.descriptors = Eigen::MatrixXf::Random(4, 4);
  b.labels = {0, 1, 0, 0};
  struct Case {
    long per_class;
    long columns_per_class;
  };
  for (const Case& c : {Case{0, 7}, Case{2, 2}, Case{10, 10}}) {
    const train::BalancedSet set = train::balance({a, b}, 2, c.per_class, 9);
    ASSERT_EQ(set.class_counts, (std::vector<long>{7, 3})) << c.per_class;
    EXPECT_TRUE(set.empty_classes.empty());
    ASSERT_EQ(set.data.cols(), 2 * c.columns_per_class) << c.per_class;
    ASSERT_EQ(set.labels.size(), std::size_t(set.data.cols()));
    EXPECT_EQ(std::count(set.labels.begin(), set.labels.end(), 1), c.columns_per_class);
    // every column is a column of the clouds, with that column's (folded) label
    for (Eigen::Index j = 0; j < set.data.cols(); ++j) {
      bool found = false;
      for (const auto* cloud : {&a, &b})
        for (Eigen::Index k = 0; k < cloud->descriptors.cols(); ++k)
          found = found ||
                  (cloud->descriptors.col(k) == set.data.col(j) &&
                   std::min(cloud->labels[std::size_t(k)] % 5, 1) == set.labels[std::size_t(j)]);
      EXPECT_TRUE(found) << j;
    }
  }
  const train::BalancedSet three = train::balance({a, b}, 3, 0, 9);
  EXPECT_EQ(three.empty_classes, (std::vector<int>{2}));
}

TEST(NetworkTraining, BandShareDrawsThatShareOfTheNonEdgeColumnsFromTheBand) {
  // Three-class labels: 0 far from edges, 1 edge, 2 the band next to an edge (4 rows; row 0 of
  // every column holds its label, so a drawn column tells where it came from).
  train::LabelledCloud a, b;
  a.labels = {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 7};
  b.labels = {0, 0, 0, 0, 0, 0, 2, 1};
  for (train::LabelledCloud* c : {&a, &b}) {
    c->descriptors = Eigen::MatrixXf::Random(4, Eigen::Index(c->labels.size()));
    for (std::size_t k = 0; k < c->labels.size(); ++k)
      c->descriptors(0, Eigen::Index(k)) = float(c->labels[k]);
  }
  for (const double share : {0.25, 0.5, 0.75}) {
    const train::BalancedSet set = train::balance({a, b}, 2, 8, 9, share);
    ASSERT_EQ(set.data.cols(), 16) << share;
    EXPECT_EQ(set.class_counts, (std::vector<long>{17, 3})) << share;  // 7 counts as 0
    EXPECT_EQ(set.band_columns, long(8 * share)) << share;
    long edges = 0, band = 0, other = 0;
    for (Eigen::Index j = 0; j < set.data.cols(); ++j) {
      const float origin = set.data(0, j);
      const int label = set.labels[std::size_t(j)];
      EXPECT_EQ(label, origin == 1.f ? 1 : 0) << j;  // the band keeps label 0
      edges += origin == 1.f;
      band += origin == 2.f;
      other += origin == 0.f || origin == 7.f;
    }
    EXPECT_EQ(edges, 8);
    EXPECT_EQ(band, long(8 * share)) << share;  // 2 band points, cycled
    EXPECT_EQ(other, 8 - long(8 * share)) << share;
  }
  // No band among the labels, or three classes: the share changes nothing.
  train::LabelledCloud plain = a;
  plain.labels = {0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0};
  const train::BalancedSet without = train::balance({plain, b}, 3, 8, 9);
  const train::BalancedSet with = train::balance({plain, b}, 3, 8, 9, 0.5);
  EXPECT_EQ(with.labels, without.labels);
  EXPECT_EQ(with.data, without.data);
  EXPECT_EQ(with.band_columns, 0);
  plain.labels[8] = 0;
  b.labels[6] = 0;
  const train::BalancedSet two = train::balance({plain, b}, 2, 8, 9);
  const train::BalancedSet two_share = train::balance({plain, b}, 2, 8, 9, 0.5);
  EXPECT_EQ(two_share.labels, two.labels);
  EXPECT_EQ(two_share.data, two.data);
  EXPECT_EQ(two_share.band_columns, 0);
}

TEST(NetworkTraining, CloudWeightSharesTheColumnsBetweenDenseAndSparseClouds) {
  // A dense cloud (90 non-edge, 30 edge points) and a sparse one (10 and 3); row 0 holds the
  // cloud (0 or 1), row 1 the label.
  train::LabelledCloud dense, sparse;
  for (int k = 0; k < 120; ++k) dense.labels.push_back(k % 4 == 0 ? 1 : 0);
  for (int k = 0; k < 13; ++k) sparse.labels.push_back(k < 3 ? 1 : 0);
  for (auto* c : {&dense, &sparse}) {
    c->descriptors = Eigen::MatrixXf::Random(3, Eigen::Index(c->labels.size()));
    for (std::size_t k = 0; k < c->labels.size(); ++k) {
      c->descriptors(0, Eigen::Index(k)) = c == &dense ? 0.f : 1.f;
      c->descriptors(1, Eigen::Index(k)) = float(c->labels[k]);
    }
  }
  struct Case {
    double weight;
    long sparse_edges, sparse_others;  // of 40 columns per class
  };
  // 1: in proportion to the points (3 of 33 edges, 10 of 100 others); 0: half each;
  // 0.5: as the square roots (sqrt 3 / (sqrt 3 + sqrt 30) of 40 = 9.6, sqrt 10 / (sqrt 10 +
  // sqrt 90) of 40 = 10).
  for (const Case& c : {Case{1, 4, 4}, Case{0, 20, 20}, Case{0.5, 10, 10}}) {
    SCOPED_TRACE(c.weight);
    const train::BalancedSet set = train::balance({dense, sparse}, 2, 40, 9, 0, c.weight);
    ASSERT_EQ(set.data.cols(), 80);
    long edges = 0, others = 0;
    for (Eigen::Index j = 0; j < set.data.cols(); ++j) {
      EXPECT_EQ(float(set.labels[std::size_t(j)]), set.data(1, j)) << j;
      if (set.data(0, j) == 1.f) (set.labels[std::size_t(j)] == 1 ? edges : others) += 1;
    }
    if (c.weight == 1) {  // drawn from the pool: about the share of the points
      EXPECT_NEAR(double(edges), 40.0 * 3 / 33, 3.5);
      EXPECT_NEAR(double(others), 40.0 * 10 / 100, 3.5);
    } else {
      EXPECT_EQ(edges, c.sparse_edges);
      EXPECT_EQ(others, c.sparse_others);
    }
  }
  // Weight 1 is the draw of before, column for column.
  const train::BalancedSet old_way = train::balance({dense, sparse}, 2, 40, 9);
  const train::BalancedSet weighted = train::balance({dense, sparse}, 2, 40, 9, 0, 1);
  EXPECT_EQ(weighted.labels, old_way.labels);
  EXPECT_EQ(weighted.data, old_way.data);
}

TEST(NetworkTraining, FoldedStandardisationGivesTheSameOutputsOnRawInput) {
  for (bool divided : {false, true}) {
    orla::Network::Networkhandler h;
    h.set_seed(3);
    h.set_parametes(2, 0.1f, {0, 1, 2, 3, 4, 5});
    const int in = divided ? 6 : 12;
    ASSERT_TRUE(h.consructnet({{in, 8, 1, divided ? 1 : 0}, {8, 2, 2, 0}}));
    std::mt19937 gen(4);
    std::normal_distribution<float> g(0.f, 1.f);
    Eigen::MatrixXf raw(12, 50);
    for (Eigen::Index i = 0; i < raw.size(); ++i) raw(i) = 3.f + 2.f * g(gen) * float(i % 12 + 1);
    const train::Standardisation s = train::Standardisation::of(raw, 1);
    Eigen::MatrixXf standardised = raw;
    s.apply(standardised);

    orla::Network::Data<float> before;
    before.batch_data = standardised;
    before || *h.layers[0];
    train::fold_standardisation(*h.layers[0], s);
    orla::Network::Data<float> after;
    after.batch_data = raw;
    after || *h.layers[0];
    ASSERT_EQ(after.batch_data.rows(), before.batch_data.rows());
    EXPECT_LT((after.batch_data - before.batch_data).cwiseAbs().maxCoeff(), 1e-4f) << divided;
  }
}
