// PLY::load and PLY::save of a 1 000 000-point cloud with normals, ascii and binary; the rate is
// the file size over the time (bytes_per_second). BM_LoadFresh loads into a new geometry each
// time; BM_LoadCentred loads with the positions in double, centred on their bounding box before
// they become float.
//
// `bench_geometry_ply --load FILE` only loads FILE once and prints what it read, for measuring a
// load's peak memory from outside (/usr/bin/time -v) on any file, a pipe or a device.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

// The geometry is loaded once before the timed loads, so that they read the file into arrays
// already in place (what reading costs, not the first touch of new memory: see BM_LoadFresh).
void BM_Load(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  orla::geometry::PLY::save(file(binary), cloud(), false, false, binary);
  orla::Geometry g;
  orla::geometry::PLY::load(file(binary), g, false, false);
  for (auto _ : state) orla::geometry::PLY::load(file(binary), g, false, false);
  state.SetBytesProcessed(state.iterations() *
                          std::int64_t(std::filesystem::file_size(file(binary))));
  state.SetLabel(binary ? "binary" : "ascii");
  std::filesystem::remove(file(binary));
}

// A new geometry for every load, as a program reading one cloud has: its arrays are allocated
// and their pages touched for the first time during the load.
void BM_LoadFresh(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  orla::geometry::PLY::save(file(binary), cloud(), false, false, binary);
  for (auto _ : state) {
    orla::Geometry g;
    orla::geometry::PLY::load(file(binary), g, false, false);
  }
  state.SetBytesProcessed(state.iterations() *
                          std::int64_t(std::filesystem::file_size(file(binary))));
  state.SetLabel(binary ? "binary" : "ascii");
  std::filesystem::remove(file(binary));
}

void BM_LoadCentred(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  orla::geometry::PLY::save(file(binary), cloud(), false, false, binary);
  orla::Geometry g;
  std::vector<Eigen::Vector3d> positions;
  orla::geometry::PLY::LoadOptions options;
  options.verbose = false;
  options.centre = true;
  options.positions = &positions;
  orla::geometry::PLY::load(file(binary), g, options);
  for (auto _ : state) orla::geometry::PLY::load(file(binary), g, options);
  state.SetBytesProcessed(state.iterations() *
                          std::int64_t(std::filesystem::file_size(file(binary))));
  state.SetLabel(binary ? "binary" : "ascii");
  std::filesystem::remove(file(binary));
}

}  // namespace

BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadFresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadCentred)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
    orla::Geometry g;
    try {
      orla::geometry::PLY::load(argv[2], g, false, false);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    std::printf("%d points, %zu normals, %zu colours\n", g.size(), g.normals_data().size(),
                g.colors_data().size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
