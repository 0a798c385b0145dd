/*
 * Measures how far points scatter about their surface and shifts each one along its normal by a
 * weighted mean of its neighbours' offsets. Each pass of denoise_along_normals scales its offset
 * weight by the residual measured after the pass before, collects the new positions in a separate
 * array, writes them back, drops the kd-tree and measures again. That measurement rebuilds the
 * tree the next pass queries, so these steps must keep their order. Normals are read but not
 * changed, and the dot products take them to be unit length.
 */
#include "geometry/denoise.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orla::geometry {

namespace {

using Vec3 = Eigen::Vector3f;
constexpr int kMaxNeighbours = 64;
constexpr int kNoiseSample = 1 << 16;

// The offset of q from p (normals np, nq) along the mean of their normals: its height above p's
// tangent plane less what the surface's curvature puts there.
inline float offset(const Vec3& p, const Vec3& np, const Vec3& q, const Vec3& nq) {
  return 0.5f * (np + nq).dot(q - p);
}

template <typename T>
T median(std::vector<T>& v) {
  // Reorders v. For an even count it takes the upper middle value: 3 for 1 2 3 4.
  if (v.empty()) return T(0);
  const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

NoiseLevel measure_noise(orla::Geometry& cloud, int k) {
  const int n = cloud.size();
  if (n == 0) return {};
  if (!cloud.has_kdtree()) cloud.build_kdtree();
  k = std::clamp(k, 1, kMaxNeighbours);
  // 200000 points give a stride of 3 and a count of 66667.
  const int stride = std::max(1, n / kNoiseSample);
  const int count = (n + stride - 1) / stride;
  // -1 marks a sample without a usable neighbour; real residuals are never negative, so these can
  // be removed before the median.
  std::vector<float> residuals(static_cast<std::size_t>(count), -1.f),
      radii(static_cast<std::size_t>(count), 0.f);
  const float within = std::cos(25.f * float(M_PI / 180.0));
#pragma omp parallel
  {
    auto query = cloud.k_nearest_neighbors(0, k);
#pragma omp for schedule(static)
    for (int s = 0; s < count; ++s) {
      const int i = s * stride;
      const Vec3 p = cloud.point(i);
      const Vec3 np = cloud.normal(i);
      query.set_index(i);
      double sum = 0;
      int m = 0;
      float far2 = 0.f;
      for (const auto& nb : query) {
        const int j = nb.index();
        if (j < 0) continue;
        far2 = std::max(far2, nb.squaredDistance());
        // Written as a negated test so that a NaN normal is skipped too.
        if (!(np.dot(cloud.normal(j)) > within)) continue;
        const float d = offset(p, np, cloud.point(j), cloud.normal(j));
        sum += double(d) * d;
        ++m;
      }
      radii[std::size_t(s)] = std::sqrt(far2);
      if (m > 0) residuals[std::size_t(s)] = float(std::sqrt(sum / (2.0 * m)));
    }
  }
  residuals.erase(std::remove(residuals.begin(), residuals.end(), -1.f), residuals.end());
  NoiseLevel level;
  level.residual = median(residuals);
  level.radius = median(radii);
  return level;
}

DenoiseReport denoise_along_normals(orla::Geometry& cloud, const DenoiseOptions& options,
                                    const std::function<void(float)>& progress) {
  DenoiseReport report;
  const int n = cloud.size();
  if (n == 0) return report;
  report.before = measure_noise(cloud);
  // Gives the first pass its noise level, and is the result when there are no passes.
  report.after = report.before;
  const int k = std::clamp(options.neighbours, 1, kMaxNeighbours);
  const float angle = std::max(options.normal_angle, 1e-3f) * float(M_PI / 180.0);
  // normal weight exp(-(1 - c)^2 / w) with 1 - c ~ angle^2 / 2
  const float normal_width = 2.f * std::pow(1.f - std::cos(angle), 2.f);
  std::vector<Vec3> moved(static_cast<std::size_t>(n));
  const int passes = std::max(0, options.iterations);
  for (int pass = 0; pass < passes; ++pass) {
    const float noise = std::max(report.after.residual, 1e-30f);
    // With a residual of 0.01 and an option of 2, an offset of 0.02 weighs exp(-0.5) = 0.61.
    const float offset_width = 2.f * std::pow(options.offset_width * noise, 2.f);
    bool any = false;
    const auto& ref = cloud.ref_index_data();  // storage order: neighbours close in memory
#pragma omp parallel reduction(|| : any)
    {
      auto query = cloud.k_nearest_neighbors(0, k);
      int idx[kMaxNeighbours];
      float d2[kMaxNeighbours];
#pragma omp for schedule(static)
      for (int s = 0; s < n; ++s) {
        const int i = ref[std::size_t(s)];
        const Vec3 p = cloud.point(i);
        const Vec3 nrm = cloud.normal(i);
        query.set_index(i);
        int m = 0;
        float far2 = 0.f;
        for (const auto& nb : query) {
          if (nb.index() < 0 || m >= kMaxNeighbours) continue;
          idx[m] = nb.index();
          d2[m] = nb.squaredDistance();
          far2 = std::max(far2, d2[m++]);
        }
        // The farthest neighbour thus weighs exp(-1) = 0.37.
        const float spatial_width = std::max(far2, 1e-30f);  // 2 sigma^2 with sigma = r / sqrt 2
        double sum_w = 1.0, sum_wd = 0.0;                    // the point itself: offset 0
        for (int t = 0; t < m; ++t) {
          const int j = idx[t];
          const Vec3& nj = cloud.normal(j);
          const float c = nrm.dot(nj);
          if (!(c > 0.f)) continue;
          const float d = offset(p, nrm, cloud.point(j), nj);
          const float w = std::exp(-d2[t] / spatial_width - (1.f - c) * (1.f - c) / normal_width -
                                   d * d / offset_width);
          // On a cloud without noise the squared offset width rounds to 0 in float, and an offset
          // of 0 gives 0 / 0; one NaN would spoil both sums.
          if (!std::isfinite(w)) continue;
          sum_w += w;
          sum_wd += double(w) * d;
        }
        const float shift = float(sum_wd / sum_w);
        moved[std::size_t(i)] = p + shift * nrm;
        any = any || shift != 0.f;
      }
    }
    // Written back only after the parallel loop, so every point is computed from the positions
    // before this pass.
    for (int i = 0; i < n; ++i) cloud.point(i) = moved[std::size_t(i)];
    cloud.reset_kdtree();
    report.after = measure_noise(cloud);
    if (progress) progress(float(pass + 1) / float(passes));
    // If nothing moved, another pass would compute the same again.
    if (!any) break;
  }
  if (progress) progress(1.f);
  return report;
}

}  // namespace orla::geometry
