// orla-train end to end on a toy training list of two small labelled boxes: it runs, writes a
// binary network that loads with the descriptor parameters it was given, writes its loss files
// and curves, gives byte-identical files for the same --seed, and refuses bad input with the
// documented exit statuses.
#include "Network/networkhandler.h"
#include "Network/training/train_set.h"
#include "render/picture.h"
#include "render/png.h"
#include "synthetic/cloud_io.h"
#include "synthetic/sampling.h"
#include "synthetic/shapes.h"
#include "synthetic/surface.h"
#include "tests/file_bytes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string PROGRAM = ORLA_BINARY_DIR "/tools/orla-train";

using file_bytes::slurp;

class TrainTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "orla_train_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    synthetic::WriteOptions options;
    options.multi = true;
    options.identity = "toy box a";
    synthetic::write_cloud(
        (dir / "a").string(),
        synthetic::sample_points(synthetic::Surface::of(synthetic::single_box(1, 1, 1)), 3000, 11),
        options);
    options.identity = "toy box b";
    synthetic::write_cloud(
        (dir / "b").string(),
        synthetic::sample_points(synthetic::Surface::of(synthetic::single_box(1, 0.6, 0.8)), 3000,
                                 12),
        options);
    std::ofstream(dir / "train.txt") << "# toy list\n"
                                     << (dir / "a").string() << "\n\n"
                                     << (dir / "b").string() << "\n";
    std::ofstream(dir / "test.txt") << (dir / "b.ply").string() << "\n";
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Exit status of orla-train with `arguments`; standard error goes to dir/err.txt.
  static int run(const std::string& arguments) {
    const std::string command = "OMP_NUM_THREADS=2 '" + PROGRAM + "' " + arguments + " >'" +
                                (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() +
                                "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string train_args(const std::string& stem, bool cache = true) {
    return "--list '" + (dir / "train.txt").string() + "' --test '" + (dir / "test.txt").string() +
           "' --output '" + (dir / stem).string() + "' --epochs 2 --per-class 2000 --holdout 500" +
           (cache ? " --cache '" + (dir / "cache").string() + "'" : std::string()) +
           " --seed 7 --quiet";
  }

  static fs::path dir;
};

fs::path TrainTool::dir;

