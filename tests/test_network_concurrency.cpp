// Training on a worker thread while the main thread evaluates registered clouds, then stopping
// the training with the shared flag. Meant to be run under ThreadSanitizer as well.
#include "Network/networkhandler.h"

#include <gtest/gtest.h>

#include "Network/descriptor_record.h"
#include "geometry/prepare.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace orla::Network;

namespace {

struct CountingCollecter : ProgressCollecter {
  int calls = 0;
  void onProgress(float) override { ++calls; }
};

// Registers a cloud of two separable classes whose descriptors come from a descriptor file.
void register_cloud(Networkhandler& h, const fs::path& dir, const std::string& name, int n) {
  std::mt19937 gen(4);
  std::normal_distribution<float> noise(0.f, 0.4f);
  Data<float> d;
  d.full_data.resize(2, n);
  for (int j = 0; j < n; ++j) {
    const float centre = j % 2 == 0 ? -1.f : 1.f;
    d.full_data(0, j) = centre + noise(gen);
    d.full_data(1, j) = centre + noise(gen);
  }
  d.nb_scales = 1;
  d.max_scale = 0.1f;
  d.features = {0, 1};
  const std::string file = (dir / (name + ".gls")).string();
  d.write_gls(file);
  Data<float>::Vector3Array points(static_cast<std::size_t>(n)),
      normals(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    points[static_cast<std::size_t>(i)] = Eigen::Vector3f(static_cast<float>(i), 0, 0);
    normals[static_cast<std::size_t>(i)] = Eigen::Vector3f(0, 0, 1);
  }
  // the file's descriptors stand for this cloud: its record says so
  orla::Geometry cloud;
  cloud.set_points(points, normals);
  ASSERT_TRUE(
      orla::Network::write_descriptor_record(file, n, orla::geometry::cloud_fingerprint(cloud)));
  h.params = Networkhandler::Parameters(1, 0.1f, {0, 1});
  h.load_cloud(points, normals, name, file);
}

}  // namespace

TEST(NetworkConcurrency, EvaluateWhileTrainingThenStop) {
  const fs::path dir =
      fs::temp_directory_path() / ("orla_net_concurrency_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  CountingCollecter collecter;
  Networkhandler h(&collecter);
  h.set_seed(5);
  ASSERT_TRUE(h.consructnet({{2, 16, 1, 0}, {16, 8, 1, 0}, {8, 2, 2, 0}}));
  register_cloud(h, dir, "train", 4096);
  register_cloud(h, dir, "watch", 512);

  Data<float>::IdxType selection;
  for (int j = 0; j < 4096; ++j) {
    selection.indices.push_back(j);
    selection.labels.push_back(j % 2);
  }

  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    // Far more epochs than the evaluations below take: only the flag ends the training.
    h.train_withLock("train", selection, 0.1f, 0.5f, 1000000, 2, stop);
    finished = true;
  });

  // Evaluate until the training has visibly changed the network, then 40 times more.
  collecter.calls = 0;
  const Eigen::MatrixXf first = h.eval_regcloud("watch");
  int evaluations = 1;
  bool changed = false;
  for (int i = 0; i < 1000000 && !changed; ++i, ++evaluations)
    changed = !h.eval_regcloud("watch").isApprox(first);
  ASSERT_TRUE(changed);
  for (int i = 0; i < 40; ++i) {
    const Eigen::MatrixXf out = h.eval_regcloud("watch");
    ASSERT_EQ(out.rows(), 2);
    ASSERT_EQ(out.cols(), 512);
    for (Eigen::Index j = 0; j < out.cols(); ++j) ASSERT_NEAR(out.col(j).sum(), 1.f, 1e-4f);
    const std::vector<Layer<float>*> net = h.getNetWithLock();
    ASSERT_EQ(net.size(), 3u);
    ++evaluations;
  }
  EXPECT_FALSE(finished.load());
  stop = true;
  worker.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(collecter.calls, evaluations * 3);

  // Once stopped, the network no longer changes.
  const Eigen::MatrixXf after = h.eval_regcloud("watch");
  EXPECT_EQ(h.eval_regcloud("watch"), after);
  fs::remove_all(dir);
}

namespace {

// Counts reports from any thread (the collecter calls it with its lock held).
struct AtomicCountingCollecter : ProgressCollecter {
  std::atomic<int> calls{0};
  void onProgress(float) override { ++calls; }
};

}  // namespace

// One thread registers clouds again and again (load_cloud reports the descriptor-file read to
// the handler's collecter, outside the datasets' lock) while another evaluates a registered
// cloud (which reports to the same collecter) and a third trains: under ThreadSanitizer no
// data race, and every evaluation gives a whole classification.
TEST(NetworkConcurrency, RegisterWhileEvaluatingAndTraining) {
  const fs::path dir =
      fs::temp_directory_path() / ("orla_net_register_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  AtomicCountingCollecter collecter;
  Networkhandler h(&collecter);
  h.set_seed(7);
  ASSERT_TRUE(h.consructnet({{2, 8, 1, 0}, {8, 2, 2, 0}}));
  register_cloud(h, dir, "train", 1024);
  register_cloud(h, dir, "watch", 256);
  register_cloud(h, dir, "other", 128);
  const std::string other_file = (dir / "other.gls").string();
  Data<float>::Vector3Array points(128, Eigen::Vector3f::Zero()),
      normals(128, Eigen::Vector3f(0, 0, 1));

  Data<float>::IdxType selection;
  for (int j = 0; j < 1024; ++j) {
    selection.indices.push_back(j);
    selection.labels.push_back(j % 2);
  }
  std::atomic<bool> stop{false};
  std::thread trainer([&] { h.train_withLock("train", selection, 0.1f, 0.5f, 1000000, 2, stop); });
  std::atomic<int> registrations{0};
  std::thread registrar([&] {
    while (!stop.load()) {
      h.load_cloud(points, normals, registrations % 2 == 0 ? "other" : "watch", other_file);
      ++registrations;
    }
  });
  // Evaluations go on until the registrar has replaced the clouds often enough; the deadline
  // only keeps a broken lock from hanging the suite (a busy machine may need many evaluations).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  int evaluations = 0;
  for (; evaluations < 300 || registrations.load() < 20; ++evaluations) {
    const Eigen::MatrixXf out = h.eval_regcloud(evaluations % 2 == 0 ? "watch" : "other");
    ASSERT_EQ(out.rows(), 2);
    ASSERT_TRUE(out.cols() == 256 || out.cols() == 128) << out.cols();
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  stop = true;
  registrar.join();
  trainer.join();
  EXPECT_GE(registrations.load(), 20);
  EXPECT_GT(collecter.calls.load(), 0);
  fs::remove_all(dir);
}
