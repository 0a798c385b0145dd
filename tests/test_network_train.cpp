// Tests of training: the console loop (learn) on a toy labelled set with and without test sets,
// its files, its checks of network and labels, and training on registered clouds
// (train_withLock, fill_edges, eval_regcloud, load_cloud).
#include "Network/networkhandler.h"

#include <gtest/gtest.h>

#include "Network/descriptor_record.h"
#include "geometry/prepare.h"
#include "tests/file_bytes.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace orla::Network;

namespace {

// Two separable classes in two dimensions: class 0 around (-1, -1), class 1 around (1, 1).
void toy(Data<float>& d, int n, unsigned seed) {
  // Labels alternate with the column index, so the classes are equally large for even n and
  // toy_selection can rebuild the labels without the data. Each centre is about 1.41 from the line
  // x + y = 0, which is 3.5 standard deviations of the noise, so nearly all points can be
  // classified correctly.
  std::mt19937 gen(seed);
  std::normal_distribution<float> noise(0.f, 0.4f);
  d.full_data.resize(2, n);
  d.labels.resize(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const int c = j % 2;
    const float centre = c == 0 ? -1.f : 1.f;
    d.full_data(0, j) = centre + noise(gen);
    d.full_data(1, j) = centre + noise(gen);
    d.labels[static_cast<std::size_t>(j)] = c;
  }
}

float accuracy_of(Networkhandler& h, Data<float>& d) {
  // The pass starts again from the full matrix because the layers replace the batch with their
  // output. Without this, a second call on the same dataset would feed the network its own result.
  d.set_full_data();
  // The overloaded operator sends the dataset's batch through one layer; it is not a logical or,
  // and it is called for its effect on d.
  for (auto& l : h.layers) d || *l;
  float cost = 0, acc = 0;
  get_cost(d, cost, acc, 0);
  return acc;
}

int count_char(const std::string& text, char c) {
  return static_cast<int>(std::count(text.begin(), text.end(), c));
}

using file_bytes::slurp;

class NetworkTrain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart. A directory
    // left by an earlier run is removed first, since the tests check which files exist.
    dir = fs::temp_directory_path() /
          ("orla_net_train_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The seed has to be set before the network is built, so that the starting weights are the
    // same in each run.
    h.set_seed(17);
    // Each entry gives inputs, outputs, activation code and whether the layer is divided: 2 -> 8
    // with ReLU, then 8 -> 2 with softmax.
    ASSERT_TRUE(h.consructnet({{2, 8, 1, 0}, {8, 2, 2, 0}}));
    // The name is a path without extension; learn adds .net, .loss and .lossv to it.
    h.name = (dir / "toy").string();
    h.keep_console = true;
    toy(h.trainingset, 1000, 1);
  }
  void TearDown() override { fs::remove_all(dir); }

  void add_test_set(int n, unsigned seed) {
    auto t = std::make_unique<Data<float>>();
    toy(*t, n, seed);
    t->name = "test" + std::to_string(seed);
    h.testsets.push_back(std::move(t));
    // The flag goes with the list: learn uses test sets only when it is set and the list is not
    // empty.
    h.testset_loaded = true;
  }

  bool quiet_learn(float target, int batch, float rate, float momentum, int epochs, int kind,
                   bool curves, std::string* console = nullptr) {
    testing::internal::CaptureStdout();
    // The result is kept until the capture has ended, so a failing learn does not leave stdout
    // redirected for the rest of the test.
    const bool r = h.learn(target, batch, rate, momentum, epochs, kind, curves);
    const std::string out = testing::internal::GetCapturedStdout();
    if (console) *console = out;
    return r;
  }

  fs::path dir;
  Networkhandler h{nullptr};
};

}  // namespace

