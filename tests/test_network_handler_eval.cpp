// Tests of cloud evaluation and the handler's reports and tools on small PLY clouds written into
// a temporary directory: evalply in both forms, score, evalfone, f1one, write_test, cut_edge,
// add_noise, write_glsfile and fill_edges.
#include "Network/networkhandler.h"

#include "geometry/FullGeometry.h"
#include "geometry/Geometry.h"
#include "geometry/PLY.h"
#include "tests/file_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace orla::Network;

namespace {

using file_bytes::slurp;

// Reads whitespace-separated integers up to the end or the first text that is not one. A missing
// file gives an empty vector, so callers check the size before they index.
std::vector<int> read_classes(const fs::path& p) {
  std::ifstream in(p);
  std::vector<int> v;
  int c;
  while (in >> c) v.push_back(c);
  return v;
}

// The corner cloud and its labels are written once for the suite, while each test gets a fresh
// handler. The tests share one directory, so a test that adds files there must pick names that do
// not disturb the others.
class NetworkEval : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(fs::temp_directory_path() / ("orla_net_eval_" + std::to_string(::getpid())));
    // Clears what a run with the same process number may have left behind, since some tests check
    // that a file does not exist.
    fs::remove_all(*dir);
    fs::create_directories(*dir);
    // Two unit squares meeting at a right angle along x = 0 (a sharp edge), 20 x 20 points each.
    orla::geometry::FullGeometry<float, 3> cloud;
    std::ofstream labels(*dir / "corner.lb");
    for (int face = 0; face < 2; ++face)
      for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
          // The half step keeps u between 0.025 and 0.975, so no point lies on the edge itself,
          // where the two faces would produce it twice. v runs over the full range from 0 to 1.
          const float u = (static_cast<float>(i) + 0.5f) / 20.f;
          const float v = static_cast<float>(j) / 19.f;
          if (face == 0)
            cloud.push_back({u, v, 0.f}, {0.f, 0.f, 1.f});
          else
            cloud.push_back({0.f, v, u}, {1.f, 0.f, 0.f});
          // Class 1 marks the points near the edge. Only u = 0.025 and 0.075 are below 0.1, so two
          // lines of 20 points on each face, 80 of the 800, get it.
          labels << (u < 0.1f ? 1 : 0) << "\n";
        }
    labels.close();
    ASSERT_TRUE(orla::geometry::PLY::save(*dir / "corner.ply", cloud, false, false, true));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir);
    delete dir;
  }

  // 3 features at 2 scales make 6 descriptor rows, which the divided first layer reads as 2 blocks
  // of 3 with 2 outputs each. The last layer has two classes. The fixed seed gives each test the
  // same weights.
  void SetUp() override {
    h.set_seed(11);
    ASSERT_TRUE(h.consructnet({{3, 4, 1, 1}, {4, 2, 2, 0}}));
    h.params = Networkhandler::Parameters(2, 0.2f, {0, 1, 2});
  }

  static std::string at(const std::string& leaf) { return (*dir / leaf).string(); }
  // 2 faces of 20 x 20 points.
  static constexpr int n = 800;
  static fs::path* dir;
  Networkhandler h{nullptr};
};

fs::path* NetworkEval::dir = nullptr;

}  // namespace

