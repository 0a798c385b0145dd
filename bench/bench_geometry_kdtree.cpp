// Kd-tree of orla::Geometry beside nanoflann on the same points (a sphere surface; 200 000 and
// 1 000 000 points): building, 10 nearest neighbours of every point, and range queries of about
// 50 neighbours. Both use leaves of at most 64 points (ORLA's fixed size). The trees are built
// from the same array in the same order: the points as generated (random along the surface,
// build argument 0) or in the spatial order of ORLA's tree (1). Queries run over the points in
// that spatial order, both trees holding them in that order. The compact tree of the descriptor
// computation (PointTree, same leaves) is measured beside them.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "geometry/Geometry.h"
#include "geometry/PointTree.h"

namespace {

constexpr int kLeaf = 64;

// Surface density n / (4 pi): a disc of this radius holds about 50 points.
float radius(int n) { return std::sqrt(50.0f / (3.14159265f * float(n) / (4 * 3.14159265f))); }

// The points as generated, and the same points in the storage order of ORLA's tree.
struct Clouds {
  orla::Geometry generated;
  orla::Geometry tree;     // generated with its kd-tree built (points in spatial order)
  orla::Geometry ordered;  // the points of `tree` inserted in its storage order, no tree
};

const Clouds& clouds(int n) {
  static std::map<int, std::unique_ptr<Clouds>> made;
  std::unique_ptr<Clouds>& c = made[n];
  if (!c) {
    c = std::make_unique<Clouds>();
    std::mt19937 rng(42);
    std::normal_distribution<float> normal(0, 1);
    for (int i = 0; i < n; ++i) {
      Eigen::Vector3f p(normal(rng), normal(rng), normal(rng));
      p.normalize();
      c->generated.push_back(p, p);
    }
    c->tree = c->generated;
    c->tree.build_kdtree();
    c->ordered.set_points(c->tree.points_data(), c->tree.normals_data());
  }
  return *c;
}

const orla::Geometry& source(int n, bool spatial) {
  return spatial ? clouds(n).ordered : clouds(n).generated;
}

// nanoflann reads a geometry's storage through this adaptor.
struct Adaptor {
  const orla::Geometry* g;
  std::size_t kdtree_get_point_count() const { return std::size_t(g->size()); }
  float kdtree_get_pt(std::size_t i, std::size_t d) const { return g->points_data()[i][int(d)]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};
using Nano = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Adaptor>,
                                                 Adaptor, 3, std::uint32_t>;

// nanoflann over the spatially ordered points, for the queries (the constructor builds the
// index).
const Nano& nano(int n) {
  static std::map<int, std::unique_ptr<Adaptor>> adaptors;
  static std::map<int, std::unique_ptr<Nano>> trees;
  std::unique_ptr<Nano>& t = trees[n];
  if (!t) {
    adaptors[n] = std::make_unique<Adaptor>(Adaptor{&clouds(n).ordered});
    t = std::make_unique<Nano>(3, *adaptors[n], nanoflann::KDTreeSingleIndexAdaptorParams(kLeaf));
  }
  return *t;
}

const orla::geometry::PointTree& point_tree(int n) {
  static std::map<int, std::unique_ptr<orla::geometry::PointTree>> trees;
  std::unique_ptr<orla::geometry::PointTree>& t = trees[n];
  if (!t) {
    const auto& pts = clouds(n).ordered.points_data();
    orla::geometry::PointTree::VectorArray p(pts.begin(), pts.end());
    t = std::make_unique<orla::geometry::PointTree>(std::move(p), std::vector<int>(pts.size()));
  }
  return *t;
}

// The query positions: the points in the shared spatial order.
const orla::Geometry::VectorArray& queries(int n) { return clouds(n).ordered.points_data(); }

void BM_Build_Orla(benchmark::State& state) {
  const int n = int(state.range(0));
  orla::Geometry g = source(n, state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    g.reset_kdtree();
    state.ResumeTiming();
    g.build_kdtree();
    benchmark::DoNotOptimize(g.kdtree_nodes().data());
  }
  state.counters["nodes"] = double(g.kdtree_nodes().size());
}

void BM_Build_Nanoflann(benchmark::State& state) {
  const Adaptor adaptor{&source(int(state.range(0)), state.range(1) != 0)};
  for (auto _ : state) {
    Nano t(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(kLeaf));
    benchmark::DoNotOptimize(&t);
  }
}

void BM_Build_PointTree(benchmark::State& state) {
  const orla::Geometry::VectorArray& pts =
      source(int(state.range(0)), state.range(1) != 0).points_data();
  for (auto _ : state) {
    orla::geometry::PointTree::VectorArray p(pts.begin(), pts.end());
    orla::geometry::PointTree t(std::move(p), std::vector<int>(pts.size()));
    benchmark::DoNotOptimize(t.nodes().data());
  }
}

void BM_Knn10_Orla(benchmark::State& state) {
  const int n = int(state.range(0));
  const orla::Geometry& g = clouds(n).tree;
  auto query = g.k_nearest_neighbors(0, 10);
  const std::vector<int>& ref = g.ref_index_data();
  double sum = 0;
  for (auto _ : state) {
    for (int p = 0; p < n; ++p) {
      query.set_index(ref[std::size_t(p)]);
      for (const auto& v : query) sum += v.squaredDistance();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Knn10_Nanoflann(benchmark::State& state) {
  const int n = int(state.range(0));
  const Nano& t = nano(n);
  const auto& pts = queries(n);
  std::uint32_t idx[11];
  float d2[11];
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      // 11 because nanoflann returns the query point itself, which ours skips.
      const std::size_t found = t.knnSearch(pts[std::size_t(i)].data(), 11, idx, d2);
      for (std::size_t k = 0; k < found; ++k) sum += d2[k];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RangeIndex_Orla(benchmark::State& state) {
  const int n = int(state.range(0));
  const orla::Geometry& g = clouds(n).tree;
  orla::geometry::RangeNeighborQuery<orla::geometry::IndexQuery<float, 3>> query;
  query.setTopology(g);
  query.setRadius(radius(n));
  const std::vector<int>& ref = g.ref_index_data();
  long found = 0;
  for (auto _ : state) {
    for (int p = 0; p < n; ++p) {
      query.set_index(ref[std::size_t(p)]);
      for (const auto& v : query) found += v.index() >= 0;
    }
  }
  state.counters["neighbours"] = double(found) / double(state.iterations()) / n;
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RangePoint_Orla(benchmark::State& state) {
  const int n = int(state.range(0));
  const orla::Geometry& g = clouds(n).tree;
  const auto& pts = queries(n);
  const float r = radius(n);
  long found = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      auto query = g.range_neighbors(pts[std::size_t(i)], r);
      for (const auto& v : query) found += v.index() >= 0;
    }
  }
  state.counters["neighbours"] = double(found) / double(state.iterations()) / n;
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RangePoint_PointTree(benchmark::State& state) {
  const int n = int(state.range(0));
  const orla::geometry::PointTree& t = point_tree(n);
  const auto& pts = queries(n);
  const float r = radius(n);
  long found = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) t.visit_range(pts[std::size_t(i)], r, [&](int) { ++found; });
  }
  state.counters["neighbours"] = double(found) / double(state.iterations()) / n;
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Range_Nanoflann(benchmark::State& state) {
  const int n = int(state.range(0));
  const Nano& t = nano(n);
  const auto& pts = queries(n);
  const float r = radius(n);
  std::vector<std::pair<std::uint32_t, float>> matches;
  matches.reserve(256);
  const nanoflann::SearchParams unsorted(32, 0, false);
  long found = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i)
      found += long(t.radiusSearch(pts[std::size_t(i)].data(), r * r, matches, unsorted));
  }
  state.counters["neighbours"] = double(found) / double(state.iterations()) / n;
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Builds: {points, order of the input (0 as generated, 1 spatial)}; queries: {points}.
void buildArgs(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{200000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(5);
}
void queryArgs(benchmark::internal::Benchmark* b) {
  b->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK(BM_Build_Orla)->Apply(buildArgs);
BENCHMARK(BM_Build_Nanoflann)->Apply(buildArgs);
BENCHMARK(BM_Build_PointTree)->Apply(buildArgs);
BENCHMARK(BM_Knn10_Orla)->Apply(queryArgs);
BENCHMARK(BM_Knn10_Nanoflann)->Apply(queryArgs);
BENCHMARK(BM_RangeIndex_Orla)->Apply(queryArgs);
BENCHMARK(BM_RangePoint_Orla)->Apply(queryArgs);
BENCHMARK(BM_RangePoint_PointTree)->Apply(queryArgs);
BENCHMARK(BM_Range_Nanoflann)->Apply(queryArgs);

BENCHMARK_MAIN();
