// Dataset constructors and loaders on real files: PLY clouds with labels, training lists,
// selections, in-memory clouds with or without a descriptor file, progress reporting, copies.
#include "Network/Data.h"
#include "geometry/PLY.h"

#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using orla::Network::Data;
using orla::Network::ProgressCollecter;

namespace {

// One directory serves the whole test program, so each test writes under leaf names of its own (a,
// s, mem, other, clouds/a); reusing a name would let one test read another's labels or
// descriptors.
const ScratchDir scratch("orla_data_construction_");

// Three ids give 3 values per scale, so the datasets made with 2 scales have 6 rows.
const std::vector<int> kFeatures = {0, 1, 2};

std::string dir_path() {
  // Existing directories are no error here, so each test can call this, in any order.
  std::filesystem::create_directories(scratch.dir() / "clouds");
  return scratch.dir().string();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// A bent sheet of 12 x 12 points (a fold along x = 0.5), so that descriptors are not all zero.
orla::Geometry sheet(float shift) {
  orla::Geometry cloud;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      const float x = i / 11.f;
      // The fold is placed before the shift is added, so a shifted sheet keeps its shape. Columns
      // i = 0 to 5 are flat (5 / 11 = 0.45) and 6 to 11 rise with slope 0.6, to which the normal
      // (-0.6, 0, 1) is perpendicular.
      const float z = x < 0.5f ? 0.f : 0.6f * (x - 0.5f);
      const Eigen::Vector3f n =
          x < 0.5f ? Eigen::Vector3f(0, 0, 1) : Eigen::Vector3f(-0.6f, 0, 1).normalized();
      cloud.push_back(Eigen::Vector3f(x + shift, j / 11.f, z), n);
    }
  return cloud;
}

// Takes the path without its extension, because the training list names clouds that way, and
// returns the path of the .ply file.
std::string write_cloud(const std::string& stem, float shift) {
  const std::string path = stem + ".ply";
  EXPECT_TRUE(orla::geometry::PLY::save(path, sheet(shift), false, false, true));
  return path;
}

// Standard output without the log lines.
std::string plain_lines(const std::string& out) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    // A last line without a newline ends at the last character: for "ab", end = 1, the whole text
    // is taken and pos becomes 2, which ends the loop.
    if (end == std::string::npos) end = out.size() - 1;
    const std::string line = out.substr(pos, end + 1 - pos);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    if (line.rfind("ORLA - ", 0) != 0) kept += line;
    pos = end + 1;
  }
  return kept;
}

class CountingCollecter : public ProgressCollecter {
 public:
  void onProgress(float) override { ++calls; }
  int calls = 0;
};

}  // namespace

TEST(DataConstruction, WholeFileWithLabelsReadsTheLabelsBesideTheCloud) {
  const std::string dir = dir_path();
  const std::string cloud = write_cloud(dir + "/a", 0.f);
  std::string labels;
  for (int i = 0; i < 144; ++i) labels += std::to_string(i % 2) + "\n";
  // The constructor below gets only the path of a.ply; the labels are found because this file has
  // the same stem.
  write_text(dir + "/a.lb", labels);

  Data<float> d("scored", cloud, kFeatures, 2, 0.2f, true);
  EXPECT_EQ(d.get_name(), "scored");
  EXPECT_EQ(d.full_data.rows(), 6);
  EXPECT_EQ(d.full_data.cols(), 144);
  EXPECT_GT(d.full_data.cwiseAbs().maxCoeff(), 0.f);
  ASSERT_EQ(d.labels.size(), 144u);
  EXPECT_EQ(d.labels[3], 1);
  EXPECT_NE(d.progress, nullptr);

  // Copies share the collector; it outlives the dataset that made it.
  ProgressCollecter* shared = d.progress;
  // The copy has to be made before the move below, which hands the contents of d to a dataset that
  // dies at once. The calls after it then work on a collector whose first owner is gone: step 1 of
  // a depth of 2 gives 0.5.
  Data<float> copy = d;
  EXPECT_EQ(copy.progress, shared);
  { Data<float> gone = std::move(d); }
  copy.progress->setupdepth(2);
  copy.progress->updateprogress(1);
  EXPECT_FLOAT_EQ(copy.progress->request_progress(), 0.5f);
}

