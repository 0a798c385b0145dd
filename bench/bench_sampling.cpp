// Poisson-disk sampling of 1 000 000 points (a sphere surface) at a radius that keeps about 10 %,
// with the kd-tree built beforehand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "geometry/Geometry.h"
#include "sampling/PoissonSampler.h"

namespace {

constexpr int kPoints = 1000000;

const orla::Geometry& cloud() {
  static const orla::Geometry g = [] {
    orla::Geometry c;
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0, 1);
    for (int i = 0; i < kPoints; ++i) {
      Eigen::Vector3f p(n(rng), n(rng), n(rng));
      p.normalize();
      c.push_back(p, p);
    }
    c.build_kdtree();
    return c;
  }();
  return g;
}

void BM_PoissonSample(benchmark::State& state) {
  const orla::Geometry& g = cloud();
  // Points are spaced about s = sqrt(4 pi / n); keeping 10 % needs 2r of about 2.4 s.
  const float spacing = std::sqrt(4 * 3.14159265f / float(kPoints));
  const float radius = float(state.range(0)) / 100.0f * spacing;
  orla::SpatialSampling s;
  for (auto _ : state) orla::PoissonSampler::Sample(g, s, radius, false);
  state.counters["kept_percent"] = 100.0 * s.size() / kPoints;
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_SubCloud(benchmark::State& state) {
  const orla::Geometry& g = cloud();
  orla::SpatialSampling s;
  orla::PoissonSampler::Sample(g, s, 1.2f * std::sqrt(4 * 3.14159265f / float(kPoints)), false);
  orla::Geometry sub;
  for (auto _ : state) {
    sub.sample(g, s);
    sub.build_kdtree();
  }
  state.counters["points"] = sub.size();
}

}  // namespace

// radius in hundredths of the mean spacing
BENCHMARK(BM_PoissonSample)->Arg(120)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SubCloud)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