// Classifies the same cloud through files, with two different settings, and in memory. The class
// lists must agree but for a few points.
TEST_F(NetworkEval, EvalplyWritesOneClassPerPoint) {
  // The times start at -1, so the checks for values of at least 0 also show that the call has set
  // them.
  float confidence = 0, uf = 0, descriptor_ms = -1, total_s = -1;
  int ui = 0;
  testing::internal::CaptureStdout();
  h.evalply(at("corner.ply"), at("one"), 0, confidence, uf, ui, descriptor_ms, total_s, 1, false);
  h.evalply(at("corner.ply"), at("three"), 2, confidence, uf, ui, descriptor_ms, total_s, 3, false);
  testing::internal::GetCapturedStdout();
  EXPECT_GE(descriptor_ms, 0.f);
  EXPECT_GE(total_s, 0.f);
  EXPECT_TRUE(fs::exists(at("one.ply")));
  const std::vector<int> one = read_classes(at("one.txt"));
  const std::vector<int> three = read_classes(at("three.txt"));
  // The sizes must match before the loop below indexes both lists.
  ASSERT_EQ(one.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(three.size(), one.size());
  int same = 0;
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_TRUE(one[i] == 0 || one[i] == 1);
    same += one[i] == three[i];
  }
  // Up to 8 of the 800 points (1 %) may differ: where a point's two scores are almost equal, a
  // change in the last bits can flip its class.
  EXPECT_GE(same, n - 8);  // the slicing changes only the last bits

  // The in-memory form gives the same classes.
  orla::Geometry cloud;
  ASSERT_TRUE(orla::geometry::PLY::load(at("corner.ply"), cloud, false, false));
  Data<float>::Vector3Array points, normals;
  for (int i = 0; i < cloud.size(); ++i) {
    points.push_back(cloud.vertex(i));
    normals.push_back(cloud.normal(i));
  }
  float network_ms = -1;
  const std::vector<int> mem = h.evalply(points, normals, network_ms, total_s);
  ASSERT_EQ(mem.size(), one.size());
  EXPECT_GE(network_ms, 0.f);
  int agree = 0;
  for (std::size_t i = 0; i < mem.size(); ++i) agree += mem[i] == one[i];
  EXPECT_GE(agree, n - 8);
}

// The fixture's parameters stay at 6 descriptor rows while the network is replaced by ones that
// cannot take them. Each entry point must refuse in its own way: a message and no files, an empty
// list, an empty string, or NaN.
TEST_F(NetworkEval, EvalplyRefusesNetworksThatDoNotFit) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> net;
  };
  // All four can be built, as each row is fine by itself. Against 6 rows the first fails since 5
  // is not 6, the second since 4 does not divide 6, the third since 3 outputs cannot be shared by
  // 6 / 3 = 2 blocks, and the fourth since 4 outputs meet 5 inputs.
  const Case cases[] = {
      {"first layer takes 5 rows", {{5, 2, 2, 0}}},
      {"divided block size does not divide 6 rows", {{4, 2, 1, 1}, {2, 2, 2, 0}}},
      {"divided out_size not a multiple of 2 blocks", {{3, 3, 1, 1}, {3, 2, 2, 0}}},
      {"second layer does not take the first one's output", {{6, 4, 1, 0}, {5, 2, 2, 0}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(h.consructnet(c.net));
    float confidence = 0, uf = 0, dms = 0, ts = 0, nms = 0;
    int ui = 0;
    testing::internal::CaptureStderr();
    h.evalply(at("corner.ply"), at("bad"), 0, confidence, uf, ui, dms, ts, 1, false);
    const std::vector<int> none = h.evalply({}, {}, nms, ts);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("does not fit"), std::string::npos) << c.what;
    // The refusal has to come before any output is opened, so not even an empty file may be left.
    EXPECT_FALSE(fs::exists(at("bad.txt"))) << c.what;
    EXPECT_FALSE(fs::exists(at("bad.ply"))) << c.what;
    EXPECT_TRUE(none.empty());
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.score(at("corner.ply"), 0), "") << c.what;
    EXPECT_TRUE(std::isnan(h.evalfone(at("corner.ply")))) << c.what;
    testing::internal::GetCapturedStderr();
  }
  // A descriptor file is not a cloud to colour.
  float confidence = 0, uf = 0, dms = 0, ts = 0;
  int ui = 0;
  testing::internal::CaptureStderr();
  h.evalply(at("corner.gls"), at("gls"), 0, confidence, uf, ui, dms, ts, 1, false);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not a PLY cloud"), std::string::npos);
  EXPECT_FALSE(fs::exists(at("gls.txt")));
}