TEST_F(NetworkTrain, LearnReachesTargetAccuracyAndSavesTheBest) {
  add_test_set(400, 2);
  const float untrained = accuracy_of(h, *h.testsets[0]);
  // Guessing one class for everything gives 0.5 on this balanced set. A start below 0.6 makes sure
  // that the accuracy reached later comes from training.
  EXPECT_LT(untrained, 0.6f);
  std::string console;
  ASSERT_TRUE(quiet_learn(0.97f, 50, 0.5f, 0.5f, 30, 2, true, &console));
  EXPECT_NE(console.find("- batche : "), std::string::npos);
  EXPECT_NE(console.find("- test acc: "), std::string::npos);

  Data<float> fresh;
  // Seed 99 is used neither for training nor for the test set, so this measures how the network
  // does on points it has not met.
  toy(fresh, 400, 99);
  EXPECT_GE(accuracy_of(h, fresh), 0.95f);

  // The saved network is the best one and loads back.
  Networkhandler saved(nullptr);
  ASSERT_TRUE(saved.load_net(h.name));
  EXPECT_EQ(saved.layers.size(), 2u);
  EXPECT_GE(accuracy_of(saved, *h.testsets[0]), 0.95f);

  // One newline in .loss per test evaluation, one line per evaluation in .lossv.
  const std::string loss = slurp(h.name + ".loss");
  const std::string lossv = slurp(h.name + ".lossv");
  EXPECT_GT(count_char(lossv, '\n'), 0);
  EXPECT_EQ(count_char(loss, '\n'), count_char(lossv, '\n'));
  EXPECT_NE(loss.find("--"), std::string::npos);
}

TEST_F(NetworkTrain, EvaluationPeriods) {
  add_test_set(100, 3);
  // 1000 columns in batches of 50: 20 batches, test sets after batches 2, 4, ... 20.
  ASSERT_TRUE(quiet_learn(2.f, 50, 0.1f, 0.f, 1, 0, true));
  // A target accuracy of 2 cannot be reached, so the run never stops early and the number of
  // evaluations depends only on the batch count: 20 batches with a period of 20 / 10 = 2 give 10
  // lines.
  EXPECT_EQ(count_char(slurp(h.name + ".lossv"), '\n'), 10);
  // 1000 columns in batches of 250: 4 batches, fewer than 10, so after every batch.
  ASSERT_TRUE(quiet_learn(2.f, 250, 0.1f, 0.f, 2, 0, true));
  // Two epochs of 4 batches give 8 lines. The count is 8 and not 18, so a new run starts the file
  // afresh instead of appending to the 10 lines above.
  EXPECT_EQ(count_char(slurp(h.name + ".lossv"), '\n'), 8);
  // The console is cleared before each report unless keep_console is set.
  h.keep_console = false;
  std::string console;
  ASSERT_TRUE(quiet_learn(2.f, 500, 0.1f, 0.f, 1, 0, false, &console));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // escape sequences clear the screen and move the cursor to its top left corner.
  EXPECT_EQ(console.rfind("\x1b[2J\x1b[H- epoch : 1\n- batche : 1/2\n", 0), 0u) << console;
}

TEST_F(NetworkTrain, WithoutOrWithEmptyTestSetsSavesEveryBatch) {
  for (bool loaded : {false, true}) {
    // The file is removed in each pass, so that the second one cannot succeed on the network saved
    // by the first.
    fs::remove(h.name + ".net");
    h.testset_loaded = loaded;  // loaded but empty counts as no test sets
    ASSERT_TRUE(quiet_learn(2.f, 100, 0.1f, 0.f, 1, 0, true));
    EXPECT_TRUE(fs::exists(h.name + ".net")) << loaded;
    EXPECT_EQ(slurp(h.name + ".lossv"), "") << loaded;
    EXPECT_EQ(count_char(slurp(h.name + ".loss"), '\n'), 0) << loaded;
  }
  // Without test sets the figures stay 0, so a target of 0 stops after the first batch.
  std::string console;
  ASSERT_TRUE(quiet_learn(0.f, 100, 0.1f, 0.f, 5, 0, false, &console));
  // Nine newlines are a single report. Running all 5 epochs of 10 batches would have printed 50 of
  // them.
  EXPECT_EQ(count_char(console, '\n'), 9);
}

