// The classified cloud output: class decision, class list, coloured PLY, modes, counters,
// confidence and the colour table.
#include "Network/Data.h"
#include "geometry/PLY.h"

#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using orla::Network::Data;
using Colors = Data<float>::ColorArray;

namespace {

const ScratchDir scratch("orla_data_output_");

// save_ply adds .txt and .ply to this base. Leftovers are removed first, so the exists() checks
// speak about the current run; removing a file that is not there is no error.
std::string base_path(const std::string& leaf) {
  const std::string base = scratch.path(leaf);
  std::filesystem::remove(base + ".ply");
  std::filesystem::remove(base + ".txt");
  return base;
}

// A final newline adds no extra entry, and a file that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The index is the class: 0 white, 1 red, 2 yellow.
Colors palette() {
  return {Eigen::Vector4f(1, 1, 1, 1), Eigen::Vector4f(1, 0, 0, 1), Eigen::Vector4f(1, 1, 0, 1)};
}

// n points on a line with their kd-tree built, and the given network output.
Data<float> dataset(const Eigen::MatrixXf& output) {
  Data<float> d;
  // Point i belongs to output column i. x falls from n to 1 as i grows, so sorting along x would
  // reverse the points and a lost insertion order would show up in the comparisons.
  for (Eigen::Index i = 0; i < output.cols(); ++i)
    d.geometry.push_back(Eigen::Vector3f(float(output.cols() - i), 0.5f * i, 0.f),
                         Eigen::Vector3f(0, 0, 1));
  d.geometry.build_kdtree();
  d.batch_data = output;
  return d;
}

struct Saved {
  std::string out;
  float confidence = 0.f;
};

// Runs save_ply with stdout captured. The confidence is passed by reference and added to, so a
// nonzero start shows whether a call accumulates or overwrites. The two other reference arguments
// must come back as 7.
Saved save(Data<float>& d, const std::string& base, int mode, Colors& colors, bool edges_only,
           float start_confidence = 0.f) {
  Saved s;
  s.confidence = start_confidence;
  float unused_f = 7.f;
  int unused_i = 7;
  // Googletest allows one stdout capture at a time, so each one has to be ended before the next
  // begins.
  testing::internal::CaptureStdout();
  d.save_ply(base, mode, colors, s.confidence, unused_f, unused_i, edges_only);
  s.out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(unused_f, 7.f);
  EXPECT_EQ(unused_i, 7);
  return s;
}

}  // namespace

TEST(DataOutput, ModeZeroWritesClassListAndColouredCloud) {
  Eigen::MatrixXf out(3, 4);
  // Values are filled in row by row, but each point is a column: (0.2, 0.5, 0.3) is class 1, (0.4,
  // 0.4, 0.2) is a tie that goes to the lower class 0, then come 2 and 1.
  out << 0.2f, 0.4f, 0.1f, 0.1f, 0.5f, 0.4f, 0.1f, 0.8f, 0.3f, 0.2f, 0.8f, 0.1f;
  Data<float> d = dataset(out);
  Colors colors = palette();
  const std::string base = base_path("mode0");
  const Saved s = save(d, base, 0, colors, false, 1.f);

  EXPECT_EQ(lines_of(base + ".txt"), (std::vector<std::string>{"1", "0", "2", "1"}));
  EXPECT_NE(s.out.find("writing " + base + ".txt\n"), std::string::npos);
  // The counters are printed as class 1, class 2, then all others. Classes 1, 0, 2, 1 give 2, 1
  // and 1.
  EXPECT_NE(s.out.find("saving .. -2-1-1\n"), std::string::npos);
  // The starting value plus the winning share of each column.
  EXPECT_NEAR(s.confidence, 1.f + 0.5f + 0.4f + 0.8f + 0.8f, 1e-6f);
  EXPECT_EQ(colors.size(), 3u);
  // Writing the cloud leaves the geometry without its kd-tree; mode 2 below writes no cloud and
  // keeps it.
  EXPECT_FALSE(d.geometry.has_kdtree());

  orla::Geometry back;
  ASSERT_TRUE(orla::geometry::PLY::load(base + ".ply", back, false, false));
  ASSERT_EQ(back.size(), 4);
  ASSERT_EQ(back.colors().size(), 4u);
  const Eigen::Vector4f expected[] = {{1, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 0, 1}, {1, 0, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back.colors()[i], expected[i]) << i;
    EXPECT_EQ(back.point(i), d.geometry.vertex(i)) << i;  // insertion order
  }
}

