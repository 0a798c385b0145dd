// The one class decision and the one colour table: the answer for ties and NaN scores, and that
// every user (the passes, the handler's argmax, the cloud writer, the training evaluation) gives
// that same answer.
#include "Network/classes.h"
#include "Network/Data.h"
#include "Network/networkhandler.h"
#include "Network/networkhandler_passes.h"

#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

using orla::Network::column_class;

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

struct Case {
  std::vector<float> scores;
  int expected;
};

// Ties to the lowest row; a NaN never wins; all NaN (or nothing) is class 0.
const Case kCases[] = {
    {{0.2f, 0.7f, 0.1f}, 1},
    {{0.5f, 0.5f}, 0},
    {{0.f, 2.f, 2.f}, 1},
    {{-1.f, -2.f, -3.f}, 0},
    {{nan, 0.1f, 0.2f}, 2},
    {{nan, 0.3f}, 1},
    {{0.3f, nan}, 0},
    {{nan, nan, 0.f}, 2},
    {{0.1f, nan, 0.1f}, 0},
    {{nan, 5.f, nan}, 1},
    {{nan, nan, nan}, 0},
    {{-inf, nan, -inf}, 0},
    {{1.f, inf, nan}, 1},
    {{7.f}, 0},
    {{}, 0},
};

Eigen::VectorXf column_of(const std::vector<float>& v) {
  Eigen::VectorXf c(Eigen::Index(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) c(Eigen::Index(i)) = v[i];
  return c;
}

// The cases as the columns of one output matrix (every case with three rows, padded by -inf).
Eigen::MatrixXf three_row_matrix(std::vector<int>& expected) {
  std::vector<const Case*> picked;
  for (const Case& c : kCases)
    if (c.scores.size() == 3) picked.push_back(&c);
  Eigen::MatrixXf m(3, Eigen::Index(picked.size()));
  for (std::size_t j = 0; j < picked.size(); ++j) {
    m.col(Eigen::Index(j)) = column_of(picked[j]->scores);
    expected.push_back(picked[j]->expected);
  }
  return m;
}

}  // namespace

TEST(NetworkClasses, ArgmaxWithTiesAndNaN) {
  for (const Case& c : kCases) {
    const Eigen::VectorXf column = column_of(c.scores);
    EXPECT_EQ(column_class(column), c.expected) << column.transpose();
    if (c.scores.size() == 3) {
      EXPECT_EQ(orla::Network::Networkhandler::argmax(c.scores[0], c.scores[1], c.scores[2]),
                c.expected)
          << column.transpose();
    }
  }
}

TEST(NetworkClasses, ColumnsOfAMatrixBlock) {
  std::vector<int> expected;
  const Eigen::MatrixXf m = three_row_matrix(expected);
  for (Eigen::Index j = 0; j < m.cols(); ++j)
    EXPECT_EQ(column_class(m.col(j)), expected[std::size_t(j)]) << m.col(j).transpose();
}

TEST(NetworkClasses, TheCloudWriterDecidesTheSameWay) {
  const ScratchDir scratch("orla_classes_");
  std::vector<int> expected;
  const Eigen::MatrixXf out = three_row_matrix(expected);
  orla::Network::Data<float> d;
  for (Eigen::Index i = 0; i < out.cols(); ++i)
    d.geometry.push_back(Eigen::Vector3f(float(i), 0.f, 0.f), Eigen::Vector3f(0, 0, 1));
  d.batch_data = out;
  auto colors = orla::Network::class_colors();
  float confidence = 0.f, unused_f = 0.f;
  int unused_i = 0;
  const std::string base = scratch.path("nan_scores");
  testing::internal::CaptureStdout();
  d.save_ply(base, 2, colors, confidence, unused_f, unused_i, false);
  testing::internal::GetCapturedStdout();
  std::ifstream in(base + ".txt");
  std::vector<int> written;
  for (int c; in >> c;) written.push_back(c);
  EXPECT_EQ(written, expected);
}

TEST(NetworkClasses, AccuracyCountsTheSameClasses) {
  // Labels equal to the decided classes: every column is a hit, NaN columns included.
  std::vector<int> expected;
  const Eigen::MatrixXf out = three_row_matrix(expected);
  orla::Network::Data<float> d;
  d.batch_data = out;
  d.batch_length = int(out.cols());
  d.batch_size = int(out.cols());
  d.full_data = out;
  d.labels = expected;
  d.batch_index = 0;
  float cost = 0.f, accuracy = 0.f;
  orla::Network::get_cost(d, cost, accuracy, 0);
  EXPECT_FLOAT_EQ(accuracy, 1.f);
}

TEST(NetworkClasses, ColoursWhiteRedYellowThenDistinctHues) {
  EXPECT_EQ(orla::Network::class_color(0), Eigen::Vector4f(1, 1, 1, 1));
  EXPECT_EQ(orla::Network::class_color(1), Eigen::Vector4f(1, 0, 0, 1));
  EXPECT_EQ(orla::Network::class_color(2), Eigen::Vector4f(1, 1, 0, 1));
  const auto table = orla::Network::class_colors();
  ASSERT_EQ(table.size(), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(table[std::size_t(c)], orla::Network::class_color(c));
  for (int c = 3; c < 12; ++c) {
    const Eigen::Vector4f a = orla::Network::class_color(c);
    EXPECT_EQ(a[3], 1.f);
    EXPECT_TRUE((a.head<3>().array() >= 0.f).all() && (a.head<3>().array() <= 1.f).all());
    for (int k = 0; k < c; ++k)
      EXPECT_GT((a - orla::Network::class_color(k)).norm(), 1e-3f) << c << " and " << k;
  }
  // Pictures draw class 0 grey (visible on white) and the others in their class colour.
  EXPECT_EQ(orla::Network::picture_color(0), Eigen::Vector3f(0.82f, 0.82f, 0.82f));
  EXPECT_EQ(orla::Network::picture_color(1), Eigen::Vector3f(1, 0, 0));
  EXPECT_EQ(orla::Network::picture_color(2), Eigen::Vector3f(1, 1, 0));
  // Legends name the classes.
  EXPECT_EQ(orla::Network::class_name(0), "non-edge");
  EXPECT_EQ(orla::Network::class_name(1), "edge");
  EXPECT_EQ(orla::Network::class_name(2), "near edge");
  EXPECT_EQ(orla::Network::class_name(5), "class 5");
}
