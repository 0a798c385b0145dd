// Tests of the network handler's state and helpers: colours, argmax, parameters, the builder,
// dataset look-up, split, reformatequation, the progress collecter and the learning-curve file.
#include "Network/networkhandler.h"
#include "tests/file_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <unistd.h>

namespace fs = std::filesystem;
using orla::Network::Data;
using orla::Network::Networkhandler;
using orla::Network::ProgressCollecter;

namespace {

using file_bytes::slurp;

}  // namespace

TEST(NetworkHandler, ConstructionDefaults) {
  // The handler leaves the thread count of the matrix products to its caller (--threads).
  Eigen::setNbThreads(1);
  Networkhandler h(nullptr);
  EXPECT_EQ(Eigen::nbThreads(), 1);
  // The thread count is global to Eigen, so 0 puts its default back for the tests that follow.
  Eigen::setNbThreads(0);
  EXPECT_EQ(h.name, "my_network");
  EXPECT_FALSE(h.testset_loaded);
  EXPECT_FALSE(h.keep_console);
  EXPECT_TRUE(h.layers.empty());
  EXPECT_TRUE(h.testsets.empty());
  ASSERT_EQ(h.colors.size(), 3u);
  EXPECT_EQ(h.colors[0], Eigen::Vector4f(1, 1, 1, 1));
  EXPECT_EQ(h.colors[1], Eigen::Vector4f(32.f / 255.f, 74.f / 255.f, 135.f / 255.f, 1));
  EXPECT_EQ(h.colors[2], Eigen::Vector4f(1, 215.f / 255.f, 0, 1));
  // A handler without layers is not valid.
  EXPECT_FALSE(h.is_valid());
}

// setcolor changes the class table and grows it when needed, while setec, setsc and setfc set
// three separate colours that leave the table alone.
TEST(NetworkHandler, Colours) {
  Networkhandler h(nullptr);
  const auto c0 = h.colors[0], c2 = h.colors[2];
  h.setcolor(1, 0, 0, 1);
  EXPECT_EQ(h.colors[1], Eigen::Vector4f(1, 0, 0, 1));
  EXPECT_EQ(h.colors[0], c0);
  EXPECT_EQ(h.colors[2], c2);

  // Index 4 in a table of three entries grows it to five. Entry 3 was never set by a caller, so it
  // gets a filler colour with components in [0, 1) and full alpha.
  h.setcolor(0.5f, 0.5f, 0.5f, 4);
  ASSERT_EQ(h.colors.size(), 5u);
  EXPECT_EQ(h.colors[4], Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1));
  for (int i : {3}) {
    EXPECT_EQ(h.colors[i][3], 1.f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(h.colors[i][k], 0.f);
      EXPECT_LT(h.colors[i][k], 1.f);
    }
  }
  // A negative index is refused instead of growing the table without end.
  h.setcolor(0, 0, 0, -1);
  EXPECT_EQ(h.colors.size(), 5u);

  const auto class1 = h.colors[1];
  h.setec(0, 1, 0);
  h.setsc(0, 0, 1);
  h.setfc(0.2f, 0.2f, 0.2f);
  EXPECT_EQ(h.ec, Eigen::Vector4f(0, 1, 0, 1));
  EXPECT_EQ(h.sc, Eigen::Vector4f(0, 0, 1, 1));
  EXPECT_EQ(h.fc, Eigen::Vector4f(0.2f, 0.2f, 0.2f, 1));
  EXPECT_EQ(h.colors[1], class1);
}

