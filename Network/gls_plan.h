// orla::Network::GlsPlan: the part of the multi-scale descriptor computation that belongs to a
// cloud rather than to its points, prepared once: the minimum and maximum scale of the scale
// reference (Network/scale_reference.h), the geometric series of scales, and per scale the
// Poisson-disk sampling (radius 0.1 t) with its thinned sub-cloud in a compact kd-tree. compute()
// then gives the descriptor columns of any range of points, so the slices of one cloud share all of
// it.
//
// Per point and scale, compute() collects the sub-cloud's points strictly closer than t once,
// runs spherefit's fit-and-project loop on them and writes the feature values of a stable last
// fit. Points are visited in the order of the cloud's kd-tree (a spatial order, so neighbouring
// points reuse the same part of the sub-cloud), in dynamically scheduled chunks; each thread owns
// its fit and neighbour buffer, columns are disjoint, fit counts are summed per thread. The
// neighbours reach the fit in the order the cloud's own range queries would give, so the values
// do not depend on the thread count or the chunking.
//
// The plan reads the cloud's positions, normals and kd-tree order: the cloud must have its tree
// built and stay unchanged while the plan is used.
#pragma once

#include <Eigen/Core>

#include <vector>

#include "Network/ProgressCollecter.h"
#include "Network/scale_reference.h"
#include "geometry/Geometry.h"
#include "geometry/PointTree.h"
#include "spherefit/oriented_sphere_fit.h"

namespace orla {
namespace Network {

class GlsPlan {
 public:
  using MatrixType = Eigen::MatrixXf;

  // Prepares the schedule, samplings and sub-cloud trees of `cloud` (its kd-tree built); the
  // fits tell planes from spheres by `plane_test` (spherefit/oriented_sphere_fit.h). max_scale is
  // a fraction of the box diagonal (box_diagonal) or a multiple of the median spacing (spacing).
  GlsPlan(const orla::Geometry& cloud, int nb_scales, float max_scale,
          spherefit::PlaneTest plane_test = spherefit::PlaneTest::absolute,
          ScaleReference reference = ScaleReference::box_diagonal);

  // Mean distance of the points to their tenth nearest neighbour (neighbours at the box
  // diagonal or farther do not count; 0 for an empty cloud). The kd-tree must be built.
  static float minimum_scale(const orla::Geometry& cloud);
  // Median distance of the points to their tenth nearest neighbour (the lower median; 0 for an
  // empty cloud): a few far points or a far scene do not move it. The kd-tree must be built.
  static float median_spacing(const orla::Geometry& cloud);
  // count radii from min_scale to max_scale in a geometric series.
  static std::vector<float> scale_series(float min_scale, float max_scale, int count);

  // False when no descriptor can be computed: no points, no scales, normals missing, or a
  // minimum or maximum scale that is zero or not finite. compute() then gives zeros.
  bool usable() const { return m_usable; }
  const orla::Geometry& cloud() const { return *m_cloud; }
  int nb_scales() const { return m_nb_scales; }
  float max_scale() const { return m_max_scale; }
  ScaleReference reference() const { return m_reference; }
  float diagonal() const { return m_diag; }
  float min_scale() const { return m_min_scale; }
  float max_scale_abs() const { return m_max_scale_abs; }
  spherefit::PlaneTest plane_test() const { return m_plane_test; }
  const std::vector<float>& scales() const { return m_scales; }
  // The thinned sub-cloud of scale s (its ids are the cloud's storage positions).
  const orla::geometry::PointTree& sub_cloud(int s) const { return m_sub[std::size_t(s)]; }
  std::size_t memory_bytes() const;

  // Descriptor columns of the points with insertion indices from..to-1 (clamped to the cloud):
  // nb_scales() * features.size() rows, row s * F + c holding feature features[c] at scale s
  // (spherefit's feature table; other ids give 0), zero blocks where the last fit is not stable.
  // `progress` (may be null) is advanced once per scale; `fits`, when given, receives the number
  // of fits made per scale. `stop` (may be null) is asked after every chunk of points the calling
  // thread computes (ProgressCollecter::stop_requested); when it says so the other threads start
  // no new chunk and Interrupted is thrown.
  MatrixType compute(const std::vector<int>& features, int from, int to,
                     ProgressCollecter* progress = nullptr, std::vector<long>* fits = nullptr,
                     ProgressCollecter* stop = nullptr) const;

 private:
  const orla::Geometry* m_cloud;
  int m_nb_scales = 0;
  float m_max_scale = 0.f;
  ScaleReference m_reference = ScaleReference::box_diagonal;
  float m_diag = 0.f;
  float m_min_scale = 0.f;
  float m_max_scale_abs = 0.f;
  bool m_usable = false;
  spherefit::PlaneTest m_plane_test = spherefit::PlaneTest::absolute;
  std::vector<float> m_scales;
  std::vector<orla::geometry::PointTree> m_sub;
};

}  // namespace Network
}  // namespace orla
