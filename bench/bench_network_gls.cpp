// Descriptor computation speed: compute_gls on a box with a capped cylinder on top, 200 000 or
// 800 000 points, 16 scales, largest scale 0.1, features 0..5 (the runner's) or all 28, with 1,
// 4, 8 and 15 threads (BM_ComputeGls/points/threads/features: features 6 = ids 0..5, 28 = all);
// per-point time is wall time / points, parallel efficiency t(1) / (T t(T)). The parts that are
// not fits: minimum scale, Poisson sampling of every scale, the sub-clouds; the machine's ceiling
// (pure arithmetic on the same thread counts). Also the peak memory
// of a 2 000 000-point evaluation with one slice and with ten, each in a child process of its
// own. The benchmark uses only compute_gls, so the same source builds against older trees for
// a side-by-side run (bench/run_descriptor_figures.sh). Parallel figures need an idle machine.
//
//   bench_network_gls                      all benchmarks
//   bench_network_gls --write-cloud N PATH writes the N-point cloud as a binary PLY file
//   bench_network_gls --rss-child N K      (internal) evaluates N points in K slices, prints the
//                                          peak resident set size in MiB
#include "Network/Data.h"
#include "geometry/PLY.h"
#include "sampling/PoissonSampler.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

const std::vector<int> kFeatures = {0, 1, 2, 3, 4, 5};
constexpr int kScales = 16;
constexpr float kMaxScale = 0.1f;

// A 1 x 1 x 0.5 box with a capped cylinder (radius 0.2, height 0.3) on the centre of its top
// face, sampled uniformly by area with exact outward normals (the hidden footprint left out).
orla::Geometry box_with_cylinder(int n, unsigned seed) {
  const float pi = 3.14159265f;
  const float r = 0.2f, h = 0.3f;
  struct Face {
    float area;
    int kind;
  };
  const Face faces[] = {
      {1.f - pi * r * r, 0},  // top without the footprint
      {1.f, 1},               // bottom
      {0.5f, 2},
      {0.5f, 3},
      {0.5f, 4},
      {0.5f, 5},              // sides
      {2.f * pi * r * h, 6},  // cylinder wall
      {pi * r * r, 7},        // cylinder cap
  };
  float total = 0.f;
  for (const Face& f : faces) total += f.area;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  orla::Geometry cloud;
  cloud.points_data().reserve(std::size_t(n));
  cloud.normals_data().reserve(std::size_t(n));
  while (cloud.size() < n) {
    float pick = u(gen) * total;
    int kind = 7;
    for (const Face& f : faces) {
      if (pick < f.area) {
        kind = f.kind;
        break;
      }
      pick -= f.area;
    }
    const float a = u(gen), b = u(gen);
    Eigen::Vector3f p, nrm;
    switch (kind) {
      case 0:
        p = {a, b, 0.5f};
        if ((p.head<2>() - Eigen::Vector2f(0.5f, 0.5f)).norm() < r) continue;
        nrm = {0, 0, 1};
        break;
      case 1:
        p = {a, b, 0.f};
        nrm = {0, 0, -1};
        break;
      case 2:
        p = {0.f, a, 0.5f * b};
        nrm = {-1, 0, 0};
        break;
      case 3:
        p = {1.f, a, 0.5f * b};
        nrm = {1, 0, 0};
        break;
      case 4:
        p = {a, 0.f, 0.5f * b};
        nrm = {0, -1, 0};
        break;
      case 5:
        p = {a, 1.f, 0.5f * b};
        nrm = {0, 1, 0};
        break;
      case 6: {
        const float phi = 2.f * pi * a;
        nrm = {std::cos(phi), std::sin(phi), 0.f};
        p = {0.5f + r * nrm.x(), 0.5f + r * nrm.y(), 0.5f + h * b};
        break;
      }
      default: {
        const float rho = r * std::sqrt(a), phi = 2.f * pi * b;
        p = {0.5f + rho * std::cos(phi), 0.5f + rho * std::sin(phi), 0.5f + h};
        nrm = {0, 0, 1};
      }
    }
    cloud.push_back(p, nrm);
  }
  return cloud;
}

const orla::Geometry& cloud_of(int points) {
  static const orla::Geometry small = box_with_cylinder(200000, 7);
  static const orla::Geometry large = box_with_cylinder(800000, 7);
  return points == 800000 ? large : small;
}

const orla::Geometry& cloud_200k() { return cloud_of(200000); }

std::vector<int> feature_list(int count) {
  std::vector<int> ids;
  for (int i = 0; i < count && i < 28; ++i) ids.push_back(i);
  return ids;
}