TEST_F(NetworkEval, ScoresAndF1Report) {
  testing::internal::CaptureStdout();
  const std::string s = h.score(at("corner.ply"), 0);
  const float f1 = h.evalfone(at("corner.ply"));
  testing::internal::GetCapturedStdout();
  std::istringstream in(s);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  // Seven numbers are expected, and the counts below are read from positions 3 to 6.
  ASSERT_EQ(v.size(), 7u);
  // Every point falls into exactly one of the four counts, so they add up to the size of the
  // cloud.
  EXPECT_EQ(v[3] + v[4] + v[5] + v[6], n);  // TP + FP + TN + FN
  // The weights are random, so the network may find no edge point at all; the score is then 0/0,
  // and NaN is accepted.
  EXPECT_TRUE(std::isnan(f1) || (f1 >= 0.f && f1 <= 1.f));

  testing::internal::CaptureStdout();
  // The set is computed with the handler's own parameters, so that its descriptors fit the
  // network.
  h.testsets.push_back(std::make_unique<Data<float>>("t", at("corner.ply"), h.params.features,
                                                     h.params.nb_scales, h.params.max_scale, true));
  // The name is a full path and decides where the report goes, while the header inside the file
  // shows only its last part.
  h.name = at("report");
  h.f1one();
  testing::internal::GetCapturedStdout();
  const std::string report = slurp(at("report.dat"));
  EXPECT_EQ(report.rfind("# Created by Quillon <", 0), 0u);
  EXPECT_NE(report.find("# name report \n# type matrix \n# rows: 1 \n# columns: 7\n"),
            std::string::npos);
  // The report must contain the very text that score returned for this cloud, so the two have to
  // format their numbers alike.
  EXPECT_NE(report.find(s), std::string::npos);
}

// Colours a cloud from a class file: class 0 gets fc, class 1 ec and class 2 sc. The file may hold
// one class per line as text or two raw floats per point.
TEST_F(NetworkEval, WriteTestColoursByClass) {
  {
    // The inner block closes the stream, so the file is complete before write_test reads it.
    std::ofstream classes(at("classes.txt"));
    classes << "# comment\n";
    // The fraction is cut off, not rounded: 2.7 has to count as class 2. The comment line above
    // must not use up a point.
    for (int i = 0; i < n; ++i) classes << (i % 3) << ".7\n";
  }
  testing::internal::CaptureStdout();
  h.write_test(at("corner.ply"), at("classes.txt"), at("coloured.ply"));
  testing::internal::GetCapturedStdout();
  orla::Geometry out;
  ASSERT_TRUE(orla::geometry::PLY::load(at("coloured.ply"), out, false, false));
  ASSERT_EQ(out.colors().size(), static_cast<std::size_t>(n));
  EXPECT_TRUE(out.colors()[0].isApprox(h.fc, 1e-2f));
  EXPECT_TRUE(out.colors()[1].isApprox(h.ec, 1e-2f));
  EXPECT_TRUE(out.colors()[2].isApprox(h.sc, 1e-2f));

  // Class scores, two floats per point: the third score is -1.
  {
    std::ofstream cbn(at("scores.cbn"), std::ios::binary);
    for (int i = 0; i < n; ++i) {
      // With the fixed third score of -1, point 0 has {-2, -3, -1} and gets class 2, point 1 has
      // {0, 1, -1} and gets class 1, and the others have {0, -1, -1} and get class 0.
      const float s[2] = {i == 0 ? -2.f : 0.f, i == 0 ? -3.f : (i == 1 ? 1.f : -1.f)};
      cbn.write(reinterpret_cast<const char*>(s), sizeof s);
    }
  }
  testing::internal::CaptureStdout();
  h.write_test(at("corner.ply"), at("scores.cbn"), at("scored.ply"));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(orla::geometry::PLY::load(at("scored.ply"), out, false, false));
  ASSERT_EQ(out.colors().size(), static_cast<std::size_t>(n));
  EXPECT_TRUE(out.colors()[0].isApprox(h.sc, 1e-2f));  // both scores below -1
  EXPECT_TRUE(out.colors()[1].isApprox(h.ec, 1e-2f));
  EXPECT_TRUE(out.colors()[2].isApprox(h.fc, 1e-2f));

  // A class file that cannot be opened: the cloud without colours.
  testing::internal::CaptureStdout();
  h.write_test(at("corner.ply"), at("missing.lb"), at("plain.ply"));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(orla::geometry::PLY::load(at("plain.ply"), out, false, false));
  EXPECT_EQ(out.size(), n);
  EXPECT_TRUE(out.colors().empty());
}

