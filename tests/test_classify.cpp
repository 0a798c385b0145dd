// The classify/ library's API: in-memory clouds and files give the classes of the handler's own
// evaluation, scores and slices, normals estimated when missing, progress, its two errors, and
// result files that replace an earlier set together or not at all.
#include "classify/classify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Network/networkhandler.h"
#include "Stuff/AtomicFile.h"
#include "geometry/FullGeometry.h"
#include "geometry/PLY.h"
#include "tests/classify_fixtures.h"
#include "tests/sampled_shapes.h"
#include "tests/file_size_limit.h"
#include "tests/scratch_dir.h"
#include "dead_process.h"
#include "tests/file_bytes.h"

namespace classify = orla::classify;
using classify_fixtures::VecArray;

namespace {

const ScratchDir scratch("orla_classify_api_");

std::vector<int> read_classes(const std::string& path) {
  std::ifstream in(path);
  std::vector<int> v;
  for (int c; in >> c;) v.push_back(c);
  return v;
}

std::vector<float> flat(const VecArray& v) {
  std::vector<float> out;
  for (const auto& p : v) out.insert(out.end(), {p.x(), p.y(), p.z()});
  return out;
}

using file_bytes::slurp;
using file_bytes::spit;

// The names of the temporaries (orla::is_temporary_name) in `folder`.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (orla::is_temporary_name(entry.path().filename().string()))
      found.push_back(entry.path().filename().string());
  return found;
}

// Records what a run reports.
struct Recorder : classify::Observer {
  void stage(const std::string& name) override { stages.push_back(name); }
  void progress(float f) override {
    ok = ok && f >= 0.f && f <= 1.f;
    ++updates;
  }
  void stage_done() override { ++done; }
  void message(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> stages, messages;
  int updates = 0, done = 0;
  bool ok = true;
};

class ClassifyApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    classify_fixtures::shape(1200, 3, points(), normals());
    classify_fixtures::make_network(scratch.path("net.net"), 4, 11);
    orla::geometry::FullGeometry<float, 3> g;
    g.set_points(points(), normals());
    ASSERT_TRUE(orla::geometry::PLY::save(scratch.path("cloud.ply"), g, false, false, true));
  }
  static VecArray& points() {
    static VecArray p;
    return p;
  }
  static VecArray& normals() {
    static VecArray n;
    return n;
  }
  static classify::NetworkOptions network() {
    classify::NetworkOptions o;
    o.network = scratch.path("net.net");
    return o;
  }
  // The classes of the handler's own evaluation of the cloud file.
  static std::vector<int> handler_classes() {
    orla::Network::Networkhandler h;
    EXPECT_TRUE(h.load_net(scratch.path("net")));
    float confidence = 0, uf = 0, ms = 0, s = 0;
    int ui = 0;
    testing::internal::CaptureStdout();
    h.evalply(scratch.path("cloud.ply"), scratch.path("handler"), 2, confidence, uf, ui, ms, s, 1,
              false);
    testing::internal::GetCapturedStdout();
    return read_classes(scratch.path("handler.txt"));
  }
  classify::CloudView view() const { return {pts_.data(), nrm_.data(), points().size()}; }
  std::vector<float> pts_ = flat(points()), nrm_ = flat(normals());
};

}  // namespace

TEST_F(ClassifyApi, MemoryAndFileGiveTheHandlersClasses) {
  testing::internal::CaptureStdout();
  const classify::Result memory = classify::classify_cloud(view(), network(), {});
  const classify::Result file =
      classify::classify_file(scratch.path("cloud.ply"), scratch.path("out"), network(), {}, {});
  testing::internal::GetCapturedStdout();
  const std::vector<int> expected = handler_classes();
  ASSERT_EQ(expected.size(), points().size());
  EXPECT_EQ(std::vector<int>(memory.classes.begin(), memory.classes.end()), expected);
  EXPECT_EQ(std::vector<int>(file.classes.begin(), file.classes.end()), expected);
  EXPECT_EQ(read_classes(scratch.path("out.txt")), expected);
  EXPECT_EQ(memory.points, 1200);
  EXPECT_EQ(memory.class_count, 2);
  ASSERT_EQ(memory.class_counts.size(), 2u);
  EXPECT_EQ(memory.class_counts[0] + memory.class_counts[1], 1200);
  EXPECT_GT(memory.class_counts[1], 0);
  EXPECT_FALSE(memory.normals_estimated);
  EXPECT_TRUE(memory.scores.empty());
  EXPECT_TRUE(memory.written.empty());
  EXPECT_EQ(file.written,
            (std::vector<std::string>{scratch.path("out.txt"), scratch.path("out.ply")}));
}

TEST_F(ClassifyApi, ScoresAndSlicesOfOneClassifier) {
  const classify::Classifier classifier(network());
  EXPECT_EQ(classifier.class_count(), 2);
  EXPECT_EQ(classifier.parameters(), orla::Network::DescriptorParameters(4, 0.1f));
  classify::Options one;
  one.keep_scores = true;
  classify::Options three = one;
  three.slices = 3;
  testing::internal::CaptureStdout();
  const classify::Result a = classifier.classify(view(), one);
  const classify::Result b = classifier.classify(view(), three);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.slices, 1);
  EXPECT_EQ(b.slices, 3);
  EXPECT_EQ(a.classes, b.classes);
  ASSERT_EQ(a.scores.size(), 2 * points().size());
  for (std::size_t p = 0; p < points().size(); ++p) {
    const Eigen::Vector2f s(a.scores[2 * p], a.scores[2 * p + 1]);
    EXPECT_EQ(a.classes[p], classify::column_class(s)) << p;
    EXPECT_NEAR(s.sum(), 1.f, 1e-5f) << p;  // softmax output
  }
}

