// Forward pass of the runner's network shape over many points: 96 descriptor rows, a divided
// layer of 16 blocks (6 inputs to 2 neurons each), a full layer 32 to 16 and a softmax layer 16
// to 3. Reported in points (columns) per second; Eigen threads as the handler sets them and 1.
// Then the shape of the users' network (16 blocks of 6 inputs to 16 neurons, 256 to 128, 128 to
// 2), layer by layer over the whole matrix as the runner does and in chunks as a classification
// does; the memory counter is the bytes of the activations alive at once. Last, three networks
// of that shape merged into one (Network/ensemble.h) in chunks, with or without the zeros between
// their blocks computed.
#include "Network/ensemble.h"
#include "Network/networkhandler.h"
#include "Network/networkhandler_passes.h"

#include <benchmark/benchmark.h>
#include <omp.h>

using orla::Network::Layer;
using orla::Network::Networkhandler;

namespace {

// Times the network of `h` over `columns` random descriptor columns of `input_rows` rows: layer
// by layer over the whole matrix, or in chunks as a classification runs it.
void time_network(benchmark::State& state, Networkhandler& h, Eigen::Index input_rows,
                  Eigen::Index columns, bool chunked) {
  const Eigen::MatrixXf X = Eigen::MatrixXf::Random(input_rows, columns);
  Eigen::MatrixXf a, b;
  for (auto _ : state) {
    if (chunked) {
      orla::Network::forward_in_chunks(h.layers, X, b);
    } else {
      h.layers.front()->forward(X, b);
      for (std::size_t l = 1; l < h.layers.size(); ++l) {
        a.swap(b);
        h.layers[l]->forward(a, b);
      }
    }
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * columns);
}

void time_network(benchmark::State& state, const std::vector<std::vector<int>>& rows,
                  Eigen::Index input_rows, Eigen::Index columns, bool chunked) {
  Networkhandler h(nullptr);
  h.set_seed(1);
  h.consructnet(rows);
  time_network(state, h, input_rows, columns, chunked);
}

const std::vector<std::vector<int>> kUsersShape = {
    {6, 256, 1, 1}, {256, 128, 1, 0}, {128, 2, 2, 0}};

void forward(benchmark::State& state) {
  Eigen::setNbThreads(static_cast<int>(state.range(1)));
  time_network(state, {{6, 32, 1, 1}, {32, 16, 1, 0}, {16, 3, 2, 0}}, 96, state.range(0), false);
}

// range(0) columns, range(1) threads, range(2) 0 whole matrix, 1 in chunks.
void users_shape(benchmark::State& state) {
  const Eigen::Index columns = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  const bool chunked = state.range(2) == 1;
  Eigen::setNbThreads(threads);
  omp_set_num_threads(threads);
  time_network(state, kUsersShape, 96, columns, chunked);
  const double widest = chunked ? 2.0 * columns + 384.0 * 1024 * threads : 384.0 * columns;
  state.counters["activation_MiB"] = widest * 4 / (1 << 20);
}

// range(0) columns, range(1) threads, range(2) 1: the zeros between the blocks computed (a tiny
// weight in each zero, so that no block is found).
void users_ensemble(benchmark::State& state) {
  const Eigen::Index columns = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  Eigen::setNbThreads(threads);
  omp_set_num_threads(threads);
  std::vector<std::unique_ptr<Networkhandler>> members;
  std::vector<const Networkhandler*> views;
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    members.push_back(std::make_unique<Networkhandler>(nullptr));
    members.back()->set_seed(seed);
    members.back()->consructnet(kUsersShape);
    members.back()->set_parametes(16, 8.f, {0, 1, 2, 3, 4, 5});
    views.push_back(members.back().get());
  }
  Networkhandler merged(nullptr);
  std::string why;
  if (!orla::Network::merge_networks(views, merged, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (state.range(2) == 1)
    for (auto& layer : merged.layers)
      layer->weights = (layer->weights.array() == 0.f).select(1e-30f, layer->weights);
  time_network(state, merged, 96, columns, true);
}

}  // namespace

BENCHMARK(forward)
    ->Args({1000000, 6})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(users_shape)
    ->ArgNames({"points", "threads", "chunked"})
    ->Args({1000000, 8, 0})
    ->Args({1000000, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(users_ensemble)
    ->ArgNames({"points", "threads", "zeros_computed"})
    ->Args({1000000, 8, 0})
    ->Args({1000000, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