void BM_ComputeGls(benchmark::State& state) {
  const int points = int(state.range(0));
  const int threads = state.range(1) == 0 ? omp_get_num_procs() : int(state.range(1));
  const std::vector<int> features = feature_list(int(state.range(2)));
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  orla::Geometry cloud = cloud_of(points);
  orla::Network::Data<float> d;
  for (auto _ : state) {
    Eigen::MatrixXf m = d.compute_gls(cloud, features, kScales, kMaxScale);
    benchmark::DoNotOptimize(m.data());
  }
  omp_set_num_threads(saved);
  state.counters["threads"] = threads;
  // (points / 1e6) per second, inverted: microseconds per point
  state.counters["us/point"] =
      benchmark::Counter(double(cloud.size()) * double(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputeGls)
    ->ArgsProduct({{200000, 800000}, {1, 4, 8, 15}, {6, 28}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The machine's own ceiling: a loop of pure arithmetic (no memory traffic, no shared data)
// split over the same thread counts. Its efficiency t(1) / (T t(T)) is what the processor and
// the other work on the machine leave to any parallel code at that moment; run beside
// BM_ComputeGls, it tells the descriptor loop's own losses from the machine's.
void BM_ArithmeticCeiling(benchmark::State& state) {
  const int threads = int(state.range(0));
  constexpr long kSteps = 400000000L;
  double sum = 0.0;
  for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1 << 16) reduction(+ : sum)
    for (long i = 0; i < kSteps; ++i) {
      const double x = double(i) * 1e-9;
      sum += std::sqrt(x * x + 1.0) / (x + 1.5);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ArithmeticCeiling)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The parts of compute_gls that are not fits.
void BM_MinScale(benchmark::State& state) {
  orla::Geometry cloud = cloud_200k();
  cloud.build_kdtree();
  orla::Network::Data<float> d;
  for (auto _ : state) benchmark::DoNotOptimize(d.getminscale(&cloud));
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_MinScale)->Unit(benchmark::kMillisecond)->UseRealTime();

// The samplings of all scales as compute_gls draws them (in parallel over the scales), and the
// sub-clouds with their kd-trees built from them scale after scale.
struct Schedule {
  orla::Geometry cloud;
  std::vector<float> scales;
};

const Schedule& schedule_200k() {
  static const Schedule schedule = [] {
    Schedule s{cloud_200k(), {}};
    s.cloud.build_kdtree();
    orla::Network::Data<float> d;
    s.scales = d.sample(d.getminscale(&s.cloud), s.cloud.aabb_diag() * kMaxScale, kScales);
    return s;
  }();
  return schedule;
}

std::vector<orla::SpatialSampling> draw_samplings(const Schedule& s) {
  std::vector<orla::SpatialSampling> samplings(s.scales.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < int(s.scales.size()); ++k)
    orla::PoissonSampler::Sample(s.cloud, samplings[std::size_t(k)],
                                 static_cast<float>(0.1 * double(s.scales[std::size_t(k)])), false);
  return samplings;
}

void BM_SamplingAllScales(benchmark::State& state) {
  const Schedule& s = schedule_200k();
  long kept = 0;
  for (auto _ : state) {
    const std::vector<orla::SpatialSampling> samplings = draw_samplings(s);
    for (const auto& sampling : samplings) kept += sampling.size();
  }
  benchmark::DoNotOptimize(kept);
}
BENCHMARK(BM_SamplingAllScales)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SubCloudsAllScales(benchmark::State& state) {
  const Schedule& s = schedule_200k();
  const std::vector<orla::SpatialSampling> samplings = draw_samplings(s);
  for (auto _ : state) {
    for (const auto& sampling : samplings) {
      orla::Geometry thinned;
      thinned.sample(s.cloud, sampling);
      thinned.build_kdtree();
      thinned.shrink_to_fit();
      benchmark::DoNotOptimize(thinned.size());
    }
  }
}
BENCHMARK(BM_SubCloudsAllScales)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak memory of a whole evaluation, in a child process so that earlier allocations do not
// count: the cloud is written as a PLY file, read back by the slicing constructor, and every
// slice's descriptors are reduced to a two-row output as a network would.
double run_rss_child(int points, int slices) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd =
      self + " --rss-child " + std::to_string(points) + " " + std::to_string(slices);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return -1.0;
  double mib = -1.0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe))
    if (std::strncmp(line, "peak_rss_mib ", 13) == 0) mib = std::atof(line + 13);
  ::pclose(pipe);
  return mib;
}

int rss_child(int points, int slices) {
  const std::string path = "/tmp/orla_bench_gls_" + std::to_string(::getpid()) + ".ply";
  {
    const orla::Geometry cloud = box_with_cylinder(points, 11);
    orla::geometry::PLY::save(path, cloud, false, false, true);
  }
  {
    orla::Network::Data<float> d("plyfile", path, slices, kFeatures, kScales, kMaxScale);
    for (int s = 0; s < slices; ++s) {
      d.set_slice(s);
      d.batch_data = d.batch_data.topRows(2).eval();  // stands for the network output
      d.concat();
    }
    d.set_full_data();
  }
  std::remove(path.c_str());
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_mib %.1f\n", double(usage.ru_maxrss) / 1024.0);
  return 0;
}

void BM_PeakRss2M(benchmark::State& state) {
  const int slices = int(state.range(0));
  double mib = -1.0;
  for (auto _ : state) mib = run_rss_child(2000000, slices);
  state.counters["slices"] = slices;
  state.counters["peak_rss_MiB"] = mib;
}
BENCHMARK(BM_PeakRss2M)->Arg(1)->Arg(10)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-cloud") == 0) {
    const orla::Geometry cloud = box_with_cylinder(std::atoi(argv[2]), 13);
    return orla::geometry::PLY::save(argv[3], cloud, false, false, true) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
    return rss_child(std::atoi(argv[2]), std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