TEST_F(TrainTool, WritesALoadableNetworkWithItsParametersAndCurves) {
  ASSERT_EQ(run(train_args("net1")), 0) << slurp(dir / "err.txt");
  for (const char* suffix : {".net", ".loss", ".lossv", "_curves.dat", "_curve.svg", "_curve.png"})
    EXPECT_TRUE(fs::is_regular_file(dir / (std::string("net1") + suffix))) << suffix;
  EXPECT_FALSE(fs::exists(dir / "net1.net.tmp"));

  orla::Network::Networkhandler handler;
  ASSERT_TRUE(handler.load_net((dir / "net1").string()));
  EXPECT_TRUE(handler.params == orla::Network::Networkhandler::Parameters(16, 0.1f));
  ASSERT_EQ(handler.layers.size(), 3u);
  EXPECT_EQ(handler.layers[0]->in_size, 6);
  EXPECT_TRUE(handler.layers[0]->devided);
  EXPECT_EQ(handler.layers.back()->out_size, 2);
  EXPECT_EQ(handler.layers.back()->activation_type, 2);
  EXPECT_TRUE(handler.check_network(96));

  // Eight evaluations in two epochs: one line each in .lossv, and the picture holds the curves.
  std::istringstream lossv(slurp(dir / "net1.lossv"));
  int lines = 0;
  for (std::string line; std::getline(lossv, line);) ++lines;
  EXPECT_EQ(lines, 8);
  const std::string svg = slurp(dir / "net1_curve.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("test MCC"), std::string::npos);
  // The same curves as a picture in the common style: two panels, caption and legend.
  render::Image png;
  std::string error;
  ASSERT_TRUE(render::read_png((dir / "net1_curve.png").string(), png, &error)) << error;
  EXPECT_EQ(png.width, 2 * 560 + 2 * render::Style::margin);
  EXPECT_GT(png.height, 400);
  // The descriptors of both clouds went to the cache.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cache"), fs::directory_iterator()), 2);
}

TEST_F(TrainTool, SameSeedGivesByteIdenticalFiles) {
  ASSERT_EQ(run(train_args("seed_a")), 0) << slurp(dir / "err.txt");
  // The second run computes the descriptors instead of reading them from the cache.
  ASSERT_EQ(run(train_args("seed_b", false)), 0) << slurp(dir / "err.txt");
  EXPECT_EQ(slurp(dir / "seed_a.net"), slurp(dir / "seed_b.net"));
  EXPECT_EQ(slurp(dir / "seed_a.lossv"), slurp(dir / "seed_b.lossv"));
  EXPECT_FALSE(slurp(dir / "seed_a.net").empty());
}

// A network trained for the spacing reference carries it and its default largest scale; its
// descriptors get cache files of their own beside the box diagonal's.
TEST_F(TrainTool, SpacingReferenceIsTrainedAndStored) {
  ASSERT_EQ(run(train_args("spacing") + " --scale-reference spacing"), 0) << slurp(dir / "err.txt");
  orla::Network::Networkhandler handler;
  ASSERT_TRUE(handler.load_net((dir / "spacing").string()));
  EXPECT_TRUE(handler.params == orla::Network::DescriptorParameters(
                                    16, orla::Network::kSpacingMaxScale, {0, 1, 2, 3, 4, 5},
                                    orla::Network::ScaleReference::spacing));
  // Its fits use the relative plane test of orla-classify unless told otherwise, and the two
  // tests' descriptors are cached apart.
  const auto count_cached = [](const std::string& part, bool relative) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir / "cache")) {
      const std::string name = entry.path().filename().string();
      if (name.find(part) != std::string::npos &&
          (name.find("_prelative") != std::string::npos) == relative)
        ++n;
    }
    return n;
  };
  EXPECT_EQ(count_cached("_rspacing", true), 2);
  EXPECT_EQ(count_cached("_rspacing", false), 0);
  ASSERT_EQ(run(train_args("spacing_abs") + " --scale-reference spacing --plane-test absolute"), 0)
      << slurp(dir / "err.txt");
  EXPECT_EQ(count_cached("_rspacing", false), 2);
  EXPECT_EQ(count_cached("_rspacing", true), 2);
  EXPECT_EQ(run(train_args("x") + " --scale-reference diameter"), 2);
  EXPECT_NE(slurp(dir / "err.txt").find("diameter"), std::string::npos);
  EXPECT_EQ(run(train_args("x") + " --plane-test loose"), 2);
  EXPECT_NE(slurp(dir / "err.txt").find("loose"), std::string::npos);
}

TEST_F(TrainTool, CalibrateStoresTheEdgeThresholdOfTheBestTestMcc) {
  ASSERT_EQ(run(train_args("calibrated") + " --calibrate"), 0) << slurp(dir / "err.txt");
  const std::string out = slurp(dir / "out.txt");
  EXPECT_NE(out.find("edge threshold 0."), std::string::npos) << out;
  orla::Network::Networkhandler handler;
  ASSERT_TRUE(handler.load_net((dir / "calibrated").string()));
  EXPECT_GE(handler.edge_threshold, 0.05f);
  EXPECT_LE(handler.edge_threshold, 0.95f);
  // the same run without --calibrate stores none
  ASSERT_EQ(run(train_args("uncalibrated")), 0) << slurp(dir / "err.txt");
  ASSERT_TRUE(handler.load_net((dir / "uncalibrated").string()));
  EXPECT_EQ(handler.edge_threshold, 0.f);
  // it needs test clouds and two classes
  EXPECT_EQ(run("--list '" + (dir / "train.txt").string() + "' --output '" + (dir / "x").string() +
                "' --calibrate"),
            2);
  EXPECT_NE(slurp(dir / "err.txt").find("--test"), std::string::npos);
  EXPECT_EQ(run(train_args("x") + " --calibrate --classes 3 --layers '6,8,1,1;8,C,2,0'"), 2);
  EXPECT_FALSE(fs::exists(dir / "x.net"));
}

