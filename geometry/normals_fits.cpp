// Step 1 of the normal estimate: the plane fits, and the noise of a cloud measured on them.
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/normals_steps.h"

namespace orla::geometry::normal_steps {

namespace {

// The plane fit of point i over its m nearest neighbours idx (squared distances d2, ascending):
// its fit, and its unoriented normal into `normal`. Returns false where the neighbourhood defines
// no plane (the normal is then +z and the spread 1/3).
bool fit_point(const orla::Geometry& cloud, int i, const int* idx, const float* d2, int m, Fit& fit,
               Vec3& normal) {
  const Vec3 p = cloud.point(i);
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (int j = 0; j < m; ++j) mean += (cloud.point(idx[j]) - p).cast<double>();
  mean /= double(m + 1);
  Eigen::Matrix3d cov = mean * mean.transpose();  // the point itself, at 0 - mean
  for (int j = 0; j < m; ++j) {
    const Eigen::Vector3d q = (cloud.point(idx[j]) - p).cast<double>() - mean;
    cov += q * q.transpose();
  }
  fit = Fit{};
  fit.centroid = p + mean.cast<float>();
  fit.radius = m > 0 ? std::sqrt(d2[m - 1]) : 0.f;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(cov);
  const Eigen::Vector3d ev = solver.eigenvalues();
  const double sum = ev.sum();
  normal = Vec3::UnitZ();
  bool planar = false;
  if (m >= 2 && sum > 0 && std::isfinite(sum) && ev(1) > 1e-12 * sum) {
    normal = solver.eigenvectors().col(0).cast<float>().normalized();
    fit.spread = float(std::max(0.0, ev(0)) / sum);
    fit.residual = float(std::sqrt(std::max(0.0, ev(0)) / double(m + 1)));
    planar = true;
  }
  if (!normal.allFinite()) {
    normal = Vec3::UnitZ();
    fit.spread = 1.f / 3.f;
  }
  return planar;
}

// The value of value(fit) that the share `share` of the plane fits lie below (0 for none).
template <typename Value>
float quantile_over(const std::vector<Fit>& fits, Value value, double share) {
  std::vector<float> values;
  values.reserve(fits.size());
  for (const Fit& f : fits) values.push_back(value(f));
  if (values.empty()) return 0.f;
  const auto at = values.begin() + std::ptrdiff_t(double(values.size()) * share);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

template <typename Value>
float median_over(const std::vector<Fit>& fits, Value value) {
  return quantile_over(fits, value, 0.5);
}

}  // namespace

PlaneFits fit_planes(orla::Geometry& cloud, int k, int kg, const Progress& progress) {
  const int n = cloud.size();
  PlaneFits out;
  out.fits.resize(static_cast<std::size_t>(n));
  out.graph.assign(std::size_t(n) * std::size_t(kg), -1);
  out.kg = kg;
  long degenerate = 0;
  chunked(n, 0.f, 0.45f, progress, [&](int begin, int end) {
#pragma omp parallel reduction(+ : degenerate)
    {
      auto query = cloud.k_nearest_neighbors(0, k);
      int idx[kMaxNeighbours];
      float d2[kMaxNeighbours];
#pragma omp for schedule(static)
      for (int i = begin; i < end; ++i) {
        const int m = nearest(query, i, idx, d2);
        Vec3 normal;
        if (!fit_point(cloud, i, idx, d2, m, out.fits[std::size_t(i)], normal)) ++degenerate;
        cloud.normal(i) = normal;
        int* row = &out.graph[std::size_t(i) * std::size_t(kg)];
        for (int j = 0; j < std::min(m, kg); ++j) row[j] = idx[j];
      }
    }
  });
  out.degenerate = degenerate;
  return out;
}

float median_residual(const std::vector<Fit>& fits) {
  return median_over(fits, [](const Fit& f) { return f.residual; });
}

float median_radius(const std::vector<Fit>& fits) {
  return median_over(fits, [](const Fit& f) { return f.radius; });
}

FitSpread sample_noise(const orla::Geometry& cloud, int k) {
  const int n = cloud.size();
  if (n == 0) return {};
  const int stride = std::max(1, n / kNoiseSample);
  const int count = (n + stride - 1) / stride;
  std::vector<Fit> fits(static_cast<std::size_t>(count));
#pragma omp parallel
  {
    auto query = cloud.k_nearest_neighbors(0, k);
    int idx[kMaxNeighbours];
    float d2[kMaxNeighbours];
    Vec3 normal;
#pragma omp for schedule(static)
    for (int s = 0; s < count; ++s) {
      const int i = s * stride;
      const int m = nearest(query, i, idx, d2);
      fit_point(cloud, i, idx, d2, m, fits[std::size_t(s)], normal);
    }
  }
  FitSpread level;
  level.radius = median_radius(fits);
  level.residual = median_residual(fits);
  level.low_residual = quantile_over(
      fits, [](const Fit& f) { return f.residual; }, 0.25);
  return level;
}

}  // namespace orla::geometry::normal_steps