// Keeps the points whose class is 1, in their old order and with their normals.
TEST_F(NetworkEval, CutEdgeKeepsEdgePoints) {
  {
    std::ofstream classes(at("cut.txt"));
    // 805 entries for 800 points. Every fourth is 1, so 800 / 4 = 200 points remain, and the
    // second of them is point 4 of the cloud.
    for (int i = 0; i < n + 5; ++i)
      classes << (i % 4 == 0 ? 1 : 0) << "\n";  // extra entries ignored
  }
  // The output name is made from the input name, cutme.ply giving cutme_edge.ply, so a copy keeps
  // the result apart from the shared cloud.
  fs::copy_file(at("corner.ply"), at("cutme.ply"), fs::copy_options::overwrite_existing);
  testing::internal::CaptureStdout();
  h.cut_edge(at("cut.txt"), at("cutme.ply"));
  testing::internal::GetCapturedStdout();
  orla::Geometry edge, cloud;
  ASSERT_TRUE(orla::geometry::PLY::load(at("cutme_edge.ply"), edge, false, false));
  ASSERT_TRUE(orla::geometry::PLY::load(at("corner.ply"), cloud, false, false));
  ASSERT_EQ(edge.size(), n / 4);
  EXPECT_EQ(edge.vertex(1), cloud.vertex(4));
  EXPECT_EQ(edge.normal(1), cloud.normal(4));
}

// Two runs with the same arguments must give the same bytes, so the noise may not depend on the
// time or on an earlier call.
TEST_F(NetworkEval, AddNoiseIsReproducible) {
  testing::internal::CaptureStdout();
  h.add_noise(at("corner.ply"), at("noisy1.ply"), 5.f);
  h.add_noise(at("corner.ply"), at("noisy2.ply"), 5.f);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp(at("noisy1.ply")), slurp(at("noisy2.ply")));
  orla::Geometry a, b;
  ASSERT_TRUE(orla::geometry::PLY::load(at("corner.ply"), a, false, false));
  ASSERT_TRUE(orla::geometry::PLY::load(at("noisy1.ply"), b, false, false));
  ASSERT_EQ(a.size(), b.size());
  // Points move along their normals only, by about 0.1 x the diagonal (sqrt 3) at most scale.
  double sum2 = 0;
  for (int i = 0; i < a.size(); ++i) {
    const Eigen::Vector3f d = b.vertex(i) - a.vertex(i);
    // Subtracting the part of the shift along the normal leaves the sideways part, which must
    // vanish up to rounding.
    EXPECT_LT((d - d.dot(a.normal(i)) * a.normal(i)).norm(), 1e-5f);
    sum2 += d.squaredNorm();
  }
  // The root mean square shift should be near 0.1 * 1.732 = 0.173. The margin covers the random
  // spread of 800 samples and the cloud's true diagonal, which is a little below sqrt(3) as u ends
  // at 0.975.
  EXPECT_NEAR(std::sqrt(sum2 / a.size()), 0.1 * std::sqrt(3.0), 0.03);
}

