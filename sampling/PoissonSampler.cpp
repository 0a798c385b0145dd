// Poisson-disk sampler: greedy thinning with one range query per kept point.
#include "sampling/PoissonSampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Stuff/Progress.h"

namespace orla {

namespace {

using RangeQuery = geometry::RangeNeighborQuery<geometry::IndexQuery<float, 3>>;

// Marks every point closer than the query's radius to point i unavailable.
void exclude_around(RangeQuery& query, int i, std::vector<bool>& available) {
  query.set_index(i);
  // Flags are only ever cleared here, so overlapping neighbourhoods do no harm.
  for (const auto& neighbor : query) available[std::size_t(neighbor.index())] = false;
}

// Steps 3-5 of the fixed-radius sampler: every available point, in index order, is kept.
void keep_available(RangeQuery& query, std::vector<bool>& available, SpatialSampling& result, int n,
                    bool verbose) {
  Progress progress(n, 10, verbose);
  for (int i = 0; i < n; ++i) {
    // A point still available lies outside the exclusion range of the points kept so far. After
    // the loop each point has been either kept or excluded by a kept one.
    if (available[std::size_t(i)]) {
      result.push_back(i);
      available[std::size_t(i)] = false;
      exclude_around(query, i, available);
    }
    ++progress;
  }
}

void prepare(const orla::Geometry& cloud, SpatialSampling& result, float radius, RangeQuery& query,
             std::vector<bool>& available) {
  const int n = cloud.size();
  result.clear();
  // clear() leaves the reference size alone, so a reused result needs the new one set here.
  result.set_ref_size(n);
  result.data().reserve(std::size_t(n));
  available.assign(std::size_t(n), true);
  query.setTopology(cloud);
  // With radius 0.5 the query reaches 1.0, so discs of that radius around points kept by the
  // greedy pass do not overlap.
  query.setRadius(2 * radius);
}

}  // namespace

void PoissonSampler::Sample(const orla::Geometry& cloud, SpatialSampling& result, float radius,
                            bool verbose) {
  RangeQuery query;
  std::vector<bool> available;
  prepare(cloud, result, radius, query, available);
  keep_available(query, available, result, cloud.size(), verbose);
}

void PoissonSampler::Sample(const orla::Geometry& cloud, const SpatialSampling& kept,
                            SpatialSampling& result, float radius, bool verbose) {
  RangeQuery query;
  std::vector<bool> available;
  const SpatialSampling given = kept;  // result may be the same object as kept
  prepare(cloud, result, radius, query, available);
  const int n = cloud.size();
  for (int a : given.indices) {
    if (a < 0 || a >= n) continue;
    // Added without looking at available, which is how given points survive close to each other.
    // An index listed twice comes out twice.
    result.push_back(a);
    available[std::size_t(a)] = false;
    exclude_around(query, a, available);
  }
  keep_available(query, available, result, n, verbose);
  // The given points stand before the added ones: given 7, 2 and added 0, 5 make 7, 2, 0, 5,
  // sorted to 0, 2, 5, 7.
  std::sort(result.data().begin(), result.data().end());
}

void PoissonSampler::Sample(const orla::Geometry& cloud, SpatialSamplingFlags& flags,
                            const std::vector<float>& radii, bool verbose) {
  const int n = cloud.size();
  flags.resize(n);
  // The code below indexes radii by point, so a list of another length must stop here.
  if (int(radii.size()) != n) return;

  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const float x = radii[std::size_t(a)], y = radii[std::size_t(b)];
    // A plain < with NaN breaks the ordering std::sort requires. Radii 0.3, NaN, 0.1 give the
    // order 2, 0, 1.
    return x < y || (std::isnan(y) && !std::isnan(x));  // NaN last
  });

  RangeQuery query;
  query.setTopology(cloud);
  auto exclude = [&](int i, std::vector<bool>& available) {
    // The one query is shared, so its radius is set again before each exclusion.
    query.setRadius(2 * radii[std::size_t(i)]);
    exclude_around(query, i, available);
  };

  // Points already kept exclude their neighbours before any point is added.
  std::vector<bool> available(static_cast<std::size_t>(n), false);
  for (int i = 0; i < n; ++i) available[std::size_t(i)] = !flags[i];
  for (int i : order)
    if (flags[i]) exclude(i, available);

  Progress progress(n, 10, verbose);
  // Only the radius of the point kept earlier counts. Two points 0.5 apart with radii 0.1 and 1
  // are both kept: the first excludes up to 0.2, and the second is visited later.
  for (int i : order) {
    if (available[std::size_t(i)]) {
      flags[i] = true;
      available[std::size_t(i)] = false;
      exclude(i, available);
    }
    ++progress;
  }
}

}  // namespace orla
