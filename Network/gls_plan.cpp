// GlsPlan: preparation of the per-cloud state and the per-point descriptor loop.
#include "Network/gls_plan.h"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Network/data_fitting.h"
#include "sampling/PoissonSampler.h"
#include "spherefit/oriented_point.h"

namespace orla {
namespace Network {

namespace {

using Neighbour = spherefit::OrientedPoint<float>;
using PlanFit = spherefit::GlsFitWith<Neighbour, DirectProjection>;

// Points handed to a thread at a time (with all their scales): small enough to balance the
// threads at the end, large enough to keep the scheduling cost out of sight.
constexpr int kChunk = 32;

// A zero matrix whose pages are taken in parallel, in huge pages where the system gives them: a
// large descriptor matrix touched for the first time column by column from many threads spends
// much of its time in page faults, which do not run well in parallel.
GlsPlan::MatrixType parallel_zero(Eigen::Index rows, Eigen::Index cols) {
  GlsPlan::MatrixType m(rows, cols);
  const std::size_t bytes = std::size_t(m.size()) * sizeof(float);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0 && bytes >= (std::size_t(8) << 20)) {
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(m.data());
    const std::uintptr_t first = (begin + std::uintptr_t(page) - 1) & ~std::uintptr_t(page - 1);
    const std::uintptr_t end = begin + bytes;
    if (end > first)  // advice only: a refusal changes nothing but the speed
      ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
#pragma omp parallel for schedule(static)
  for (Eigen::Index c = 0; c < cols; ++c) m.col(c).setZero();
  return m;
}

constexpr float kNoLimit = std::numeric_limits<float>::infinity();

// Distance of point `index` to the farthest of its ten nearest neighbours that lie closer than
// `limit` (0 when none does); `query` is a ten-neighbour query of the cloud.
template <typename Query>
float tenth_neighbour_distance(Query& query, int index, float limit) {
  query.set_index(index);
  float r = 0.f;
  for (const auto& neighbor : query) {
    if (neighbor.index() < 0) continue;
    const float d = neighbor.distance();
    if (d < limit && d > r) r = d;
  }
  return r;
}

}  // namespace

float GlsPlan::minimum_scale(const orla::Geometry& cloud) {
  const int n = cloud.size();
  if (n == 0) return 0.f;  // no spacing to measure
  const float diag = cloud.aabb_diag();
  const std::vector<int>& ref = cloud.ref_index_data();
  // Storage order is spatial, so consecutive queries walk the same branches of the tree.
  // Partial sums in double: the order in which the threads add them then no longer shows in the
  // float result, so every thread count gives the same minimum scale.
  double total = 0.0;
#pragma omp parallel reduction(+ : total)
  {
    // one query per thread: its queue is allocated once, not per point
    auto query = cloud.k_nearest_neighbors(0, 10);
#pragma omp for schedule(dynamic, 256)
    for (int p = 0; p < n; ++p) {
      total += tenth_neighbour_distance(query, ref[std::size_t(p)], diag);
    }
  }
  return static_cast<float>(total) / static_cast<float>(n);
}

float GlsPlan::median_spacing(const orla::Geometry& cloud) {
  const int n = cloud.size();
  if (n == 0) return 0.f;
  const std::vector<int>& ref = cloud.ref_index_data();
  std::vector<float> distance(std::size_t(n), 0.f);
#pragma omp parallel
  {
    auto query = cloud.k_nearest_neighbors(0, 10);
#pragma omp for schedule(dynamic, 256)
    for (int p = 0; p < n; ++p) {
      distance[std::size_t(p)] = tenth_neighbour_distance(query, ref[std::size_t(p)], kNoLimit);
    }
  }
  // The order statistic does not depend on the storage order or on the threads.
  const auto middle = distance.begin() + (n - 1) / 2;
  std::nth_element(distance.begin(), middle, distance.end());
  return *middle;
}

std::vector<float> GlsPlan::scale_series(float min_scale, float max_scale, int count) {
  std::vector<float> scales;
  if (count <= 0) return scales;
  scales.reserve(static_cast<std::size_t>(count));
  const float q =
      std::pow(static_cast<float>(max_scale / min_scale), 1.f / static_cast<float>(count - 1));
  for (int i = 0; i < count; ++i)
    scales.push_back(static_cast<float>(min_scale * std::pow(static_cast<double>(q), i)));
  return scales;
}

GlsPlan::GlsPlan(const orla::Geometry& cloud, int nb_scales, float max_scale,
                 spherefit::PlaneTest plane_test, ScaleReference reference)
    : m_cloud(&cloud),
      m_nb_scales(std::max(0, nb_scales)),
      m_max_scale(max_scale),
      m_reference(reference),
      m_plane_test(plane_test) {
  const int n = cloud.size();
  if (n == 0 || m_nb_scales == 0 || int(cloud.normals_data().size()) != n) return;
  m_diag = cloud.aabb_diag();
  if (reference == ScaleReference::spacing) {
    m_min_scale = median_spacing(cloud);
    m_max_scale_abs = m_min_scale * max_scale;
  } else {
    m_min_scale = minimum_scale(cloud);
    m_max_scale_abs = m_diag * max_scale;
  }
  m_scales = scale_series(m_min_scale, m_max_scale_abs, m_nb_scales);
  // coincident points, or a single one: no spacing to build radii from
  if (!(m_min_scale > 0.f) || !std::isfinite(m_min_scale) || !std::isfinite(m_max_scale_abs))
    return;
  m_usable = true;

  // Samplings and sub-clouds, one scale per task (the sampler is sequential); the smallest
  // scales, which keep the most points, go first.
  const std::vector<int>& swp = cloud.swp_index_data();
  const auto& points = cloud.points_data();
  m_sub.resize(std::size_t(m_nb_scales));
#pragma omp parallel for schedule(dynamic, 1)
  for (int s = 0; s < m_nb_scales; ++s) {
    const float t = m_scales[std::size_t(s)];
    const float radius = static_cast<float>(0.1 * static_cast<double>(t));
    orla::SpatialSampling sampling;
    orla::PoissonSampler::Sample(cloud, sampling, radius, false);
    orla::geometry::PointTree::VectorArray kept(std::size_t(sampling.size()));
    std::vector<int> where(std::size_t(sampling.size()));
    for (int k = 0; k < sampling.size(); ++k) {
      const int p = swp[std::size_t(sampling[k])];
      kept[std::size_t(k)] = points[std::size_t(p)];
      where[std::size_t(k)] = p;
    }
    m_sub[std::size_t(s)] = orla::geometry::PointTree(std::move(kept), std::move(where));
  }
}

std::size_t GlsPlan::memory_bytes() const {
  std::size_t bytes = sizeof(*this);
  for (const auto& sub : m_sub) bytes += sub.memory_bytes();
  return bytes;
}

GlsPlan::MatrixType GlsPlan::compute(const std::vector<int>& features, int from, int to,
                                     ProgressCollecter* progress, std::vector<long>* fits,
                                     ProgressCollecter* stop) const {
  const int n = m_cloud->size();
  from = std::max(0, std::min(from, n));
  to = std::max(from, std::min(to, n));
  const int m = to - from;
  const int F = static_cast<int>(features.size());
  MatrixType result = parallel_zero(static_cast<Eigen::Index>(m_nb_scales) * F, m);
  if (fits) fits->assign(std::size_t(m_nb_scales), 0);
  if (!m_usable || m == 0) return result;

  // The range's points in storage (spatial) order.
  const std::vector<int>& ref = m_cloud->ref_index_data();
  std::vector<int> order;
  order.reserve(std::size_t(m));
  for (int p = 0; p < n; ++p) {
    const int i = ref[std::size_t(p)];
    if (i >= from && i < to) order.push_back(p);
  }
  const auto& points = m_cloud->points_data();
  const auto& normals = m_cloud->normals_data();

  // One work item is a chunk of neighbouring points through all scales: its columns are
  // written while they are in cache, and no barrier separates the scales.
  const int S = m_nb_scales;
  const int chunks = (m + kChunk - 1) / kChunk;
  std::vector<long> totals(std::size_t(S), 0);
  int reported = -1;
  int done = 0;
  std::atomic<bool> stopping{false};
#pragma omp parallel
  {
    PlanFit fit;
    fit.setPlaneTest(m_plane_test);
    std::vector<Neighbour> neighbours;
    neighbours.reserve(256);
    std::vector<long> local(std::size_t(S), 0);
    const bool caller = omp_get_thread_num() == 0;
    const bool reporter = progress && caller;
#pragma omp for schedule(dynamic, 1) nowait
    for (int chunk = 0; chunk < chunks; ++chunk) {
      if (stopping.load(std::memory_order_relaxed)) continue;
      const int k0 = chunk * kChunk, k1 = std::min(m, k0 + kChunk);
      for (int s = 0; s < S; ++s) {
        const float t = m_scales[std::size_t(s)];
        const orla::geometry::PointTree& sub = m_sub[std::size_t(s)];
        const std::vector<int>& where = sub.ids();
        const Eigen::Index base = static_cast<Eigen::Index>(s) * F;
        auto collect = [&](int q) {
          neighbours.emplace_back(sub.point(q), normals[std::size_t(where[std::size_t(q)])]);
        };
        long fits_here = 0;
        for (int k = k0; k < k1; ++k) {
          const int p = order[std::size_t(k)];
          const Eigen::Vector3f x0 = points[std::size_t(p)];
          neighbours.clear();
          sub.visit_range(x0, t, collect);
          fits_here += spherefit::fitAndProject<3>(fit, neighbours, x0, t).fits;
          if (!fit.isStable()) continue;
          const auto values = spherefit::glsFeatures(fit);
          const Eigen::Index column = ref[std::size_t(p)] - from;
          for (int c = 0; c < F; ++c) {
            const int id = features[std::size_t(c)];
            if (id < 0 || id >= spherefit::kGlsFeatureCount) continue;  // the row keeps its 0
            result(base + c, column) = values(id);
          }
        }
        local[std::size_t(s)] += fits_here;
      }
      int finished;
#pragma omp atomic capture
      finished = ++done;
      if (reporter) {
        // the calling thread reports, as scale indices, how far the chunks have got
        const int level = std::min(S - 1, int(static_cast<long>(finished) * S / chunks));
        while (reported < level) progress->updateprogress(++reported);
      }
      if (stop && caller && stop->stop_requested()) stopping.store(true, std::memory_order_relaxed);
    }
#pragma omp critical(orla_gls_plan_fits)
    for (int s = 0; s < S; ++s) totals[std::size_t(s)] += local[std::size_t(s)];
  }
  if (stopping.load()) throw Interrupted("descriptor computation interrupted");
  // one report per scale in all, whichever thread did the chunks
  if (progress)
    while (reported < S - 1) progress->updateprogress(++reported);
  if (fits) *fits = totals;
  return result;
}

}  // namespace Network
}  // namespace orla
