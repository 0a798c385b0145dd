#include "geometry/normals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/normals_steps.h"

namespace orla::geometry {

using normal_steps::fit_planes;
using normal_steps::FitSpread;
using normal_steps::follow_sharp_edges;
using normal_steps::kMaxNeighbours;
using normal_steps::median_residual;
using normal_steps::nearest;
using normal_steps::orient_pieces;
using normal_steps::Oriented;
using normal_steps::Pieces;
using normal_steps::PlaneFits;
using normal_steps::sample_noise;
using normal_steps::support_directions;
using normal_steps::Vec3;
using normal_steps::VecArray;

NormalReport estimate_normals(orla::Geometry& cloud, const NormalOptions& options,
                              const std::function<void(float)>& progress) {
  NormalReport report;
  const int n = cloud.size();
  cloud.normals_data().assign(std::size_t(n), Vec3::UnitZ());
  if (n == 0) return report;
  const int k = std::clamp(options.neighbours, 2, kMaxNeighbours);
  const int kg = std::clamp(options.orientation_neighbours, 1, k);
  const int kc = std::clamp(options.plane_candidates, 1, kMaxNeighbours);

  cloud.build_kdtree();
  const int k_clean = std::min(options.clean_neighbours, k);
  const bool fewer = k_clean >= 3 && k_clean < k;
  const bool inlier_rule = options.noisy_inlier_band > 0.f;
  const FitSpread level = inlier_rule ? sample_noise(cloud, k) : FitSpread{};
  const FitSpread small = fewer ? sample_noise(cloud, k_clean) : FitSpread{};
  const int k_fit = fewer && small.low_residual < options.clean_noise * small.radius ? k_clean : k;
  const bool noisy =
      inlier_rule && level.radius > 0.f && level.residual >= options.inlier_noise * level.radius;
  PlaneFits planes = fit_planes(cloud, k_fit, std::min(kg, k_fit), progress);
  report.neighbours = k_fit;
  report.degenerate = planes.degenerate;
  const Oriented oriented =
      orient_pieces(cloud, planes, options.follow_arcs, options.isolated_radius, progress);
  const Pieces& pieces = oriented.pieces;
  report.flipped_pieces = oriented.flipped;
  report.pieces = pieces.count;
  if (progress) progress(0.7f);
  planes.graph.clear();
  planes.graph.shrink_to_fit();
  // a noisy cloud's inlier band: that many times its noise (the median residual of the fits)
  const float band = noisy ? options.noisy_inlier_band * median_residual(planes.fits) : 0.f;
  const int candidates =
      band > 0.f ? std::clamp(options.noisy_plane_candidates, 1, kMaxNeighbours) : kc;
  follow_sharp_edges(cloud, planes.fits, pieces, candidates, options.crease_signs, band, progress);
  if (progress) progress(1.f);
  return report;
}

NormalOptions plain_normal_options() {
  NormalOptions options;
  options.clean_neighbours = 0;
  options.follow_arcs = false;
  options.crease_signs = false;
  options.noisy_inlier_band = 0.f;
  options.isolated_radius = 0.f;
  return options;
}

NormalReport orient_normals(orla::Geometry& cloud, const NormalOptions& options,
                            const std::function<void(float)>& progress) {
  const int n = cloud.size();
  if (n == 0) return {};
  // The signs come from normals estimated on a copy of the cloud (steps 1 to 4: consistent over
  // every piece, outward, and right across creases): each normal of the cloud keeps its
  // direction and takes the side of its estimated counterpart.
  orla::Geometry estimated;
  for (int i = 0; i < n; ++i) estimated.push_back(cloud.point(i), cloud.normal(i));
  const NormalReport report = estimate_normals(estimated, options, progress);
  for (int i = 0; i < n; ++i)
    if (cloud.normal(i).dot(estimated.normal(i)) < 0) cloud.normal(i) *= -1.f;
  return report;
}

HullFacing hull_facing(orla::Geometry& cloud) {
  // A stray point (its kStrayNeighbours-th neighbour further than kStray times the median such
  // distance) is no support point: its normal, a file's or an estimate's, says nothing of the
  // surface's side, and two of them hold a good part of the 26 directions.
  constexpr int kStrayNeighbours = 8;
  constexpr float kStray = 8.f;
  constexpr int kStrayRounds = 32;  // support points found to be strays, at most 26 a round
  HullFacing r;
  const int n = cloud.size();
  if (n == 0 || int(cloud.normals_data().size()) != n) return r;
  if (!cloud.has_kdtree()) cloud.build_kdtree();
  const auto dirs = support_directions();
  std::vector<std::uint8_t> stray(std::size_t(n), 0);
  std::array<int, 26> support;
  // the support points of the points not known to be strays; ties go to the lowest index, so
  // they are those of a loop over all points in order
  auto find_support = [&] {
    std::array<float, 26> extent;
    extent.fill(-std::numeric_limits<float>::infinity());
    support.fill(-1);
#pragma omp parallel
    {
      std::array<float, 26> far = extent;
      std::array<int, 26> at = support;
#pragma omp for schedule(static) nowait
      for (int i = 0; i < n; ++i) {
        if (stray[std::size_t(i)]) continue;
        const Vec3 q = cloud.point(i);
        for (std::size_t d = 0; d < dirs.size(); ++d) {
          const float v = q.dot(dirs[d]);
          if (v > far[d]) {
            far[d] = v;
            at[d] = i;
          }
        }
      }
#pragma omp critical
      for (std::size_t d = 0; d < dirs.size(); ++d)
        if (at[d] >= 0 && (far[d] > extent[d] || (far[d] == extent[d] && at[d] < support[d]))) {
          extent[d] = far[d];
          support[d] = at[d];
        }
    }
  };
  const int k = std::min(kStrayNeighbours, n - 1);
  const float limit = k > 0 ? kStray * sample_noise(cloud, k).radius : 0.f;
  find_support();
  if (limit > 0.f && std::isfinite(limit)) {
    auto query = cloud.k_nearest_neighbors(0, k);
    int idx[kMaxNeighbours];
    float d2[kMaxNeighbours];
    for (int round = 0; round < kStrayRounds; ++round) {
      bool found = false;
      for (int s : support) {
        if (s < 0 || stray[std::size_t(s)]) continue;
        const int m = nearest(query, s, idx, d2);
        if (m > 0 && std::sqrt(d2[m - 1]) > limit) {
          stray[std::size_t(s)] = 1;
          found = true;
        }
      }
      if (!found) break;
      find_support();
    }
  }
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    if (support[d] < 0) continue;
    const float along = cloud.normal(support[d]).dot(dirs[d]);
    if (along > 0.f) ++r.outward;
    if (along < 0.f) ++r.inward;
  }
  return r;
}

