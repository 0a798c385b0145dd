// Kd-tree of orla::Geometry beside nanoflann on the same 1 000 000 points (a sphere surface):
// building, 10 nearest neighbours of every point, and range queries of about 50 neighbours.
// Both get the same points in the same (spatial) order, the order of ORLA's tree, and are
// queried in that order; both use leaves of 64 points (ORLA's fixed size). The compact tree of
// the descriptor computation (PointTree, same leaves) is measured beside them.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "geometry/Geometry.h"
#include "geometry/PointTree.h"

namespace {

constexpr int kPoints = 1000000;
// Surface density n / (4 pi): a disc of this radius holds about 50 points.
const float kRadius = std::sqrt(50.0f / (3.14159265f * float(kPoints) / (4 * 3.14159265f)));

const orla::Geometry& cloud() {
  static const orla::Geometry g = [] {
    orla::Geometry c;
    std::mt19937 rng(42);
    std::normal_distribution<float> n(0, 1);
    for (int i = 0; i < kPoints; ++i) {
      Eigen::Vector3f p(n(rng), n(rng), n(rng));
      p.normalize();
      c.push_back(p, p);
    }
    return c;
  }();
  return g;
}

const orla::Geometry& tree() {
  static const orla::Geometry g = [] {
    orla::Geometry c = cloud();
    c.build_kdtree();
    return c;
  }();
  return g;
}

constexpr int kLeaf = 64;

// nanoflann reads ORLA's storage order (the tree's spatial order) through this adaptor, so
// that both trees see the same array.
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

const Adaptor& adaptor() {
  static const Adaptor a{&tree()};
  return a;
}

// The constructor builds the index.
const Nano& nano() {
  static const Nano t(3, adaptor(), nanoflann::KDTreeSingleIndexAdaptorParams(kLeaf));
  return t;
}

const orla::geometry::PointTree& point_tree() {
  static const orla::geometry::PointTree t = [] {
    const auto& pts = tree().points_data();
    orla::geometry::PointTree::VectorArray p(pts.begin(), pts.end());
    return orla::geometry::PointTree(std::move(p), std::vector<int>(pts.size()));
  }();
  return t;
}

// The query positions, in the shared storage order.
const orla::Geometry::VectorArray& queries() { return tree().points_data(); }

void BM_Build_Orla(benchmark::State& state) {
  orla::Geometry g = cloud();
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
  for (auto _ : state) {
    Nano t(3, adaptor(), nanoflann::KDTreeSingleIndexAdaptorParams(kLeaf));
    benchmark::DoNotOptimize(&t);
  }
}

void BM_Build_PointTree(benchmark::State& state) {
  const orla::Geometry::VectorArray& pts = cloud().points_data();
  for (auto _ : state) {
    orla::geometry::PointTree::VectorArray p(pts.begin(), pts.end());
    orla::geometry::PointTree t(std::move(p), std::vector<int>(pts.size()));
    benchmark::DoNotOptimize(t.nodes().data());
  }
}

void BM_Knn10_Orla(benchmark::State& state) {
  const orla::Geometry& g = tree();
  auto query = g.k_nearest_neighbors(0, 10);
  const std::vector<int>& ref = g.ref_index_data();
  double sum = 0;
  for (auto _ : state) {
    for (int p = 0; p < kPoints; ++p) {
      query.set_index(ref[std::size_t(p)]);
      for (const auto& v : query) sum += v.squaredDistance();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_Knn10_Nanoflann(benchmark::State& state) {
  const Nano& t = nano();
  const auto& pts = queries();
  std::uint32_t idx[11];
  float d2[11];
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      // 11 because nanoflann returns the query point itself, which ours skips.
      const std::size_t found = t.knnSearch(pts[std::size_t(i)].data(), 11, idx, d2);
      for (std::size_t k = 0; k < found; ++k) sum += d2[k];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_RangeIndex_Orla(benchmark::State& state) {
  const orla::Geometry& g = tree();
  orla::geometry::RangeNeighborQuery<orla::geometry::IndexQuery<float, 3>> query;
  query.setTopology(g);
  query.setRadius(kRadius);
  const std::vector<int>& ref = g.ref_index_data();
  long found = 0;
  for (auto _ : state) {
    for (int p = 0; p < kPoints; ++p) {
      query.set_index(ref[std::size_t(p)]);
      for (const auto& v : query) found += v.index() >= 0;
    }
  }
  state.counters["neighbours"] = double(found) / double(state.iterations()) / kPoints;
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_RangePoint_Orla(benchmark::State& state) {
  const orla::Geometry& g = tree();
  const auto& pts = queries();
  long found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      auto query = g.range_neighbors(pts[std::size_t(i)], kRadius);
      for (const auto& v : query) found += v.index() >= 0;
    }
  }
  state.counters["neighbours"] = double(found) / double(state.iterations()) / kPoints;
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_RangePoint_PointTree(benchmark::State& state) {
  const orla::geometry::PointTree& t = point_tree();
  const auto& pts = queries();
  long found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i)
      t.visit_range(pts[std::size_t(i)], kRadius, [&](int) { ++found; });
  }
  state.counters["neighbours"] = double(found) / double(state.iterations()) / kPoints;
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_Range_Nanoflann(benchmark::State& state) {
  const Nano& t = nano();
  const auto& pts = queries();
  std::vector<std::pair<std::uint32_t, float>> matches;
  matches.reserve(256);
  const nanoflann::SearchParams unsorted(32, 0, false);
  long found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      found +=
          long(t.radiusSearch(pts[std::size_t(i)].data(), kRadius * kRadius, matches, unsorted));
    }
  }
  state.counters["neighbours"] = double(found) / double(state.iterations()) / kPoints;
  state.SetItemsProcessed(state.iterations() * kPoints);
}

}  // namespace

BENCHMARK(BM_Build_Orla)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Build_Nanoflann)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Build_PointTree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Knn10_Orla)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Knn10_Nanoflann)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RangeIndex_Orla)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RangePoint_Orla)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RangePoint_PointTree)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Range_Nanoflann)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