// A network that carries an edge threshold calls a point an edge when its edge score reaches
// it; an option replaces the network's threshold, 0 going back to the larger score; the scores
// themselves never change. Thresholds outside (0, 1) are refused.
TEST_F(ClassifyApi, EdgeThresholdDecidesTheClassesFromTheSameScores) {
  {
    orla::Network::Networkhandler h;
    ASSERT_TRUE(h.load_net(scratch.path("net")));
    h.edge_threshold = 0.8f;
    ASSERT_TRUE(h.write_net_binary(scratch.path("threshold.net")));
  }
  classify::NetworkOptions thresholded;
  thresholded.network = scratch.path("threshold.net");
  const classify::Classifier plain(network()), strict(thresholded);
  EXPECT_EQ(plain.edge_threshold(), 0.f);
  EXPECT_EQ(strict.edge_threshold(), 0.8f);
  classify::Options o;
  o.keep_scores = true;
  classify::Options largest = o, loose = o;
  largest.edge_threshold = 0.f;
  loose.edge_threshold = 0.3f;
  testing::internal::CaptureStdout();
  const classify::Result a = plain.classify(view(), o), b = strict.classify(view(), o),
                         c = strict.classify(view(), largest), d = strict.classify(view(), loose);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.edge_threshold, 0.f);
  EXPECT_EQ(b.edge_threshold, 0.8f);
  EXPECT_EQ(d.edge_threshold, 0.3f);
  EXPECT_EQ(a.scores, b.scores);
  EXPECT_EQ(a.classes, c.classes);
  int edges[2] = {0, 0};
  for (std::size_t p = 0; p < points().size(); ++p) {
    const float edge = b.scores[2 * p + 1];
    EXPECT_EQ(b.classes[p], edge >= 0.8f ? 1 : 0) << p;
    EXPECT_EQ(d.classes[p], edge >= 0.3f ? 1 : 0) << p;
    edges[0] += a.classes[p];
    edges[1] += b.classes[p];
  }
  EXPECT_LT(edges[1], edges[0]);
  EXPECT_EQ(b.class_counts[1], edges[1]);
  for (float bad : {1.f, -0.5f, 2.f}) {
    classify::Options wrong;
    wrong.edge_threshold = bad;
    EXPECT_THROW(strict.classify(view(), wrong), classify::OptionError) << bad;
  }
}

TEST_F(ClassifyApi, MissingNormalsAreEstimatedAndKeptInTheCloud) {
  const classify::Classifier classifier(network());
  orla::Geometry cloud = classify::to_geometry({pts_.data(), nullptr, points().size()});
  EXPECT_FALSE(cloud.has_normals());
  Recorder recorder;
  classify::Options options;  // the coarse sphere's estimated normals put it at the noise limit
  options.denoise = classify::DenoiseMode::off;
  testing::internal::CaptureStdout();
  const classify::Result r = classifier.classify(cloud, options, &recorder);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.normals_estimated);
  ASSERT_EQ(cloud.normals_data().size(), points().size());
  // estimated normals close to the true ones, outward on the sphere; the flat square (every
  // third point) is open and flat, so it has no outward side and either sign is right
  int agree = 0;
  for (int i = 0; i < cloud.size(); ++i) {
    const float dot = cloud.normal(i).dot(normals()[std::size_t(i)]);
    agree += (i % 3 == 0 ? std::abs(dot) : dot) > 0.9f ? 1 : 0;
  }
  EXPECT_GT(agree, 1100);
  EXPECT_EQ(recorder.stages, (std::vector<std::string>{"estimating normals", "classifying"}));
  EXPECT_EQ(recorder.done, 2);
  EXPECT_GT(recorder.updates, 0);
  EXPECT_TRUE(recorder.ok);
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_NE(recorder.messages.back().find("normals estimated"), std::string::npos);
}

// Normals that are zero or NaN (writers put such where they had none) are estimated for those
// points in automatic mode, on the side the file's normals take around them; the others stay as
// given. A file whose normals are all zero is a file without normals.
TEST_F(ClassifyApi, ZeroAndNaNNormalsAreEstimatedWhereTheyAre) {
  const classify::Classifier classifier(network());
  classify::Options options;
  options.denoise = classify::DenoiseMode::off;
  for (const float side : {1.f, -1.f}) {  // outward normals, and the inward convention
    VecArray given = normals();
    std::vector<int> missing;
    for (std::size_t i = 0; i < given.size(); ++i) {
      given[i] *= side;
      if (i % 10 == 3) {
        given[i] = i % 20 == 3 ? Eigen::Vector3f::Zero()
                               : Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN());
        missing.push_back(int(i));
      }
    }
    orla::Geometry cloud;
    for (std::size_t i = 0; i < given.size(); ++i) cloud.push_back(points()[i], given[i]);
    Recorder recorder;
    testing::internal::CaptureStdout();
    const classify::Result r = classifier.classify(cloud, options, &recorder);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.normals_estimated);
    EXPECT_FALSE(r.normals_reoriented);
    EXPECT_EQ(r.normals_filled, long(missing.size()));
    ASSERT_FALSE(recorder.messages.empty());
    EXPECT_NE(recorder.messages.front().find("120 normals are zero or not finite (first: point 3)"),
              std::string::npos)
        << recorder.messages.front();
    int agree = 0;
    for (int i : missing)
      agree += cloud.normal(i).dot(side * normals()[std::size_t(i)]) > 0.9f ? 1 : 0;
    EXPECT_GT(agree, 110) << side;
    for (std::size_t i = 0; i < given.size(); ++i)
      if (i % 10 != 3) {
        EXPECT_EQ(cloud.normal(int(i)), given[i]) << i;
      }
    if (side > 0) {  // classes as with the true normals, but for a few
      testing::internal::CaptureStdout();
      const classify::Result truth = classifier.classify(view(), options);
      testing::internal::GetCapturedStdout();
      int same = 0;
      for (std::size_t i = 0; i < truth.classes.size(); ++i)
        same += truth.classes[i] == r.classes[i] ? 1 : 0;
      EXPECT_GT(same, 1150);
    }
  }
  const std::vector<float> zeros(nrm_.size(), 0.f);
  testing::internal::CaptureStdout();
  const classify::Result all =
      classifier.classify({pts_.data(), zeros.data(), points().size()}, options);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(all.normals_estimated);
  EXPECT_EQ(all.normals_filled, 0);
}