TEST(DataConstruction, PlyWithoutVertexElementLeavesTheDatasetUnchanged) {
  const std::string dir = dir_path();
  const std::string path = dir + "/novertex.ply";
  write_text(path,
             "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int "
             "vertex_indices\nend_header\n");
  Data<float> d;
  // A recognisable matrix, so that a refused load which cleared or resized the data would show.
  d.full_data = Eigen::MatrixXf::Ones(2, 2);
  EXPECT_FALSE(d.load_ply(path, kFeatures, 2, 0.2f, true));
  EXPECT_EQ(d.full_data, Eigen::MatrixXf::Ones(2, 2));
  EXPECT_TRUE(d.labels.empty());

  Data<float> sliced("plyfile", path, 3, kFeatures, 2, 0.2f);
  // The requested number of slices is made even without points; the last one then ends at 0.
  ASSERT_EQ(sliced.slices.size(), 3u);
  EXPECT_EQ(sliced.slices[2].to, 0);
}

TEST(DataConstruction, TrainingListMixesTextAndBinaryLabels) {
  const std::string dir = dir_path();
  write_cloud(dir + "/clouds/a", 0.f);
  write_cloud(dir + "/clouds/b", 3.f);
  std::string text_labels;  // 4 edges in cloud a
  for (int i = 0; i < 144; ++i) text_labels += (i < 4 ? "1\n" : "0\n");
  write_text(dir + "/clouds/a.lb", text_labels);
  std::string binary(288, '\0');  // cloud b: all class 1
  // Each binary label takes two bytes, low byte first, so setting the even bytes gives 144 times
  // the value 1.
  for (int i = 0; i < 144; ++i) binary[2 * i] = 1;
  write_text(dir + "/clouds/b_multi.blb", binary);
  const std::string list = dir + "/list.txt";
  // The comment and the blank line are skipped. The word binary stands before the cloud it applies
  // to: a is read with its text labels, b with b_multi.blb.
  write_text(list, "# training clouds\n\n" + dir + "/clouds/a\nbinary\n" + dir + "/clouds/b\n");

  testing::internal::CaptureStdout();
  Data<float> d("train", list, kFeatures, 2, 0.2f, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(dir + "/clouds/a.ply\n" + dir + "/clouds/a.lb\n"), std::string::npos);
  EXPECT_EQ(out.find(dir + "/clouds/b.lb"), std::string::npos);

  // class 0: 140 samples, class 1: 4 + 144; M = 148, two classes interleaved
  EXPECT_EQ(d.nb_classes, 2);
  // The larger class sets the size: 148 columns for each of 2 classes, so class 0 has to repeat
  // some of its 140 samples. Even columns hold class 0, odd ones class 1.
  EXPECT_EQ(d.full_data.cols(), 296);
  ASSERT_EQ(d.labels.size(), 296u);
  EXPECT_EQ(d.labels[0], 0);
  EXPECT_EQ(d.labels[1], 1);
  EXPECT_EQ(d.geometry.size(), 0);
}