// Ties go to the lowest index and NaN scores are passed over: {0, 2, 2} gives 1 and {nan, 1, 2}
// gives 2. When all three are NaN the result is 0, so a caller always gets a usable class index.
TEST(NetworkHandler, Argmax) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float a, b, c;
    int expected;
  };
  const Case cases[] = {
      {1, 1, 0, 0},     {0, 2, 2, 1},     {nan, 1, 2, 2},   {0, 0, 3, 2},       {-1, -2, -3, 0},
      {nan, nan, 1, 2}, {1, nan, nan, 0}, {nan, 5, nan, 1}, {nan, nan, nan, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Networkhandler::argmax(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
}

// Two parameter sets are equal only if features, number of scales and largest scale all agree; the
// cases change one of them at a time. A NaN scale makes a set unequal even to an identical one.
TEST(NetworkHandler, ParametersEquality) {
  using P = Networkhandler::Parameters;
  EXPECT_EQ(P(16, 0.1f).features, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(P(16, 0.1f) == P(16, 0.1f, {0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(P(16, 0.1f) == P(16, 0.1f, {0, 1, 2}));
  EXPECT_FALSE(P(16, 0.1f) == P(8, 0.1f));
  EXPECT_FALSE(P(16, 0.1f) == P(16, 0.2f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(P(16, nan) == P(16, nan));
}

// consructnet checks each row by itself, while check_network checks that the layers fit each other
// and the given number of input rows. A network can therefore be built and still be unusable.
TEST(NetworkHandler, BuilderAndParameters) {
  Networkhandler h(nullptr);
  ASSERT_TRUE(h.consructnet({{6, 32, 1, 1}, {32, 16, 1, 0}, {16, 3, 2, 0}}));
  ASSERT_EQ(h.layers.size(), 3u);
  EXPECT_TRUE(h.layers[0]->devided);
  EXPECT_FALSE(h.layers[1]->devided);
  EXPECT_EQ(h.layers[2]->activation_type, 2);
  // Each layer points to the one before it, and the first has none. The pointers are plain ones
  // into layers that the handler owns.
  EXPECT_EQ(h.layers[0]->previous, nullptr);
  EXPECT_EQ(h.layers[1]->previous, h.layers[0].get());
  EXPECT_EQ(h.layers[2]->previous, h.layers[1].get());
  EXPECT_FALSE(h.layers[0]->weights.isZero());
  EXPECT_TRUE(h.is_valid());
  // 96 rows make 16 blocks of 6, and the 32 outputs give 2 per block. 95 is not a multiple of 6,
  // so the first layer is the one named in the message.
  EXPECT_TRUE(h.check_network(96));
  std::string why;
  EXPECT_FALSE(h.check_network(95, &why));
  EXPECT_NE(why.find("layer 1"), std::string::npos);
  // The returned list is a copy, but its pointers refer to the handler's own layers and must not
  // outlive them.
  const std::vector<orla::Network::Layer<float>*> copy = h.getNetWithLock();
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[1], h.layers[1].get());

  // Layers whose sizes do not chain.
  Networkhandler bad(nullptr);
  // Building succeeds although the first layer gives 8 outputs and the second takes 6; the
  // mismatch comes to light in check_network.
  ASSERT_TRUE(bad.consructnet({{4, 8, 1, 0}, {6, 2, 2, 0}}));
  EXPECT_FALSE(bad.check_network(4, &why));
  EXPECT_NE(why.find("layer 2"), std::string::npos);

  // Rows that cannot make a layer are refused and the network stays.
  EXPECT_FALSE(h.consructnet({{6, 32, 1}}));
  EXPECT_FALSE(h.consructnet({{0, 3, 1, 0}}));
  EXPECT_EQ(h.layers.size(), 3u);

  // Seeded builds are reproducible.
  Networkhandler a(nullptr), b(nullptr);
  // Both seeds are set before building, since the weights and biases are drawn during consructnet.
  a.set_seed(9);
  b.set_seed(9);
  a.consructnet({{4, 3, 1, 0}, {3, 2, 2, 0}});
  b.consructnet({{4, 3, 1, 0}, {3, 2, 2, 0}});
  EXPECT_EQ(a.layers[0]->weights, b.layers[0]->weights);
  EXPECT_EQ(a.layers[1]->bias, b.layers[1]->bias);

  h.params = Networkhandler::Parameters(16, 0.1f);
  // An empty feature list is refused.
  EXPECT_FALSE(h.set_parametes(16, 0.1f, {}));
  EXPECT_TRUE(h.set_parametes(16, 0.1f, {0, 1}));
  EXPECT_EQ(h.params.features, (std::vector<int>{0, 1}));
  // The result is true when the given values differ from the handler's: 8 scales against its 16
  // give true, identical values give false. The call only compares, so nb_scales is still 16
  // afterwards.
  EXPECT_TRUE(h.check_match_parameters(8, 0.1f, {0, 1}));
  EXPECT_FALSE(h.check_match_parameters(16, 0.1f, {0, 1}));
  EXPECT_EQ(h.params.nb_scales, 16);
}

// Names need not be unique: the look-up returns the first set with the name, here index 0 of the
// two twins.
TEST(NetworkHandler, GetDataReturnsFirstOfAName) {
  Networkhandler h(nullptr);
  for (int i = 0; i < 3; ++i) {
    auto d = std::make_unique<Data<float>>();
    d->name = i < 2 ? "twin" : "other";
    d->batch_size = i;
    h.testsets.push_back(std::move(d));
  }
  Data<float>* found = nullptr;
  ASSERT_TRUE(h.get_data("twin", &found));
  EXPECT_EQ(found, h.testsets[0].get());
  // A marker address that is compared but never dereferenced. It shows that a failed look-up
  // leaves the caller's pointer as it was.
  Data<float>* untouched = reinterpret_cast<Data<float>*>(0x1);
  EXPECT_FALSE(h.get_data("none", &untouched));
  EXPECT_EQ(untouched, reinterpret_cast<Data<float>*>(0x1));
  // An unknown name gives an empty result.
  EXPECT_EQ(h.eval_regcloud("none").size(), 0);
}

// Empty tokens are dropped, so leading, trailing and repeated delimiters leave no trace: "a/b//c/"
// gives three tokens, and text made only of delimiters gives none.
TEST(NetworkHandler, Split) {
  using orla::Network::split;
  struct Case {
    std::string text;
    char delimiter;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"1  2 3 ", ' ', {"1", "2", "3"}},
      {"", ' ', {}},
      {"   ", ' ', {}},
      {"a/b//c/", '/', {"a", "b", "c"}},
      {"/only", '/', {"only"}},
      {"x", ' ', {"x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text, c.delimiter), c.tokens) << c.text;
}

// Puts one space on each side of = and +, without doubling spaces that are already there. A
// leading sign still gets its space in front, but a trailing one gets none behind it.
TEST(NetworkHandler, Reformatequation) {
  using orla::Network::reformatequation;
  EXPECT_EQ(reformatequation("a=b+c"), "a = b + c");
  EXPECT_EQ(reformatequation("a = b + c"), "a = b + c");
  EXPECT_EQ(reformatequation("=x"), " = x");
  EXPECT_EQ(reformatequation("x+"), "x +");
  EXPECT_EQ(reformatequation(""), "");
}

namespace {

// Keeps every reported value in order, so that a test can count the reports as well as read them.
struct RecordingCollecter : ProgressCollecter {
  std::vector<float> seen;
  void onProgress(float f) override { seen.push_back(f); }
};

}  // namespace

// Progress is summed over nested levels, each dividing one step of the level above it.
TEST(NetworkHandler, ProgressCollecter) {
  RecordingCollecter p;
  EXPECT_EQ(p.report_step, 0);
  EXPECT_EQ(p.request_progress(), 0.f);
  p.updateprogress(3);  // no level yet: nothing happens
  EXPECT_TRUE(p.seen.empty());
  p.setupdepth(std::vector<int>{10, 4});
  p.updateprogress(std::vector<int>{3, 2});
  // 3 of 10 outer steps plus 2 of 4 inner ones: 3/10 + 2/40 = 0.35. Updating both levels in one
  // call makes a single report.
  EXPECT_FLOAT_EQ(p.request_progress(), 0.35f);
  ASSERT_EQ(p.seen.size(), 1u);

  RecordingCollecter q;
  // With this step the update to 2/20 = 0.1 is reported and the following one to 5/20 = 0.25 is
  // not.
  q.report_step = 10;
  q.setupdepth(20);
  q.updateprogress(2);  // 0.1
  q.updateprogress(5);  // 0.25
  ASSERT_EQ(q.seen.size(), 1u);
  EXPECT_FLOAT_EQ(q.seen[0], 0.1f);
  // A second call to setupdepth adds an inner level instead of replacing the first.
  q.setupdepth(4);
  EXPECT_EQ(q.levels.size(), 2u);
  q.updateprogress(1);
  EXPECT_FLOAT_EQ(q.request_progress(), 0.25f);
  q.reset();
  EXPECT_TRUE(q.levels.empty());
  EXPECT_EQ(q.request_progress(), 0.f);
}

TEST(NetworkHandler, LearningCurveFile) {
  const fs::path dir =
      fs::temp_directory_path() / ("orla_net_curves_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // savelearndata writes a fixed file name into the current directory, so the test works in a
  // directory of its own. The current directory belongs to the whole process and must be put back
  // for later tests.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  Networkhandler h(nullptr);
  h.savelearndata();
  const std::string empty = slurp("accuracydata.dat");
  // Without any curve the file still holds all four matrices, with 0 rows and 0 columns. The
  // comparison is exact, down to the blanks and empty lines.
  EXPECT_EQ(empty,
            "# data written by Networkhandler Tollan \n# name: acc\n# type: matrix\n# rows: 0\n"
            "# columns: 0\n  \n  \n\n\n# name: loss\n# type: matrix\n# rows: 0\n# columns: 0\n"
            "  \n\n\n# name: Ta\n# type: matrix\n# rows: 0\n# columns: 0\n  \n\n\n# name: Tl\n"
            "# type: matrix\n# rows: 0\n# columns: 0\n");

  Networkhandler::curveline line;
  // A point is an accuracy and a loss, in that order; the two line functions each pick one of
  // them.
  line.points = {{0.5f, 2.f}, {0.75f, 1.25f}};
  h.train_curves.lines = {line};
  EXPECT_EQ(line.getaccuracyline(), "0.5 0.75 \n");
  EXPECT_EQ(line.getlossline(), "2 1.25 \n");
  // W is the number of points in a line and H the number of lines; they appear as columns and rows
  // in the file.
  EXPECT_EQ(h.train_curves.W(), 2);
  EXPECT_EQ(h.train_curves.H(), 1);
  h.savelearndata();
  const std::string full = slurp("accuracydata.dat");
  EXPECT_NE(full.find("# rows: 1\n# columns: 2\n  \n 0.5 0.75 \n"), std::string::npos);
  EXPECT_NE(full.find("# name: loss\n# type: matrix\n# rows: 1\n# columns: 2\n 2 1.25 \n"),
            std::string::npos);
  // Leave the directory before removing it, or the process would be left in one that no longer
  // exists.
  fs::current_path(old);
  fs::remove_all(dir);
}