// Normals that do not describe the surface (one placeholder normal for every point) are
// replaced by estimated ones in automatic mode, and said so; --normals keep keeps them.
TEST_F(ClassifyApi, NormalsOffTheSurfaceAreEstimated) {
  const classify::Classifier classifier(network());
  classify::Options options;
  options.denoise = classify::DenoiseMode::off;
  std::vector<float> placeholder(nrm_.size(), 0.f);
  for (std::size_t i = 2; i < placeholder.size(); i += 3) placeholder[i] = 1.f;
  Recorder recorder;
  testing::internal::CaptureStdout();
  const classify::Result r =
      classifier.classify({pts_.data(), placeholder.data(), points().size()}, options, &recorder);
  const classify::Result none =
      classifier.classify({pts_.data(), nullptr, points().size()}, options);
  options.normals = classify::NormalsMode::keep;
  const classify::Result kept =
      classifier.classify({pts_.data(), placeholder.data(), points().size()}, options);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.normals_estimated);
  EXPECT_EQ(r.classes, none.classes);
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_NE(recorder.messages.front().find("do not describe the surface"), std::string::npos)
      << recorder.messages.front();
  EXPECT_FALSE(kept.normals_estimated);
  EXPECT_NE(kept.classes, none.classes);
}

// Normals that point into the solid all over its hull (an inverted mesh's) are turned over in
// automatic mode and said so; --normals keep keeps them.
TEST_F(ClassifyApi, InvertedNormalsAreTurnedOutward) {
  const classify::Classifier classifier(network());
  const sampled_shapes::Sampled ball =
      sampled_shapes::sphere(1500, 1.f, Eigen::Vector3f(0.5f, 0.f, 0.f), 4);
  std::vector<float> pts, outward, inward;
  for (std::size_t i = 0; i < ball.points.size(); ++i)
    for (int d = 0; d < 3; ++d) {
      pts.push_back(ball.points[i][d]);
      outward.push_back(ball.normals[i][d]);
      inward.push_back(-ball.normals[i][d]);
    }
  classify::Options options;
  options.denoise = classify::DenoiseMode::off;
  Recorder recorder;
  testing::internal::CaptureStdout();
  const classify::Result truth = classifier.classify({pts.data(), outward.data(), 1500}, options);
  const classify::Result r =
      classifier.classify({pts.data(), inward.data(), 1500}, options, &recorder);
  options.normals = classify::NormalsMode::keep;
  const classify::Result kept = classifier.classify({pts.data(), inward.data(), 1500}, options);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(truth.normals_reoriented);
  EXPECT_TRUE(r.normals_reoriented);
  EXPECT_EQ(r.classes, truth.classes);
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_NE(recorder.messages.front().find("point into the solid at 26 of the 26 directions"),
            std::string::npos)
      << recorder.messages.front();
  EXPECT_NE(kept.classes, truth.classes);
}

