// Time of one descriptor fit: init, 50 neighbours, finalize, curvature and all 28 values.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "spherefit/spherefit.h"

namespace {

using namespace orla::spherefit;
using P = OrientedPoint<float>;
using V = P::VectorType;

// 50 points of a noisy sphere patch (radius 2) around (0, 0, 2), all within the scale 0.5.
std::vector<P> patch() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<P> pts;
  while (pts.size() < 50) {
    const float x = 0.45f * u(rng), y = 0.45f * u(rng);
    // Rejecting the corners of the square leaves a disc; its rim lies about 0.453 from (0, 0, 2),
    // inside the scale 0.5.
    if (x * x + y * y > 0.45f * 0.45f) continue;
    // The unnormalized vector has length 2, so 2 * n below lands back on the sphere.
    const V n = V(x, y, std::sqrt(4.0f - x * x - y * y)).normalized();
    const V jitter(noise(rng), noise(rng), noise(rng));
    // Only the normal is disturbed, by about 0.05 per component; the position stays on the sphere.
    pts.emplace_back(2.0f * n, (n + 5.0f * jitter).normalized());
  }
  return pts;
}

void BM_GlsFit(benchmark::State& state) {
  const std::vector<P> pts = patch();
  const V x(0.01f, -0.02f, 2.0f);
  GlsFit<P> fit;
  for (auto _ : state) {
    // The fit object is reused, so weight function and centre are set again in each iteration and
    // count towards the time.
    fit.setWeightFunc(GlsFit<P>::WeightFunction(0.5f));
    fit.init(x);
    for (const P& p : pts) fit.addNeighbor(p);
    fit.finalize();
    fit.computeCurvature(true);
    auto d = glsFeatures(fit);
    benchmark::DoNotOptimize(d);
  }
  state.counters["weighted"] = fit.getNumNeighbors();
  // One item is a whole fit, so the rate reads as fits per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlsFit);

void BM_FitAndProject(benchmark::State& state) {
  const std::vector<P> pts = patch();
  // This start lies about 0.1 outside the sphere, so there is a distance to project.
  const V x(0.05f, -0.02f, 2.1f);
  GlsFit<P> fit;
  for (auto _ : state) {
    auto res = fitAndProject(fit, pts, x, 0.5f);
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_FitAndProject);

}  // namespace

BENCHMARK_MAIN();
