// PLY::load and PLY::save of a 1 000 000-point cloud with normals, ascii and binary; the rate is
// the file size over the time (bytes_per_second).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "geometry/Geometry.h"
#include "geometry/PLY.h"

namespace {

constexpr int kPoints = 1000000;

const orla::Geometry& cloud() {
  static const orla::Geometry g = [] {
    orla::Geometry c;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < kPoints; ++i) {
      Eigen::Vector3f p(u(rng), u(rng), u(rng)), n(u(rng), u(rng), u(rng));
      c.push_back(p, n.normalized());
    }
    return c;
  }();
  return g;
}

std::filesystem::path file(bool binary) {
  return std::filesystem::temp_directory_path() /
         (binary ? "orla_bench_ply_binary.ply" : "orla_bench_ply_ascii.ply");
}

void BM_Save(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  const orla::Geometry& g = cloud();
  for (auto _ : state) orla::geometry::PLY::save(file(binary), g, false, false, binary);
  state.SetBytesProcessed(state.iterations() *
                          std::int64_t(std::filesystem::file_size(file(binary))));
  state.SetLabel(binary ? "binary" : "ascii");
}

void BM_Load(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  orla::geometry::PLY::save(file(binary), cloud(), false, false, binary);
  orla::Geometry g;
  for (auto _ : state) orla::geometry::PLY::load(file(binary), g, false, false);
  state.SetBytesProcessed(state.iterations() *
                          std::int64_t(std::filesystem::file_size(file(binary))));
  state.SetLabel(binary ? "binary" : "ascii");
  std::filesystem::remove(file(binary));
}

}  // namespace

BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