// A noisy cloud is denoised for its descriptors and keeps its own positions; --denoise off leaves
// it as it is and on denoises a clean one too.
TEST_F(ClassifyApi, NoisyCloudIsDenoisedForItsDescriptorsOnly) {
  const classify::Classifier classifier(network());
  std::vector<float> noisy = pts_;
  std::mt19937 gen(21);
  std::normal_distribution<float> g(0.f, 0.03f);  // about half of the spacing
  for (std::size_t i = 0; i < noisy.size(); i += 3) {
    const float e = g(gen);
    for (std::size_t c = 0; c < 3; ++c) noisy[i + c] += e * nrm_[i + c];
  }
  struct Case {
    const char* name;
    const std::vector<float>* points;
    classify::DenoiseMode mode;
    bool denoised;
    bool with_normals = true;
  };
  using classify::DenoiseMode;
  const Case cases[] = {
      {"noisy, auto", &noisy, DenoiseMode::automatic, true},
      {"noisy, off", &noisy, DenoiseMode::off, false},
      {"clean, auto", &pts_, DenoiseMode::automatic, false},
      {"clean, on", &pts_, DenoiseMode::on, true},
      {"noisy without normals, auto", &noisy, DenoiseMode::automatic, true, false}};
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orla::Geometry cloud = classify::to_geometry(
        {c.points->data(), c.with_normals ? nrm_.data() : nullptr, points().size()});
    const orla::Geometry given = cloud;
    classify::Options options;
    options.denoise = c.mode;
    Recorder recorder;
    const classify::Result r = classifier.classify(cloud, options, &recorder);
    EXPECT_EQ(r.denoised, c.denoised);
    EXPECT_EQ(r.classes.size(), points().size());
    const bool staged = std::find(recorder.stages.begin(), recorder.stages.end(), "denoising") !=
                        recorder.stages.end();
    EXPECT_EQ(staged, c.denoised);
    if (c.mode != DenoiseMode::off) {
      EXPECT_GT(r.noise, 0.f);
    }
    if (c.denoised) {
      ASSERT_FALSE(recorder.messages.empty());
      const auto denoised = std::find_if(
          recorder.messages.begin(), recorder.messages.end(),
          [](const std::string& m) { return m.find("denoised along the normals") != m.npos; });
      ASSERT_NE(denoised, recorder.messages.end()) << recorder.messages.front();
      const std::string& said = *denoised;
      // normals estimated from the noisy points: the user is told what that costs
      EXPECT_EQ(said.find("normals estimated from noisy points are blurred next to creases") !=
                    std::string::npos,
                !c.with_normals)
          << said;
    }
    // the cloud the caller gave, point for point (without normals it gets the estimated ones)
    for (int i = 0; i < cloud.size(); ++i) {
      ASSERT_EQ(cloud.point(i), given.point(i)) << i;
      if (c.with_normals) {
        ASSERT_EQ(cloud.normal(i), given.normal(i)) << i;
      }
    }
  }
  testing::internal::GetCapturedStdout();
}

