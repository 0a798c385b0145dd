// Normal estimation of a classification run (plane fits, orientation, crease-aware plane choice) on
// a dense sampled box of 100 000 and 1 000 000 points, clean and (1 000 000) noisy, and the
// denoising of the same box with noise of half the spacing along its normals, with all threads; the
// search for repeated positions and the working scale, and the checks of a file's normals (against
// the surface, in sign between neighbours, and their side on the hull), of 1 000 000 and
// 10 000 000 points. The end-to-end figures of the program (1 M and 10 M points, stage shares,
// peak memory) come from timing runs of the program itself, whose progress lines give each
// stage's time.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "geometry/Geometry.h"
#include "classify/memory.h"
#include "geometry/denoise.h"
#include "geometry/normals.h"
#include "geometry/prepare.h"

namespace {

// Samples of a box; with `normals`, also their outward normals.
orla::Geometry::VectorArray box_points(int n, orla::Geometry::VectorArray* normals = nullptr) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  const Eigen::Vector3f half(1.5f, 1.f, 0.6f);
  const float area[3] = {half.y() * half.z(), half.x() * half.z(), half.x() * half.y()};
  std::discrete_distribution<int> face({area[0], area[0], area[1], area[1], area[2], area[2]});
  orla::Geometry::VectorArray points;
  points.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    const int f = face(gen);
    Eigen::Vector3f p(u(gen) * half.x(), u(gen) * half.y(), u(gen) * half.z());
    p[f / 2] = (f % 2 ? -1.f : 1.f) * half[f / 2];
    points.push_back(p);
    if (normals) {
      Eigen::Vector3f nrm = Eigen::Vector3f::Zero();
      nrm[f / 2] = f % 2 ? -1.f : 1.f;
      normals->push_back(nrm);
    }
  }
  return points;
}

// Samples of the box moved along their normals by Gaussian noise of `noise` times the spacing;
// their true normals into `normals`.
orla::Geometry::VectorArray noisy_box_points(int n, float noise, unsigned seed,
                                             orla::Geometry::VectorArray& normals) {
  auto points = box_points(n, &normals);
  const float spacing = std::sqrt(2.f * (1.5f * 1.f + 1.5f * 0.6f + 1.f * 0.6f) * 4.f / float(n));
  std::mt19937 gen(seed);
  std::normal_distribution<float> g(0.f, noise * spacing);
  for (int i = 0; i < n; ++i) points[std::size_t(i)] += g(gen) * normals[std::size_t(i)];
  return points;
}

// A cloud of n samples of the box with their outward normals.
orla::Geometry box_cloud(int n) {
  orla::Geometry::VectorArray normals;
  const auto points = box_points(n, &normals);
  orla::Geometry cloud;
  cloud.set_points(points, normals);
  return cloud;
}

// Times step(cloud) on a fresh cloud of the given points and normals in every iteration, and
// reports the threads, the process peak and the points per second.
template <typename Step>
void time_on_fresh_clouds(benchmark::State& state, const orla::Geometry::VectorArray& points,
                          const orla::Geometry::VectorArray& normals, Step step) {
  for (auto _ : state) {
    state.PauseTiming();
    orla::Geometry cloud;
    cloud.set_points(points, normals);
    state.ResumeTiming();
    step(cloud);
    benchmark::DoNotOptimize(cloud.points_data().data());
    benchmark::DoNotOptimize(cloud.normals_data().data());
  }
  state.counters["threads"] = omp_get_max_threads();
  state.counters["peak_MiB"] = double(orla::classify::peak_resident_bytes()) / (1 << 20);
  state.SetItemsProcessed(state.iterations() * std::int64_t(points.size()));
}

void BM_EstimateNormals(benchmark::State& state) {
  const auto points = box_points(int(state.range(0)));
  time_on_fresh_clouds(state, points, {},
                       [](orla::Geometry& cloud) { orla::geometry::estimate_normals(cloud); });
}
BENCHMARK(BM_EstimateNormals)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A noisy box without normals (noise of 0.9 spacing along the normals, about half the distance
// to the tenth neighbour): the inlier rule of the sharp-edge step (second argument 1) against
// the clean rule on every cloud (0).
void BM_EstimateNormalsNoisy(benchmark::State& state) {
  orla::Geometry::VectorArray normals;
  const auto points = noisy_box_points(int(state.range(0)), 0.9f, 3, normals);
  orla::geometry::NormalOptions options;
  if (state.range(1) == 0) options.noisy_inlier_band = 0.f;
  time_on_fresh_clouds(state, points, {}, [&options](orla::Geometry& cloud) {
    orla::geometry::estimate_normals(cloud, options);
  });
}
BENCHMARK(BM_EstimateNormalsNoisy)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Denoise(benchmark::State& state) {
  orla::Geometry::VectorArray normals;
  const auto points = noisy_box_points(int(state.range(0)), 0.5f, 2, normals);
  time_on_fresh_clouds(state, points, normals,
                       [](orla::Geometry& cloud) { orla::geometry::denoise_along_normals(cloud); });
}
BENCHMARK(BM_Denoise)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preparation every classified cloud goes through before its normals: the search for
// repeated positions (a sort of the points) and the working scale, on a box without repeats.
void BM_RepeatsAndScale(benchmark::State& state) {
  const auto points = box_points(int(state.range(0)));
  time_on_fresh_clouds(state, points, {}, [](orla::Geometry& cloud) {
    benchmark::DoNotOptimize(orla::geometry::repeated_points(cloud).indices.size());
    orla::geometry::scale_points(cloud, orla::geometry::working_scale_exponent(cloud));
  });
}
BENCHMARK(BM_RepeatsAndScale)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The check of a file's normals against the planes of flat neighbourhoods (on up to 65 536
// points), which every cloud kept with its own normals goes through; the kd-tree, which the
// classification builds anyway, is built before the clock runs.
void BM_NormalFit(benchmark::State& state) {
  orla::Geometry cloud = box_cloud(int(state.range(0)));
  cloud.build_kdtree();
  for (auto _ : state) benchmark::DoNotOptimize(orla::geometry::check_normal_fit(cloud).misfit);
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_NormalFit)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check that neighbouring normals agree in sign (on up to 65 536 points), which every cloud
// kept with its own normals goes through; the kd-tree is built before the clock runs.
void BM_CheckOrientation(benchmark::State& state) {
  orla::Geometry cloud = box_cloud(int(state.range(0)));
  cloud.build_kdtree();
  for (auto _ : state) benchmark::DoNotOptimize(orla::geometry::check_orientation(cloud).opposed);
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_CheckOrientation)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The vote of the hull's support points on the side of a file's normals (every point, 26
// directions), which every cloud with consistent normals of its own goes through.
void BM_HullFacing(benchmark::State& state) {
  orla::Geometry cloud = box_cloud(int(state.range(0)));
  cloud.build_kdtree();
  for (auto _ : state) benchmark::DoNotOptimize(orla::geometry::hull_facing(cloud).outward);
}
BENCHMARK(BM_HullFacing)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
