// Generation speed: sampling and labelling a CAD part, the cube fractal and a scene.
#include <benchmark/benchmark.h>

#include "Stuff/Roster.h"
#include "synthetic/shapes.h"
#include "synthetic/suite.h"

using namespace synthetic;

// Each iteration takes the next part and wraps around at kAbcCount, so the time is a mean over the
// parts visited.
static void BM_AbcPart(benchmark::State& state) {
  int n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(abc_cloud(n++ % orla::roster::kAbcCount).positions.size());
}
BENCHMARK(BM_AbcPart)->Unit(benchmark::kMillisecond);

// The fractal and its surface are rebuilt inside the loop, so their construction is timed along
// with drawing the 100000 points.
static void BM_CubeFractal2(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        sample_points(Surface::of(cube_fractal(2)), 100000, 1).positions.size());
}
BENCHMARK(BM_CubeFractal2)->Unit(benchmark::kMillisecond);

static void BM_SceneBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scene("empire", 1).creases().size());
}
BENCHMARK(BM_SceneBuild)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