// A sheet thinner than the neighbourhoods is classified, and the user told that its edges are
// found less well; a solid part is not said to be one.
TEST_F(ClassifyApi, ThinWallsAreSaid) {
  const classify::Classifier classifier(network());
  const sampled_shapes::Sampled sheet =
      sampled_shapes::box(8000, Eigen::Vector3f(1.f, 1.f, 0.01f), Eigen::Vector3f::Zero(), 22);
  classify::Options options;
  options.denoise = classify::DenoiseMode::off;
  testing::internal::CaptureStdout();
  for (const bool thin : {true, false}) {
    SCOPED_TRACE(thin ? "sheet" : "solid");
    const std::vector<float> points = thin ? flat(sheet.points) : pts_;
    const std::vector<float> normals = thin ? flat(sheet.normals) : nrm_;
    Recorder recorder;
    const classify::Result r =
        classifier.classify({points.data(), normals.data(), points.size() / 3}, options, &recorder);
    EXPECT_EQ(r.classes.size(), points.size() / 3);
    const bool said =
        std::any_of(recorder.messages.begin(), recorder.messages.end(), [](const std::string& m) {
          return m.find("other face of a thin wall among their 16 nearest neighbours") != m.npos;
        });
    EXPECT_EQ(said, thin);
    if (thin) {
      EXPECT_GT(r.thin_walls, 0.8);
    } else {
      EXPECT_LT(r.thin_walls, 0.1);
    }
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(ClassifyApi, ErrorsNameTheProblem) {
  const classify::Classifier classifier(network());
  std::vector<float> bad = pts_, first = pts_, last = pts_;
  bad[3 * 5 + 1] = std::numeric_limits<float>::quiet_NaN();
  first[0] = std::numeric_limits<float>::infinity();
  last[3 * 1199 + 2] = -std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> points;
    bool with_normals;
    classify::NormalsMode mode;
    std::string named;
  };
  const Case cases[] = {
      {bad, true, classify::NormalsMode::automatic, "point 5 has a non-finite coordinate"},
      {first, false, classify::NormalsMode::automatic, "point 0 has a non-finite coordinate"},
      {last, true, classify::NormalsMode::keep, "point 1199 has a non-finite coordinate"},
      {pts_, false, classify::NormalsMode::keep, "no normals"},
      {{}, false, classify::NormalsMode::automatic, "no points"},
  };
  for (const Case& c : cases) {
    classify::Options o;
    o.normals = c.mode;
    const classify::CloudView v{c.points.data(), c.with_normals ? nrm_.data() : nullptr,
                                c.points.size() / 3};
    try {
      classifier.classify(v, o);
      ADD_FAILURE() << c.named << ": no error";
    } catch (const classify::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  // --normals keep refuses a zero normal, naming it by its index in the input: past a dropped
  // point and a repeated one
  std::vector<float> zero = nrm_, dropped = pts_;
  zero[3 * 7] = zero[3 * 7 + 1] = zero[3 * 7 + 2] = 0.f;
  dropped[3 * 2] = std::numeric_limits<float>::quiet_NaN();
  for (int d = 0; d < 3; ++d) dropped[std::size_t(3 * 4 + d)] = pts_[std::size_t(3 * 1 + d)];
  classify::Options keep;
  keep.normals = classify::NormalsMode::keep;
  keep.non_finite = classify::NonFiniteMode::drop;
  try {
    classifier.classify({dropped.data(), zero.data(), points().size()}, keep);
    ADD_FAILURE() << "a zero normal kept";
  } catch (const classify::Error& e) {
    EXPECT_NE(std::string(e.what()).find("normal of point 7 is zero"), std::string::npos)
        << e.what();
  }

  classify::NetworkOptions missing;
  missing.network = scratch.path("no_such.net");
  EXPECT_THROW(classify::Classifier{missing}, classify::Error);
  classify::NetworkOptions override = network();
  override.parameters.nb_scales = 4;
  EXPECT_THROW(classify::Classifier{override}, classify::OptionError);
}

// Networks loaded on many threads at once, some of them broken: each failure names its own
// reason, and the process's standard error is the stream it was (the reason is kept per thread,
// not by redirecting the stream that every thread writes to).
TEST_F(ClassifyApi, NetworksLoadOnManyThreadsAtOnce) {
  std::ofstream(scratch.path("cut.net"), std::ios::binary)
      << std::string("\xF3\x15\x12\x3B\x01\x00", 6);
  classify::NetworkOptions broken;
  broken.network = scratch.path("cut.net");
  std::string alone;
  try {
    classify::Classifier c(broken);
  } catch (const classify::Error& e) {
    alone = e.what();
  }
  ASSERT_NE(alone.find("cut.net could not be loaded: "), std::string::npos) << alone;

  std::streambuf* const err = std::cerr.rdbuf();
  std::vector<std::string> reasons(8);
  std::vector<int> loaded(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 10; ++k) {
        try {
          const classify::Classifier c(k % 2 ? broken : network());
          loaded[std::size_t(t)] += c.class_count() == 2;
        } catch (const classify::Error& e) {
          if (reasons[std::size_t(t)].empty() || reasons[std::size_t(t)] != e.what())
            reasons[std::size_t(t)] += e.what();
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::cerr.rdbuf(), err);
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(loaded[std::size_t(t)], 5) << t;
    EXPECT_EQ(reasons[std::size_t(t)], alone) << t;
  }
}

// With NonFiniteMode::drop a point with a NaN or infinite coordinate is left out: the cloud
// with such points inserted gives the other points the classes and scores of the cloud without
// them, the inserted ones keep their rows with class 0 and zero scores and are put back into the
// cloud as they were, and the run says how many it dropped. Its normal (even a zero or NaN one)
// is not looked at.
TEST_F(ClassifyApi, DroppedPointsKeepTheirRowsAndChangeNoOtherClass) {
  const classify::Classifier classifier(network());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<int> at;  // input indices of the inserted points, ascending
    std::vector<Eigen::Vector3f> inserted;
    bool with_normals;
    std::string said;
  };
  const Case cases[] = {
      {{17, 400}, {{nan, 0, 0}, {0.5f, nan, nan}}, true, "dropped 2 points"},
      {{0, 1201}, {{inf, 0, 0}, {1, 1, -inf}}, true, "(first: point 0)"},
      {{17, 400}, {{nan, nan, nan}, {-inf, 0, inf}}, false, "(first: point 17)"},
      {{600}, {{0, 0, nan}}, false, "dropped 1 point with non-finite coordinates"},
  };
  classify::Options options;
  options.keep_scores = true;
  classify::Options drop = options;
  drop.non_finite = classify::NonFiniteMode::drop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    testing::internal::CaptureStdout();
    const classify::Result plain = classifier.classify(
        classify::CloudView{pts_.data(), c.with_normals ? nrm_.data() : nullptr, points().size()},
        options);
    testing::internal::GetCapturedStdout();

    std::vector<float> pts, nrm;  // the cloud with the points inserted
    std::size_t next = 0;
    for (std::size_t i = 0; i < points().size() + c.at.size(); ++i) {
      const std::size_t from = i - next;
      if (next < c.at.size() && std::size_t(c.at[next]) == i) {
        const Eigen::Vector3f& p = c.inserted[next++];
        pts.insert(pts.end(), {p.x(), p.y(), p.z()});
        nrm.insert(nrm.end(), {0.f, nan, 0.f});
        continue;
      }
      pts.insert(pts.end(), pts_.begin() + long(3 * from), pts_.begin() + long(3 * from + 3));
      nrm.insert(nrm.end(), nrm_.begin() + long(3 * from), nrm_.begin() + long(3 * from + 3));
    }
    orla::Geometry cloud =
        classify::to_geometry({pts.data(), c.with_normals ? nrm.data() : nullptr, pts.size() / 3});
    const orla::Geometry input = cloud;

    EXPECT_THROW(classifier.classify(cloud, options), classify::Error);  // refused by default
    cloud = input;
    Recorder recorder;
    testing::internal::CaptureStdout();
    const classify::Result r = classifier.classify(cloud, drop, &recorder);
    testing::internal::GetCapturedStdout();

    const std::size_t n = pts.size() / 3;
    EXPECT_EQ(r.dropped, c.at);
    EXPECT_EQ(r.points, (long long)n);
    ASSERT_EQ(r.classes.size(), n);
    ASSERT_EQ(r.scores.size(), 2 * n);
    ASSERT_EQ(cloud.size(), int(n));
    next = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (next < c.at.size() && std::size_t(c.at[next]) == i) {
        ++next;
        EXPECT_EQ(r.classes[i], 0) << i;
        EXPECT_EQ(r.scores[2 * i], 0.f) << i;
        EXPECT_EQ(r.scores[2 * i + 1], 0.f) << i;
        const Eigen::Vector3f p = cloud.point(int(i)), q = input.point(int(i));
        for (int d = 0; d < 3; ++d)  // NaN stays NaN, an infinity the same infinity
          EXPECT_TRUE(std::isnan(p[d]) ? std::isnan(q[d]) : p[d] == q[d]) << i;
        if (c.with_normals)
          EXPECT_TRUE(std::isnan(cloud.normal(int(i)).y())) << i;  // its own normal
        else
          EXPECT_EQ(cloud.normal(int(i)), Eigen::Vector3f::Zero()) << i;  // none estimated
        continue;
      }
      const std::size_t from = i - next;
      ASSERT_EQ(r.classes[i], plain.classes[from]) << i;
      ASSERT_EQ(r.scores[2 * i], plain.scores[2 * from]) << i;
      ASSERT_EQ(cloud.point(int(i)), input.point(int(i))) << i;
    }
    ASSERT_EQ(r.class_counts.size(), 2u);
    EXPECT_EQ(r.class_counts[0], plain.class_counts[0] + (long long)c.at.size());
    EXPECT_EQ(r.class_counts[1], plain.class_counts[1]);
    const auto said = std::find_if(
        recorder.messages.begin(), recorder.messages.end(),
        [](const std::string& m) { return m.find("non-finite") != std::string::npos; });
    ASSERT_NE(said, recorder.messages.end());
    EXPECT_EQ(said->rfind("cloud: dropped ", 0), 0u) << *said;
    EXPECT_NE(said->find(c.said), std::string::npos) << *said;
  }

  // a cloud of nothing but such points has nothing to classify
  const std::vector<float> none = {nan, 0, 0, 0, inf, 0};
  EXPECT_THROW(classifier.classify(classify::CloudView{none.data(), nullptr, 2}, drop),
               classify::Error);
}