TEST_F(NetworkTrain, LearnRefusesDataTheNetworkDoesNotFit) {
  const Eigen::MatrixXf before = h.layers[0]->weights;
  // Each case breaks one thing in a valid setup, and message is a part of the text expected on
  // stderr.
  struct Case {
    const char* what;
    std::function<void(Networkhandler&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"three-row training set",
       [](Networkhandler& x) { x.trainingset.full_data = Eigen::MatrixXf::Ones(3, 100); },
       "does not fit"},
      {"negative label", [](Networkhandler& x) { x.trainingset.labels[5] = -1; }, "negative label"},
      {"too few labels", [](Networkhandler& x) { x.trainingset.labels.resize(10); }, "labels for"},
      {"test set of other rows",
       [](Networkhandler& x) {
         auto t = std::make_unique<Data<float>>();
         t->full_data = Eigen::MatrixXf::Ones(5, 4);
         // The labels are valid and match the 4 columns, so only the 5 rows can be the reason for
         // the refusal.
         t->labels.assign(4, 0);
         t->name = "odd";
         x.testsets.push_back(std::move(t));
         x.testset_loaded = true;
       },
       "test set odd"},
      {"empty training set", [](Networkhandler& x) { x.trainingset = Data<float>(); }, "empty"},
      {"batch larger than the set",
       [](Networkhandler& x) {
         // Data and labels shrink together to 30, which keeps them consistent. With a batch size
         // of 50 that leaves 30 / 50 = 0 whole batches.
         x.trainingset.full_data.conservativeResize(2, 30);
         x.trainingset.labels.resize(30);
       },
       "fewer than one batch"},
  };
  for (const Case& c : cases) {
    Networkhandler x(nullptr);
    x.set_seed(17);
    ASSERT_TRUE(x.consructnet({{2, 8, 1, 0}, {8, 2, 2, 0}}));
    x.name = (dir / "x").string();
    toy(x.trainingset, 200, 1);
    c.spoil(x);
    const Eigen::MatrixXf w = x.layers[0]->weights;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(x.learn(0.9f, 50, 0.1f, 0.f, 2, 0, false)) << c.what;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    // Unchanged weights and no saved file show that the checks come before the first update, not
    // in the middle of a run.
    EXPECT_EQ(x.layers[0]->weights, w) << c.what;
    EXPECT_FALSE(fs::exists(x.name + ".net")) << c.what;
  }
  // Layers that do not chain.
  ASSERT_TRUE(h.consructnet({{2, 8, 1, 0}, {6, 2, 2, 0}}));
  // Building this network succeeds although 8 outputs meet 6 inputs, so it is learn that has to
  // catch it. The message counts layers from 1. Capturing stderr here does not clash with
  // quiet_learn, which captures stdout.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(quiet_learn(0.9f, 50, 0.1f, 0.f, 1, 0, false));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("layer 2 of 2"), std::string::npos);
  (void)before;
}

namespace {

// Registers a toy cloud whose descriptors come from a descriptor file.
void register_toy(Networkhandler& h, const fs::path& dir, const std::string& name, int n,
                  unsigned seed) {
  Data<float> d;
  toy(d, n, seed);
  // One scale with two features makes the two descriptor rows of the toy data. The same values go
  // into h.params below, so that file and handler agree.
  d.nb_scales = 1;
  d.max_scale = 0.1f;
  d.features = {0, 1};
  const std::string file = (dir / (name + ".gls")).string();
  d.write_gls(file);
  Data<float>::Vector3Array points(static_cast<std::size_t>(n)),
      normals(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The positions have nothing to do with the descriptors; they give the cloud a geometry from
    // which the fingerprint can be taken.
    points[static_cast<std::size_t>(i)] = Eigen::Vector3f(static_cast<float>(i), 0, 0);
    normals[static_cast<std::size_t>(i)] = Eigen::Vector3f(0, 0, 1);
  }
  // the file's descriptors stand for this cloud: its record says so
  orla::Geometry cloud;
  cloud.set_points(points, normals);
  // The record must exist before load_cloud is called. A failed assertion leaves only this helper,
  // not the calling test, which then sees a cloud missing from testsets.
  ASSERT_TRUE(
      orla::Network::write_descriptor_record(file, n, orla::geometry::cloud_fingerprint(cloud)));
  h.params = Networkhandler::Parameters(1, 0.1f, {0, 1});
  h.load_cloud(points, normals, name, file);
}

// Selects all n points with the labels toy gave them, so n should not exceed the size of the
// registered cloud.
Data<float>::IdxType toy_selection(int n) {
  Data<float>::IdxType s;
  for (int j = 0; j < n; ++j) {
    s.indices.push_back(j);
    s.labels.push_back(j % 2);
  }
  return s;
}

}  // namespace