// Mode 0 writes both files, mode 1 only the cloud and mode 2 only the class list. The columns
// decide to classes 0, 1, 0.
TEST(DataOutput, ModesSelectTheFiles) {
  Eigen::MatrixXf out(2, 3);
  out << 0.9f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f;
  {
    Data<float> d = dataset(out);
    Colors colors = palette();
    const std::string base = base_path("mode2");
    const Saved s = save(d, base, 2, colors, false);
    EXPECT_TRUE(std::filesystem::exists(base + ".txt"));
    EXPECT_FALSE(std::filesystem::exists(base + ".ply"));
    EXPECT_EQ(s.out.find("saving .. -"), std::string::npos);
    EXPECT_TRUE(d.geometry.has_kdtree());
    // The points are coloured in memory even when no PLY is written.
    EXPECT_EQ(d.geometry.colors().size(), 3u);
  }
  {
    Data<float> d = dataset(out);
    Colors colors = palette();
    const std::string base = base_path("mode1");
    const Saved s = save(d, base, 1, colors, false);
    EXPECT_FALSE(std::filesystem::exists(base + ".txt"));
    EXPECT_TRUE(std::filesystem::exists(base + ".ply"));
    EXPECT_EQ(s.out.find("writing "), std::string::npos);
    EXPECT_NE(s.out.find("saving .. -1-0-2"), std::string::npos);  // two rows: never class 2
  }
}

TEST(DataOutput, UnknownClassGrowsTheColourTable) {
  Eigen::MatrixXf out(4, 2);
  // Column 0 peaks in row 3, one past the three-colour palette, and column 1 is class 0. The table
  // is passed by reference, so the added entry is visible to the caller.
  out << 0.1f, 0.7f, 0.1f, 0.1f, 0.1f, 0.1f, 0.7f, 0.1f;
  Data<float> d = dataset(out);
  Colors colors = palette();
  const Saved s = save(d, base_path("grow"), 2, colors, false);
  ASSERT_EQ(colors.size(), 4u);
  // The test fixes no exact colour for the new entry, only channels within [0, 1) and, below, full
  // opacity.
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(colors[3](k), 0.f);
    EXPECT_LT(colors[3](k), 1.f);
  }
  EXPECT_EQ(colors[3](3), 1.f);
  // class 3 counts with the others and adds row 0's share
  EXPECT_NEAR(s.confidence, 0.1f + 0.7f, 1e-6f);
  EXPECT_EQ(d.geometry.colors()[0], colors[3]);
}

TEST(DataOutput, EdgesOnlyKeepsTheEdgePoints) {
  Eigen::MatrixXf out(2, 4);
  // Row 1 wins in columns 1 and 3, so these are the edge points. They are written in their
  // original order with colour 0 instead of the colour of class 1.
  out << 0.9f, 0.1f, 0.9f, 0.2f, 0.1f, 0.9f, 0.1f, 0.8f;
  Data<float> d = dataset(out);
  Colors colors = palette();
  const std::string base = base_path("edges");
  const Saved s = save(d, base, 0, colors, true, 2.f);
  // With edges_only neither the confidence nor the counters are updated, so the start value and
  // zeros remain.
  EXPECT_EQ(s.confidence, 2.f);
  EXPECT_NE(s.out.find("saving .. -0-0-0"), std::string::npos);
  orla::Geometry back;
  ASSERT_TRUE(orla::geometry::PLY::load(base + ".ply", back, false, false));
  ASSERT_EQ(back.size(), 2);
  EXPECT_EQ(back.point(0), d.geometry.vertex(1));
  EXPECT_EQ(back.point(1), d.geometry.vertex(3));
  EXPECT_EQ(back.colors()[0], colors[0]);

  // All-zero columns tie and go to class 0, so there is no edge point. A valid PLY with no points
  // is still written, and loading it must replace the two points already in back.
  Data<float> none = dataset(Eigen::MatrixXf::Zero(2, 3));
  const std::string base0 = base_path("edges_none");
  save(none, base0, 1, colors, true);
  ASSERT_TRUE(orla::geometry::PLY::load(base0 + ".ply", back, false, false));
  EXPECT_EQ(back.size(), 0);
}