// Points that repeat an earlier position (most of the cloud at the origin, as an organised scan
// writes its invalid returns, and a part of it given twice) are classified once: the cloud's
// own points keep the classes of the cloud alone, each repeat gets its first point's classes and
// scores, and the caller's points come back as given, also from a cloud with a kd-tree.
TEST_F(ClassifyApi, RepeatedPointsAreClassifiedOnce) {
  const classify::Classifier classifier(network());
  testing::internal::CaptureStdout();
  classify::Options options;
  options.keep_scores = true;
  const classify::Result plain = classifier.classify(view(), options);
  const std::size_t n = points().size();
  std::vector<float> pts = pts_, nrm = nrm_;
  std::vector<std::size_t> first;            // of every added point: the point it repeats
  for (std::size_t i = 0; i < 2 * n; ++i) {  // zeros, with a copy of every tenth point between
    const bool copy = i % 10 == 0;
    const std::size_t from = copy ? (i * 7) % n : n + 1;  // n + 1: the first zero
    for (int a = 0; a < 3; ++a) {
      pts.push_back(copy ? pts_[3 * from + a] : 0.f);
      nrm.push_back(copy ? nrm_[3 * from + a] : (a == 2 ? 1.f : 0.f));
    }
    first.push_back(from);
  }
  orla::Geometry cloud = classify::to_geometry({pts.data(), nrm.data(), 3 * n});
  const orla::Geometry given = cloud;
  cloud.build_kdtree();  // a caller's cloud with its tree (its storage in tree order)
  const classify::Result r = classifier.classify(cloud, options);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.classes.size(), 3 * n);
  EXPECT_EQ(r.repeated, long(2 * n - 1));  // every added point but the first zero
  EXPECT_EQ(std::vector<std::int32_t>(r.classes.begin(), r.classes.begin() + long(n)),
            plain.classes);
  const std::size_t w = std::size_t(r.class_count);
  for (std::size_t k = 0; k < 2 * n; ++k) {
    const std::size_t i = n + k, f = first[k];
    ASSERT_EQ(r.classes[i], r.classes[f]) << i;
    for (std::size_t c = 0; c < w; ++c) ASSERT_EQ(r.scores[i * w + c], r.scores[f * w + c]) << i;
  }
  EXPECT_EQ(cloud.points_data(), given.points_data());
  EXPECT_EQ(cloud.normals_data(), given.normals_data());

  // normals the preparation re-orients: a repeat carries its point's re-oriented normal
  for (std::size_t i = 0; i < n; i += 2)
    for (int a = 0; a < 3; ++a) nrm[3 * i + a] = -nrm[3 * i + a];
  orla::Geometry flipped = classify::to_geometry({pts.data(), nrm.data(), 3 * n});
  testing::internal::CaptureStdout();
  const classify::Result f = classifier.classify(flipped, {});
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(f.normals_reoriented);
  for (std::size_t k = 0; k < 2 * n; ++k)
    ASSERT_EQ(flipped.normal(int(n + k)), flipped.normal(int(first[k]))) << k;
}

// A cloud off its surface (so that the fits project its points) and scaled by a power of two
// (every coordinate exact) gets the classes of the unscaled cloud, from micrometres to far beyond
// the range where sums of squared distances fit in a float, with its normals and without.
TEST_F(ClassifyApi, ScaledCloudGetsTheSameClasses) {
  const classify::Classifier classifier(network());
  std::vector<float> noisy = pts_;  // off the surface, so that the fits project the points
  for (std::size_t i = 0; i < noisy.size(); ++i)
    noisy[i] += 0.02f * nrm_[i] * float(int((i * 2654435761u) % 7) - 3) / 3.f;
  testing::internal::CaptureStdout();
  classify::Options estimate;
  estimate.denoise = classify::DenoiseMode::off;
  for (const bool with_normals : {true, false}) {
    SCOPED_TRACE(with_normals ? "normals given" : "normals estimated");
    const float* normals = with_normals ? nrm_.data() : nullptr;
    const classify::Options& options = with_normals ? classify::Options{} : estimate;
    const classify::Result plain =
        classifier.classify({noisy.data(), normals, points().size()}, options);
    for (const int exponent : {-10, 10, 20, -30, -60, 60}) {
      SCOPED_TRACE(exponent);
      std::vector<float> scaled = noisy;
      for (float& v : scaled) v = std::ldexp(v, exponent);
      orla::Geometry cloud = classify::to_geometry({scaled.data(), normals, points().size()});
      const orla::Geometry given = cloud;
      const classify::Result r = classifier.classify(cloud, options);
      EXPECT_EQ(r.classes, plain.classes);
      EXPECT_EQ(cloud.points_data(), given.points_data());  // the caller's points, bit for bit
    }
  }
  testing::internal::GetCapturedStdout();
}

