// The 28 descriptor values of a fit, selected by feature id (0..27).
//
// id 0 tau_normalized, 1 kappa_normalized, 2 fitness, 3 dtau_normalized[0],
// 4 dkappa_normalized[0], 5 k1 t, 6 k2 t, 7..9 eta_normalized x, y, z,
// 10..12 dkappa_normalized[1..3], 13..15 dtau_normalized[1..3],
// 16..27 deta_normalized(row, col) at id 16 + 3 col + row (column 0 = scale, 1..3 = x, y, z).
// Any other id gives 0.
#pragma once

#include <Eigen/Core>

namespace orla {
namespace spherefit {

constexpr int kGlsFeatureCount = 28;

/// Value of feature `id` of a fit made of the GlsFitWith layers.
template <class Fit>
typename Fit::Scalar glsFeature(const Fit& fit, int id) {
  using Scalar = typename Fit::Scalar;
  const Scalar t = fit.evalScale();
  if (id == 0) return fit.tau_normalized();
  if (id == 1) return fit.kappa_normalized();
  if (id == 2) return fit.fitness();
  if (id == 3) return fit.dtau_normalized()(0);
  if (id == 4) return fit.dkappa_normalized()(0);
  if (id == 5) return fit.k1() * t;
  if (id == 6) return fit.k2() * t;
  if (id >= 7 && id <= 9) return fit.eta_normalized()(id - 7);
  if (id >= 10 && id <= 12) return fit.dkappa_normalized()(id - 9);
  if (id >= 13 && id <= 15) return fit.dtau_normalized()(id - 12);
  if (id >= 16 && id <= 27) return fit.deta_normalized()((id - 16) % 3, (id - 16) / 3);
  return Scalar(0);
}

/// All 28 values at once (deta_normalized and the GLS rows computed once).
template <class Fit>
Eigen::Matrix<typename Fit::Scalar, kGlsFeatureCount, 1> glsFeatures(const Fit& fit) {
  using Scalar = typename Fit::Scalar;
  Eigen::Matrix<Scalar, kGlsFeatureCount, 1> v;
  const Scalar t = fit.evalScale();
  const auto dtau = fit.dtau_normalized();
  const auto dkappa = fit.dkappa_normalized();
  const auto eta = fit.eta_normalized();
  const auto deta = fit.deta_normalized();
  v(0) = fit.tau_normalized();
  v(1) = fit.kappa_normalized();
  v(2) = fit.fitness();
  v(3) = dtau(0);
  v(4) = dkappa(0);
  v(5) = fit.k1() * t;
  v(6) = fit.k2() * t;
  for (int i = 0; i < 3; ++i) {
    v(7 + i) = eta(i);
    v(10 + i) = dkappa(1 + i);
    v(13 + i) = dtau(1 + i);
  }
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) v(16 + 3 * c + r) = deta(r, c);
  return v;
}

}  // namespace spherefit
}  // namespace orla
