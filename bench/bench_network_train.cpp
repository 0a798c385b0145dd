// One training epoch of the runner's network shape (96 descriptor rows; divided 6 to 2 per
// block, 32 to 16, 16 to 3) over 200 000 balanced columns in batches of 64, momentum 0.9.
#include "Network/networkhandler.h"

#include <benchmark/benchmark.h>

using namespace orla::Network;

namespace {

void epoch(benchmark::State& state) {
  const int columns = 200000;
  Networkhandler h(nullptr);
  Eigen::setNbThreads(static_cast<int>(state.range(0)));
  h.set_seed(1);
  h.consructnet({{6, 32, 1, 1}, {32, 16, 1, 0}, {16, 3, 2, 0}});
  Data<float> d;
  d.full_data = Eigen::MatrixXf::Random(96, columns);
  d.labels.resize(columns);
  for (int j = 0; j < columns; ++j) d.labels[static_cast<std::size_t>(j)] = j % 3;
  const int B = set_batch_size(d, 64);
  for (auto _ : state) {
    for (int j = 0; j < B; ++j) {
      set_batch(d, j);
      for (auto& layer : h.layers) d >> *layer;
      float cost = 0, accuracy = 0;
      NetMatrix g = get_cost(d, cost, accuracy, 2);
      h.layers.back()->chain(g, 0.01f, 0.9f);
    }
    benchmark::DoNotOptimize(h.layers[0]->weights.data());
  }
  state.SetItemsProcessed(state.iterations() * columns);
}

}  // namespace

BENCHMARK(epoch)->Arg(6)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