TEST_F(NetworkTrain, RegisteredClouds) {
  register_toy(h, dir, "cloud", 640, 5);
  ASSERT_EQ(h.testsets.size(), 1u);
  EXPECT_EQ(h.testsets[0]->full_data.cols(), 640);
  register_toy(h, dir, "cloud", 320, 6);  // same name: replaced
  ASSERT_EQ(h.testsets.size(), 1u);
  EXPECT_EQ(h.testsets[0]->full_data.cols(), 320);
  register_toy(h, dir, "other", 640, 7);
  EXPECT_EQ(h.testsets.size(), 2u);

  // A raised stop flag or an unknown name change nothing.
  const Eigen::MatrixXf w = h.layers[0]->weights;
  // The flag is already up when training starts, so not even one update may happen.
  std::atomic<bool> stop{true};
  h.train_withLock("other", toy_selection(640), 0.5f, 0.5f, 5, 2, stop);
  EXPECT_EQ(h.layers[0]->weights, w);
  stop = false;
  h.train_withLock("nobody", toy_selection(640), 0.5f, 0.5f, 5, 2, stop);
  EXPECT_EQ(h.layers[0]->weights, w);

  testing::internal::CaptureStdout();
  h.train_withLock("other", toy_selection(640), 0.5f, 0.5f, 20, 2, stop);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(h.layers[0]->weights, w);

  const Eigen::MatrixXf out = h.eval_regcloud("other");
  ASSERT_EQ(out.rows(), 2);
  ASSERT_EQ(out.cols(), 640);
  int hits = 0;
  // The comparison binds tighter than the addition, so each column adds 1 if its class is right
  // and 0 if not.
  for (int j = 0; j < 640; ++j) hits += column_class(out.col(j)) == j % 2;
  // 600 of 640 is about 94 percent, a bound that leaves room for noisy points but is far above the
  // 320 that guessing would give.
  EXPECT_GE(hits, 600);
  EXPECT_EQ(h.testsets[1]->batch_data, out);  // the output stays in the registered dataset

  // fill_edges on the registered cloud: the whole cloud's output.
  testing::internal::CaptureStdout();
  // The selection holds the labelled points to train on, while the returned matrix has one column
  // per point of the cloud.
  const Eigen::MatrixXf filled = h.fill_edges("cloud", toy_selection(320), 0.5f, 0.5f, 2, 2);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(filled.cols(), 320);
  // An unknown name is answered with an empty matrix, so callers have to check the size before
  // using the result.
  EXPECT_EQ(h.fill_edges("nobody", toy_selection(3), 0.5f, 0.5f, 1, 2).size(), 0);

  // A network that does not fit the cloud reports instead of running.
  ASSERT_TRUE(h.consructnet({{3, 2, 2, 0}}));
  // The new network expects 3 rows where the registered clouds have 2. One capture spans all three
  // calls, and each of them must return without running the layers.
  testing::internal::CaptureStderr();
  EXPECT_EQ(h.eval_regcloud("other").size(), 0);
  h.train_withLock("other", toy_selection(640), 0.5f, 0.5f, 1, 2, stop);
  EXPECT_EQ(h.fill_edges("other", toy_selection(640), 0.5f, 0.5f, 1, 2).size(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("does not fit"), std::string::npos) << err;

  h.clearsets();
  EXPECT_TRUE(h.testsets.empty());
}

TEST_F(NetworkTrain, ProgressIsReportedLayerByLayer) {
  // The recorder is declared before the handler that keeps a pointer to it, so it is destroyed
  // after the handler.
  struct Recorder : ProgressCollecter {
    std::vector<float> seen;
    void onProgress(float f) override { seen.push_back(f); }
  } recorder;
  Networkhandler g(&recorder);
  g.set_seed(2);
  ASSERT_TRUE(g.consructnet({{2, 4, 1, 0}, {4, 3, 1, 0}, {3, 2, 2, 0}, {2, 2, 2, 0}}));
  register_toy(g, dir, "c", 64, 1);
  // Whatever was reported while the cloud was registered is dropped, so that only the evaluation
  // is counted.
  recorder.seen.clear();
  recorder.levels.clear();
  g.eval_regcloud("c");
  // One report per layer, each giving the share of layers done: 1/4 after the first and 4/4 after
  // the last.
  ASSERT_EQ(recorder.seen.size(), 4u);
  EXPECT_FLOAT_EQ(recorder.seen[0], 0.25f);
  EXPECT_FLOAT_EQ(recorder.seen[3], 1.f);
}