// --merge writes one network of the members' parameters whose scores are those of the mean of
// their logits; members that cannot run side by side, and training options, are refused.
TEST_F(TrainTool, MergeWritesTheEnsembleOfTrainedNetworks) {
  ASSERT_EQ(run(train_args("m1") + " --calibrate"), 0) << slurp(dir / "err.txt");
  ASSERT_EQ(run(train_args("m2") + " --calibrate --seed 8"), 0) << slurp(dir / "err.txt");
  const std::string m1 = (dir / "m1.net").string(), m2 = (dir / "m2.net").string();
  ASSERT_EQ(run("--merge '" + m1 + "," + m2 + "' --output '" + (dir / "ens").string() + "'"), 0)
      << slurp(dir / "err.txt");
  EXPECT_NE(slurp(dir / "out.txt").find("2 networks merged; edge threshold"), std::string::npos);
  orla::Network::Networkhandler a, b, ens;
  ASSERT_TRUE(a.load_net((dir / "m1").string()));
  ASSERT_TRUE(b.load_net((dir / "m2").string()));
  ASSERT_TRUE(ens.load_net((dir / "ens").string()));
  EXPECT_EQ(ens.params, a.params);
  EXPECT_NEAR(ens.edge_threshold, (a.edge_threshold + b.edge_threshold) / 2, 1e-6f);
  EXPECT_EQ(ens.layers.front()->out_size, 2 * a.layers.front()->out_size);
  // Calibrated on the test clouds instead.
  ASSERT_EQ(run("--merge '" + m1 + "," + m2 + "' --output '" + (dir / "ens_cal").string() +
                "' --test '" + (dir / "test.txt").string() + "' --calibrate --cache '" +
                (dir / "cache").string() + "' --quiet"),
            0)
      << slurp(dir / "err.txt");
  EXPECT_NE(slurp(dir / "out.txt").find("(test MCC"), std::string::npos);
  // Other descriptors, an unreadable member, training options: refused, nothing written.
  ASSERT_EQ(run(train_args("m4") + " --scales 4"), 0) << slurp(dir / "err.txt");
  EXPECT_EQ(run("--merge '" + m1 + "," + (dir / "m4.net").string() + "' --output '" +
                (dir / "x").string() + "'"),
            1);
  EXPECT_NE(slurp(dir / "err.txt").find("other descriptor parameters"), std::string::npos);
  EXPECT_EQ(run("--merge '" + m1 + "," + (dir / "none.net").string() + "' --output '" +
                (dir / "x").string() + "'"),
            1);
  EXPECT_NE(slurp(dir / "err.txt").find("none.net"), std::string::npos);
  EXPECT_EQ(run("--merge '" + m1 + "' --epochs 3 --output '" + (dir / "x").string() + "'"), 2);
  EXPECT_NE(slurp(dir / "err.txt").find("--epochs"), std::string::npos);
  EXPECT_EQ(run("--merge , --output '" + (dir / "x").string() + "'"), 2);
  EXPECT_FALSE(fs::exists(dir / "x.net"));
}

// The training set orla-train builds cloud by cloud holds the columns, in the same order, that
// balancing every cloud held in memory gives; the counts of points and cached clouds with it.
TEST_F(TrainTool, SetBuiltCloudByCloudIsTheSetOfAllCloudsInMemory) {
  namespace train = orla::Network::training;
  const auto entries = train::read_training_list((dir / "train.txt").string());
  const orla::Network::DescriptorParameters params(4, 0.1f, {0, 1, 2, 3, 4, 5});
  for (int classes : {2, 3}) {
    SCOPED_TRACE(classes);
    const auto clouds = train::load_labelled_clouds(entries, params, "", {});
    const train::BalancedSet all = train::balance(clouds, classes, 1500, 21);
    train::LoadCounts counts;
    const train::BalancedSet streamed = train::load_balanced(
        entries, params, "", classes, 1500, 21, {}, orla::spherefit::PlaneTest::absolute, &counts);
    EXPECT_EQ(streamed.labels, all.labels);
    EXPECT_EQ(streamed.class_counts, all.class_counts);
    EXPECT_EQ(streamed.empty_classes, all.empty_classes);
    ASSERT_EQ(streamed.data.rows(), all.data.rows());
    ASSERT_EQ(streamed.data.cols(), all.data.cols());
    EXPECT_TRUE(streamed.data.cwiseEqual(all.data).all());
    EXPECT_EQ(counts.points, clouds[0].descriptors.cols() + clouds[1].descriptors.cols());
    EXPECT_EQ(counts.cached, 0);
  }
}