// A run whose files cannot all be written changes none of the earlier set: once when a rename
// fails after others were done (the target .png is a folder), once when a write fails part way
// (a file-size limit stops the .ply). The error names the file and the system's cause, and no
// temporary stays in the folder.
TEST_F(ClassifyApi, FailedRunKeepsTheEarlierResultSet) {
  const std::filesystem::path folder = scratch.dir() / "kept";
  std::filesystem::create_directories(folder);
  const std::string base = (folder / "out").string();
  const classify::Classifier classifier(network());
  classify::OutputOptions all;
  all.scores = true;
  all.png = true;

  testing::internal::CaptureStdout();
  const classify::Result first = classifier.classify_file(scratch.path("cloud.ply"), base, {}, all);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(first.written.size(), 4u);
  std::map<std::string, std::string> earlier;
  for (const char* ext : {".txt", ".ply", ".cbn"}) {
    // content that no run writes, so a replaced file shows
    spit(base + ext, std::string("earlier ") + ext + "\n");
    earlier[ext] = slurp(base + ext);
  }
  ASSERT_TRUE(std::filesystem::remove(base + ".png"));
  std::filesystem::create_directory(base + ".png");

  const auto expect_failure = [&](const std::string& file, const std::string& cause) {
    try {
      testing::internal::CaptureStdout();
      classifier.classify_file(scratch.path("cloud.ply"), base, {}, all);
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << file << ": no error";
    } catch (const classify::Error& e) {
      testing::internal::GetCapturedStdout();
      const std::string what = e.what();
      EXPECT_NE(what.find(base + file), std::string::npos) << what;
      EXPECT_NE(what.find(cause), std::string::npos) << what;
    }
    for (const auto& [ext, bytes] : earlier) EXPECT_EQ(slurp(base + ext), bytes) << ext;
    EXPECT_TRUE(std::filesystem::is_directory(base + ".png"));
    EXPECT_EQ(temporaries_in(folder), std::vector<std::string>{});
  };
  // .txt, .ply and .cbn are renamed before .png fails: they get their earlier content back
  expect_failure(".png", "Is a directory");

  std::filesystem::remove(base + ".png");
  spit(base + ".png", "earlier .png\n");
  earlier[".png"] = slurp(base + ".png");
  {
    // the class list (2400 bytes) fits, the cloud (tens of kB) does not
    const FileSizeLimit limit(8000);
    try {
      testing::internal::CaptureStdout();
      classifier.classify_file(scratch.path("cloud.ply"), base, {}, all);
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "no error under the file-size limit";
    } catch (const classify::Error& e) {
      testing::internal::GetCapturedStdout();
      const std::string what = e.what();
      EXPECT_NE(what.find(base + ".ply"), std::string::npos) << what;
      EXPECT_NE(what.find("File too large"), std::string::npos) << what;
    }
  }
  for (const auto& [ext, bytes] : earlier) EXPECT_EQ(slurp(base + ext), bytes) << ext;
  EXPECT_EQ(temporaries_in(folder), std::vector<std::string>{});

  // and a run that can write them all replaces the whole set
  testing::internal::CaptureStdout();
  classifier.classify_file(scratch.path("cloud.ply"), base, {}, all);
  testing::internal::GetCapturedStdout();
  for (const auto& [ext, bytes] : earlier) EXPECT_NE(slurp(base + ext), bytes) << ext;
  EXPECT_EQ(read_classes(base + ".txt"),
            std::vector<int>(first.classes.begin(), first.classes.end()));
}