std::vector<int> normals_without_direction(const orla::Geometry& cloud) {
  std::vector<int> out;
  for (int i = 0; i < cloud.size(); ++i) {
    const Vec3& nrm = cloud.normal(i);
    if (!nrm.allFinite() || nrm.squaredNorm() == 0.f) out.push_back(i);
  }
  return out;
}

NormalReport fill_normals(orla::Geometry& cloud, const std::vector<int>& points,
                          const NormalOptions& options,
                          const std::function<void(float)>& progress) {
  const int n = cloud.size();
  if (points.empty() || n == 0) return {};
  // The estimate runs in place (the cloud needs its kd-tree anyway); the cloud's own normals
  // are kept aside in insertion order and put back, the estimated ones kept where none was.
  VecArray own(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) own[std::size_t(i)] = cloud.normal(i);
  const NormalReport report = estimate_normals(cloud, options, progress);
  std::vector<std::uint8_t> missing(std::size_t(n), 0);
  for (int i : points) missing[std::size_t(i)] = 1;
  const int count = int(points.size());
  VecArray filled(points.size());
#pragma omp parallel
  {
    auto query = cloud.k_nearest_neighbors(0, std::min(16, n));
#pragma omp for schedule(static)
    for (int q = 0; q < count; ++q) {
      const int i = points[std::size_t(q)];
      query.set_index(i);
      int vote = 0;
      for (const auto& nb : query) {
        const int j = nb.index();
        if (j < 0 || missing[std::size_t(j)]) continue;
        vote += cloud.normal(j).dot(own[std::size_t(j)]) < 0.f ? -1 : 1;
      }
      filled[std::size_t(q)] = vote < 0 ? Vec3(-cloud.normal(i)) : cloud.normal(i);
    }
  }
  for (int i = 0; i < n; ++i) cloud.normal(i) = own[std::size_t(i)];
  for (int q = 0; q < count; ++q) cloud.normal(points[std::size_t(q)]) = filled[std::size_t(q)];
  return report;
}

}  // namespace orla::geometry
