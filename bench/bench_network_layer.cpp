// Forward pass of the runner's network shape over many points: 96 descriptor rows, a divided
// layer of 16 blocks (6 inputs to 2 neurons each), a full layer 32 to 16 and a softmax layer 16
// to 3. Reported in points (columns) per second; Eigen threads as the handler sets them and 1.
#include "Network/networkhandler.h"

#include <benchmark/benchmark.h>

using orla::Network::Layer;
using orla::Network::Networkhandler;

namespace {

void forward(benchmark::State& state) {
  const Eigen::Index columns = state.range(0);
  Networkhandler h(nullptr);
  Eigen::setNbThreads(static_cast<int>(state.range(1)));
  h.set_seed(1);
  h.consructnet({{6, 32, 1, 1}, {32, 16, 1, 0}, {16, 3, 2, 0}});
  const Eigen::MatrixXf X = Eigen::MatrixXf::Random(96, columns);
  Eigen::MatrixXf a, b, c;
  for (auto _ : state) {
    h.layers[0]->forward(X, a);
    h.layers[1]->forward(a, b);
    h.layers[2]->forward(b, c);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * columns);
}

}  // namespace

BENCHMARK(forward)
    ->Args({1000000, 6})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