TEST(DataOutput, OutputWithoutMatchingCloudWritesOnlyTheClassList) {
  Data<float> d;  // like a dataset read from a descriptor file: no points
  d.batch_data = Eigen::MatrixXf::Zero(2, 5);
  // Makes column 2 class 1, while the zero columns tie to class 0. The class list needs only the
  // network output, but the PLY needs a point for every column.
  d.batch_data(1, 2) = 1.f;
  Colors colors = palette();
  const std::string base = base_path("no_cloud");
  save(d, base, 0, colors, false);
  EXPECT_EQ(lines_of(base + ".txt"), (std::vector<std::string>{"0", "0", "1", "0", "0"}));
  EXPECT_FALSE(std::filesystem::exists(base + ".ply"));
}

TEST(DataOutput, EmptyColourTableIsARangeError) {
  Data<float> d = dataset(Eigen::MatrixXf::Ones(2, 2));
  Colors colors;
  float c = 0.f, f = 0.f;
  int i = 0;
  // The capture is handled here rather than through save(), where the exception would skip the
  // call that ends it.
  testing::internal::CaptureStdout();
  EXPECT_THROW(d.save_ply(base_path("empty_table"), 0, colors, c, f, i, false), std::out_of_range);
  testing::internal::GetCapturedStdout();
}

TEST(DataOutput, CopyOfAComputedDatasetWritesItsCloudInPointOrder) {
  // The batch runs compute descriptors once and evaluate copies of the dataset.
  const std::string ply = std::string(ORLA_TEST_DATA_DIR) + "/descriptors/box2k.ply";
  Data<float> data("plyfile", ply, 1, {0, 1}, 2, 0.1f);
  // With one slice this covers the whole cloud, so the batch has a column for each of the 2000
  // points.
  data.set_slice(0);
  ASSERT_EQ(data.batch_data.cols(), 2000);

  Data<float> copy(data);
  Eigen::MatrixXf out = Eigen::MatrixXf::Zero(2, 2000);
  for (int i = 0; i < 2000; ++i) out(i % 3 == 0 ? 1 : 0, i) = 1.f;  // every third point an edge
  copy.batch_data = out;
  // The same closing steps as after a sliced evaluation: concat gathers the replaced batch and
  // set_full_data makes the gathered output current before saving.
  copy.concat();
  copy.set_full_data();
  Colors colors = palette();
  const std::string base = base_path("copy");
  save(copy, base, 0, colors, false);

  orla::Geometry original, back;
  ASSERT_TRUE(orla::geometry::PLY::load(ply, original, false, false));
  ASSERT_TRUE(orla::geometry::PLY::load(base + ".ply", back, false, false));
  ASSERT_EQ(back.size(), 2000);
  // 97 leaves remainder 1 when divided by 3, so successive samples go through all three remainders
  // and both colours are checked across the cloud.
  for (int i = 0; i < 2000; i += 97) {
    EXPECT_EQ(back.point(i), original.point(i)) << i;
    EXPECT_EQ(back.colors()[i], i % 3 == 0 ? colors[1] : colors[0]) << i;
  }
  EXPECT_EQ(data.batch_data.cols(), 2000);  // the source dataset is untouched
}