// An observer that asks to stop stops the run wherever it is (between steps, or in the middle of
// the descriptors of one slice or several): the run throws Interrupted, changes no result file,
// writes no descriptor cache and leaves no temporary; the classifier then works as before.
TEST_F(ClassifyApi, ObserverStopsTheRunAndNothingIsWritten) {
  struct Stopper : classify::Observer {
    explicit Stopper(long at) : at(at) {}
    bool stop_requested() override {
      const bool caller = std::this_thread::get_id() == thread;
      callers_ok = callers_ok && caller;
      return ++asked >= at;
    }
    long at, asked = 0;
    std::thread::id thread = std::this_thread::get_id();
    bool callers_ok = true;
  };
  const std::filesystem::path folder = scratch.dir() / "stopped";
  std::filesystem::create_directories(folder);
  const std::string base = (folder / "out").string(), cache = (folder / "cloud.gls").string();
  const classify::Classifier classifier(network());
  const int threads = omp_get_max_threads();
  struct Case {
    int threads, slices;
  };
  for (const Case& c : {Case{1, 1}, Case{1, 3}, Case{4, 1}, Case{4, 3}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.slices) + " slices");
    omp_set_num_threads(c.threads);
    classify::Options options;
    options.slices = c.slices;
    Stopper never(std::numeric_limits<long>::max());
    testing::internal::CaptureStdout();
    const classify::Result whole = classifier.classify(view(), options, &never);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(never.callers_ok);
    // 1200 points in chunks of 32: the descriptors ask after every chunk the calling thread
    // computes, besides the steps (on one thread, the same asks in every run)
    if (c.threads == 1) ASSERT_GT(never.asked, 30);
    spit(base + ".txt", "earlier\n");
    options.descriptors = cache;
    std::vector<long> stops = {1, 2, 3};
    if (c.threads == 1) stops.insert(stops.end(), {never.asked / 2, never.asked});
    for (const long at : stops) {
      SCOPED_TRACE(at);
      Stopper stopper(at);
      testing::internal::CaptureStdout();
      EXPECT_THROW(classifier.classify_file(scratch.path("cloud.ply"), base, options, {}, &stopper),
                   classify::Interrupted);
      Stopper in_memory(at);
      EXPECT_THROW(classifier.classify(view(), options, &in_memory), classify::Interrupted);
      testing::internal::GetCapturedStdout();
      EXPECT_TRUE(stopper.callers_ok);
      EXPECT_EQ(slurp(base + ".txt"), "earlier\n");
      EXPECT_FALSE(std::filesystem::exists(base + ".ply"));
      EXPECT_FALSE(std::filesystem::exists(cache));
      EXPECT_EQ(temporaries_in(folder), std::vector<std::string>{});
    }
    options.descriptors.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(classifier.classify(view(), options).classes, whole.classes);
    testing::internal::GetCapturedStdout();
  }
  omp_set_num_threads(threads);
}

// A run removes the temporaries that killed runs left in its output folder; those of a live
// process (this one) stay.
TEST_F(ClassifyApi, RunRemovesTemporariesOfDeadRuns) {
  const std::filesystem::path folder = scratch.dir() / "stale";
  std::filesystem::create_directories(folder);
  const std::string base = (folder / "out").string();
  const std::string stale = ".out.ply" + std::string(orla::kTemporaryMarker) +
                            std::to_string(dead_pid()) + "-0123456789abcdef";
  const std::string live = ".out.txt" + std::string(orla::kTemporaryMarker) +
                           std::to_string(long(::getpid())) + "-fedcba9876543210";
  ASSERT_TRUE(orla::is_temporary_name(stale));
  ASSERT_TRUE(orla::is_temporary_name(live));
  spit((folder / stale).string(), "half a cloud");
  spit((folder / live).string(), "being written");

  testing::internal::CaptureStdout();
  classify::classify_file(scratch.path("cloud.ply"), base, network(), {}, {});
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(folder / stale));
  EXPECT_TRUE(std::filesystem::exists(folder / live));
  EXPECT_EQ(read_classes(base + ".txt").size(), points().size());
  std::filesystem::remove(folder / live);
  EXPECT_EQ(temporaries_in(folder), std::vector<std::string>{});
}

// Descriptors are measured against the network's scale reference: a cache written for the box
// diagonal is not reused for a spacing network of the same other parameters (nor the other way
// round), and the spacing network's descriptors come out the same whole or in slices.
TEST_F(ClassifyApi, DescriptorCacheOfAnotherScaleReferenceIsNotReused) {
  {
    orla::Network::Networkhandler h;
    ASSERT_TRUE(h.load_net(scratch.path("net")));
    h.params.reference = orla::Network::ScaleReference::spacing;
    ASSERT_TRUE(h.write_net_binary(scratch.path("spacing.net")));
  }
  classify::NetworkOptions spacing_net;
  spacing_net.network = scratch.path("spacing.net");
  const classify::Classifier box(network()), spacing(spacing_net);
  EXPECT_EQ(spacing.parameters().reference, orla::Network::ScaleReference::spacing);
  EXPECT_EQ(box.parameters().reference, orla::Network::ScaleReference::box_diagonal);
  classify::Options cached;
  cached.keep_scores = true;
  cached.descriptors = scratch.path("reference.gls");
  std::filesystem::remove(cached.descriptors);
  classify::Options plain;
  plain.keep_scores = true;
  classify::Options sliced = plain;
  sliced.slices = 3;

  testing::internal::CaptureStdout();
  const classify::Result fresh = spacing.classify(view(), plain);
  const classify::Result in_slices = spacing.classify(view(), sliced);
  const classify::Result other = box.classify(view(), plain);
  struct Step {
    const classify::Classifier* classifier;
    bool reused;
    const char* said;
  };
  const Step steps[] = {
      {&box, false, ""},
      {&spacing, false, "measured against the box-diagonal, the network wants the spacing"},
      {&spacing, true, ""},
      {&box, false, "measured against the spacing, the network wants the box-diagonal"},
  };
  std::vector<classify::Result> results;
  for (const Step& step : steps) {
    Recorder recorder;
    results.push_back(step.classifier->classify(view(), cached, &recorder));
    EXPECT_EQ(results.back().descriptors_reused, step.reused) << step.said;
    std::string said;
    for (const auto& m : recorder.messages) said += m + "\n";
    EXPECT_NE(said.find(step.said), std::string::npos) << said;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fresh.scores, in_slices.scores);
  EXPECT_NE(fresh.scores, other.scores);
  EXPECT_EQ(results[0].scores, other.scores);
  EXPECT_EQ(results[1].scores, fresh.scores);
  EXPECT_EQ(results[2].scores, fresh.scores);
  EXPECT_EQ(results[3].scores, other.scores);
}