TEST_F(TrainTool, BandShareDrawsNonEdgesFromTheBandOfThreeClassLabels) {
  std::ofstream(dir / "train_multi.txt") << "binary\n"
                                         << (dir / "a").string() << "\n"
                                         << (dir / "b").string() << "\n";
  const std::string multi = "--list '" + (dir / "train_multi.txt").string() + "' --test '" +
                            (dir / "test.txt").string() + "' --epochs 1 --per-class 2000" +
                            " --holdout 500 --seed 7 --band-share 0.5 --output ";
  ASSERT_EQ(run(multi + "'" + (dir / "band").string() + "'"), 0) << slurp(dir / "err.txt");
  EXPECT_NE(slurp(dir / "err.txt").find("(1000 of the band next to an edge)"), std::string::npos)
      << slurp(dir / "err.txt");
  orla::Network::Networkhandler handler;
  EXPECT_TRUE(handler.load_net((dir / "band").string()));
  // text labels have no band: said, and trained as without the option
  ASSERT_EQ(
      run("--list '" + (dir / "train.txt").string() + "' --epochs 1 --per-class 2000" +
          " --holdout 500 --seed 7 --band-share 0.5 --output '" + (dir / "noband").string() + "'"),
      0);
  EXPECT_NE(slurp(dir / "err.txt").find("have no band next to an edge"), std::string::npos)
      << slurp(dir / "err.txt");
  // every cloud alike (--cloud-weight 0) trains too
  ASSERT_EQ(run(multi + "'" + (dir / "even").string() + "' --cloud-weight 0"), 0)
      << slurp(dir / "err.txt");
  EXPECT_TRUE(handler.load_net((dir / "even").string()));
  EXPECT_EQ(run(multi + "x --band-share 1"), 2);
  EXPECT_EQ(run(multi + "x --band-share -0.1"), 2);
  EXPECT_EQ(run(multi + "x --cloud-weight 1.5"), 2);
  EXPECT_EQ(run(multi + "x --cloud-weight -0.1"), 2);
  EXPECT_EQ(run(multi + "x --classes 3 --layers '6,8,1,1;8,C,2,0'"), 2);
  EXPECT_FALSE(fs::exists(dir / "x.net"));
}

TEST_F(TrainTool, RefusesBadInput) {
  EXPECT_EQ(run("--list '" + (dir / "missing.txt").string() + "' --output '" +
                (dir / "x").string() + "'"),
            1);
  EXPECT_NE(slurp(dir / "err.txt").find("missing.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "x.net"));

  std::ofstream(dir / "bad.txt") << (dir / "nowhere").string() << "\n";
  EXPECT_EQ(
      run("--list '" + (dir / "bad.txt").string() + "' --output '" + (dir / "x").string() + "'"),
      1);
  EXPECT_NE(slurp(dir / "err.txt").find("nowhere"), std::string::npos);

  EXPECT_EQ(run(train_args("no/such/folder/x")), 1);
  EXPECT_NE(slurp(dir / "err.txt").find("does not exist"), std::string::npos);
  EXPECT_EQ(run("--list '" + (dir / "train.txt").string() + "'"), 2);  // no output stem
  EXPECT_EQ(run("--frobnicate"), 2);
  EXPECT_EQ(run(train_args("x") + " --layers '6,32,1,1;32,3,2,0'"), 2);  // 3 outputs, 2 classes
  EXPECT_EQ(run(train_args("x") + " --layers '7,32,1,1;32,2,2,0'"), 2);  // does not take 96 rows
  EXPECT_FALSE(fs::exists(dir / "x.net"));
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(slurp(dir / "out.txt").find("--seed"), std::string::npos);
}

}  // namespace
