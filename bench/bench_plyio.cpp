// Load and save speed of plyio for a cloud of 1 000 000 points with x y z nx ny nz floats, as
// ascii and as binary little-endian files; reports MB/s of file data. A load reads the file into
// a PLYData and takes the six columns as float.
//
// `bench_plyio --load FILE` only reads FILE into a PLYData once, for measuring its peak memory
// from outside (/usr/bin/time -v).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plyio/plyio.h"

namespace {

constexpr std::size_t kPoints = 1000000;
const char* kNames[6] = {"x", "y", "z", "nx", "ny", "nz"};

// Points on a unit sphere with their normals: values with full float mantissas.
plyio::PLYData makeCloud() {
  std::vector<std::vector<float>> columns(6, std::vector<float>(kPoints));
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double z = 1.0 - (2.0 * static_cast<double>(i) + 1.0) / kPoints;
    const double r = std::sqrt(1.0 - z * z), phi = static_cast<double>(i) * 2.399963229728653;
    const float p[3] = {static_cast<float>(r * std::cos(phi)),
                        static_cast<float>(r * std::sin(phi)), static_cast<float>(z)};
    for (int k = 0; k < 3; ++k) {
      columns[k][i] = p[k] * 3.5f;
      columns[k + 3][i] = p[k];
    }
  }
  plyio::PLYData ply;
  ply.addElement("vertex", kPoints);
  for (int k = 0; k < 6; ++k) ply.getElement("vertex").addProperty(kNames[k], columns[k]);
  ply.comments.push_back("benchmark cloud");
  return ply;
}

const plyio::PLYData& cloud() {
  static const plyio::PLYData data = makeCloud();
  return data;
}

std::string fileFor(plyio::DataFormat format) {
  return (std::filesystem::temp_directory_path() /
          (format == plyio::DataFormat::ASCII ? "bench_plyio_ascii.ply" : "bench_plyio_binary.ply"))
      .string();
}

void save(benchmark::State& state, plyio::DataFormat format) {
  const plyio::PLYData& ply = cloud();
  const std::string file = fileFor(format);
  for (auto _ : state) ply.write(file, format);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(file)));
}

void load(benchmark::State& state, plyio::DataFormat format) {
  const std::string file = fileFor(format);
  cloud().write(file, format);
  for (auto _ : state) {
    plyio::PLYData ply(file);
    const plyio::Element& v = ply.getElement("vertex");
    for (const char* name : kNames) {
      std::vector<float> values = v.getProperty<float>(name);
      benchmark::DoNotOptimize(values.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(file)));
  std::remove(file.c_str());
}

void BM_SaveAscii(benchmark::State& state) { save(state, plyio::DataFormat::ASCII); }
void BM_SaveBinary(benchmark::State& state) { save(state, plyio::DataFormat::Binary); }
void BM_LoadAscii(benchmark::State& state) { load(state, plyio::DataFormat::ASCII); }
void BM_LoadBinary(benchmark::State& state) { load(state, plyio::DataFormat::Binary); }

}  // namespace

BENCHMARK(BM_SaveAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
    try {
      const plyio::PLYData ply(argv[2]);
      for (const plyio::Element& e : ply.elements())
        std::printf("%s %zu\n", e.name.c_str(), e.count);
    } catch (const plyio::Error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