TEST_F(NetworkEval, WriteGlsfileAndFillEdges) {
  testing::internal::CaptureStdout();
  h.write_glsfile(at("corner.ply"), at("corner.gls"), false);
  testing::internal::GetCapturedStdout();
  Data<float> d;
  const Eigen::MatrixXf gls = d.read_gls(at("corner.gls"));
  EXPECT_EQ(gls.cols(), n);
  // 3 features at 2 scales, with one column per point.
  EXPECT_EQ(gls.rows(), 6);

  {
    std::ofstream sel(at("corner.sel"));
    // Each line is a point index and its class. Every fifth point is listed, 160 in all; those
    // divisible by 20, 40 points, are edges and the other 120 are not.
    for (int i = 0; i < n; i += 5) sel << i << " " << ((i % 20) == 0 ? 1 : 0) << "\n";
  }
  const fs::path old = fs::current_path();
  // fill_edges writes fill_test.txt and fill_test.ply into the current directory, so the test
  // moves to the shared one and back afterwards. The network itself goes to the full path in name.
  fs::current_path(*dir);
  h.name = at("filled");
  testing::internal::CaptureStdout();
  h.fill_edges(at("corner.ply"), at("corner.sel"), 0.1f, 0.5f, 2, 2);
  testing::internal::GetCapturedStdout();
  fs::current_path(old);
  // All 800 points get a class, not just the 160 that were selected.
  EXPECT_EQ(read_classes(at("fill_test.txt")).size(), static_cast<std::size_t>(n));
  EXPECT_TRUE(fs::exists(at("fill_test.ply")));
  Networkhandler back(nullptr);
  // A new handler reads the saved network, so its two layers can only come from the file.
  EXPECT_TRUE(back.load_net(at("filled")));
  EXPECT_EQ(back.layers.size(), 2u);
}

// An empty name and a missing list leave testset_loaded false. In a list that can be read,
// comments and blank lines are skipped, and an entry that names no file is reported without
// stopping the rest.
TEST_F(NetworkEval, TestAndTrainingLists) {
  h.load_testinggset("");
  EXPECT_FALSE(h.testset_loaded);
  h.load_testinggset(at("no_such_list.txt"));
  EXPECT_FALSE(h.testset_loaded);
  {
    std::ofstream list(at("tests.list"));
    // The last entry consists of slashes only, so it has no file name to load.
    list << "# test clouds\n\n" << at("corner.ply") << "\n///\n";
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  h.load_testinggset(at("tests.list"));
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(h.testset_loaded);
  // Sets are known by the last part of their path, without the directory.
  ASSERT_EQ(h.testset_names, std::vector<std::string>{"corner.ply"});
  ASSERT_EQ(h.testsets.size(), 1u);
  EXPECT_EQ(h.testsets[0]->get_name(), "corner.ply");
  EXPECT_EQ(h.testsets[0]->full_data.cols(), n);
  EXPECT_EQ(h.testsets[0]->labels.size(), static_cast<std::size_t>(n));
  EXPECT_NE(err.find("names no file"), std::string::npos);
  h.clearsets();
  EXPECT_TRUE(h.testsets.empty());
  // clearsets drops the loaded data but keeps the names.
  EXPECT_EQ(h.testset_names.size(), 1u);

  // The training set takes its class count from the network's last layer.
  Networkhandler empty(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(empty.load_trainingset(at("train.list")));
  testing::internal::GetCapturedStderr();
  {
    std::ofstream list(at("train.list"));
    // Unlike the test list, a training entry has no extension: corner stands for the cloud
    // corner.ply and the labels corner.lb.
    list << at("corner") << "\n";
  }
  testing::internal::CaptureStdout();
  ASSERT_TRUE(h.load_trainingset(at("train.list")));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.trainingset.full_data.rows(), 6);
  EXPECT_GT(h.trainingset.full_data.cols(), 0);
  // The number of training columns is left open, but there must be exactly one label for each.
  EXPECT_EQ(h.trainingset.labels.size(), static_cast<std::size_t>(h.trainingset.full_data.cols()));
  // The network is saved under its name, so a full path keeps listnet.net inside the temporary
  // directory.
  h.name = at("listnet");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(h.learn(2.f, 32, 0.05f, 0.5f, 1, 2, false));
  EXPECT_TRUE(fs::exists(at("listnet.net")));
  testing::internal::GetCapturedStdout();
}