TEST(DataConstruction, SelectionConstructorBalancesTheSelectedColumns) {
  const std::string dir = dir_path();
  const std::string cloud = write_cloud(dir + "/s", 0.f);
  // Each line is a column index and its class: column 3 is class 1, columns 10 and 11 are class 0.
  write_text(dir + "/s.sel", "3 1\n10 0\n11 0\n");
  testing::internal::CaptureStdout();
  Data<float> d("fill_test", cloud, kFeatures, 2, 0.2f, dir + "/s.sel", 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(plain_lines(out),
            "loading point cloud\npoint cloud loaded\ngetting subset\nsubset done\n"
            "organizing data\norganization done\n");
  // fill_data keeps the whole cloud in its original order, which lets the balanced columns be
  // compared with their sources.
  EXPECT_EQ(d.fill_data.cols(), 144);
  // Class 0 has two samples and sets the size: 2 classes x 2 = 4 columns. In the rule below m
  // counts the columns of the whole matrix, so m = 2 gives 2 mod 2 = 0, which is column 10 again.
  ASSERT_EQ(d.full_data.cols(), 4);
  EXPECT_EQ(d.full_data.col(0), d.fill_data.col(10));
  EXPECT_EQ(d.full_data.col(1), d.fill_data.col(3));
  EXPECT_EQ(d.full_data.col(2), d.fill_data.col(10));  // column m takes sample m mod count
  EXPECT_EQ(d.labels, (std::vector<int>{0, 1, 0, 1}));
}

TEST(DataConstruction, InMemoryCloudComputesOrReadsDescriptors) {
  const orla::Geometry cloud = sheet(0.f);
  Data<float>::Vector3Array points, normals;
  for (int i = 0; i < cloud.size(); ++i) {
    points.push_back(cloud.vertex(i));
    normals.push_back(cloud.normal(i));
  }
  // Declared before the dataset that keeps a pointer to it, so it is destroyed after it.
  CountingCollecter collecter;
  Data<float> computed("mem", points, normals, kFeatures, 3, 0.2f, &collecter, "");
  EXPECT_EQ(computed.progress, &collecter);
  EXPECT_EQ(collecter.calls, 3);  // one report per scale
  EXPECT_EQ(computed.full_data.cols(), 144);
  EXPECT_EQ(computed.fill_data, computed.full_data);
  EXPECT_EQ(computed.nb_scales, 3);

  const std::string gls = dir_path() + "/mem.gls";
  computed.write_gls(gls);
  Data<float> read("mem", points, normals, kFeatures, 3, 0.2f, nullptr, gls);  // no collector
  EXPECT_EQ(read.full_data, computed.full_data);
  EXPECT_EQ(read.geometry.size(), 144);
  // Computing would have set 3 here, so the 0 shows that the descriptors came from the file.
  EXPECT_EQ(read.nb_scales, 0);
}

// A descriptor file is reused only for the cloud and the parameters it was made with: the same
// number of points elsewhere, other parameters or a file without its cloud record are computed
// afresh, and the log says why.
TEST(DataConstruction, DescriptorFileOfAnotherCloudIsNotReused) {
  const orla::Geometry cloud = sheet(0.f);
  Data<float>::Vector3Array points, normals;
  for (int i = 0; i < cloud.size(); ++i) {
    points.push_back(cloud.vertex(i));
    normals.push_back(cloud.normal(i));
  }
  Data<float> computed("mem", points, normals, kFeatures, 3, 0.2f, nullptr, "");
  const std::string gls = dir_path() + "/other.gls";
  computed.write_gls(gls);
  ASSERT_TRUE(std::ifstream(gls + ".cloud").good());

  Data<float>::Vector3Array moved = points;
  // Scaling keeps the count at 144, so a check of the number of points alone could not tell the
  // clouds apart.
  for (auto& p : moved) p *= 1.1f;
  Data<float> fresh("moved", moved, normals, kFeatures, 3, 0.2f, nullptr, "");
  // If both clouds had equal descriptors, the comparison in the loop could not tell a reused file
  // from a fresh computation.
  ASSERT_NE(fresh.full_data, computed.full_data);

  struct Case {
    const char* what;
    const Data<float>::Vector3Array* points;
    int scales;
    bool drop_record;
    const char* said;
  };
  // The case without a record must stay last: it deletes the file that the other two need to get
  // their own refusal message.
  const Case cases[] = {
      {"another cloud, same count", &moved, 3, false, "another cloud of the same 144 points"},
      {"other scales", &points, 2, false, "it holds 3 scales, 2 are wanted"},
      {"no record", &points, 3, true, "no record of the cloud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.drop_record) std::remove((gls + ".cloud").c_str());
    testing::internal::CaptureStderr();
    Data<float> again("again", *c.points, normals, kFeatures, c.scales, 0.2f, nullptr, gls);
    const std::string said = testing::internal::GetCapturedStderr();
    // Built after the capture has ended and without a descriptor file, so it gives the freshly
    // computed values to compare with and adds nothing to the checked log.
    Data<float> want("want", *c.points, normals, kFeatures, c.scales, 0.2f, nullptr, "");
    EXPECT_EQ(again.full_data, want.full_data);
    EXPECT_NE(said.find("not reused"), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}
