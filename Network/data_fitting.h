// The fit of the descriptor computation and its fit-and-project loop.
//
// GlsDescriptorFit is the sphere fit with every GLS layer (scale/space and MLS derivatives,
// curvature, GLS parameters and derivatives) topped with DirectProjection, on the kd-tree's
// neighbour views. fitting() makes one weighted fit at radius t evaluated at x; fittingloop()
// re-centres the fit on its own projection until a move is at most a tenth of the radius.
// Neither allocates: the fit is a fixed-size object and the range query keeps its own stack.
#pragma once

#include "Network/DirectProjection.h"
#include "geometry/Geometry.h"
#include "spherefit/gls_fit.h"

#include <Eigen/Core>

namespace orla {
namespace Network {

using GlsNeighbor = orla::geometry::NeighborView_NEW<float, 3, false>;
using GlsDescriptorFit = orla::spherefit::GlsFitWith<GlsNeighbor, DirectProjection>;
using GlsPointQuery = orla::geometry::RangeNeighborQuery<orla::geometry::PointQuery<float, 3>>;

// setWeightFunc(t), init(x), addNeighbor for every neighbour the query yields, finalize, and
// computeCurvature(true) on a stable fit. The query keeps the centre and radius it was made
// with, so every fit of one loop sees the same neighbours.
template <class Fit>
void fitting(Fit& fit, GlsPointQuery& query, const Eigen::Vector3f& x, float t) {
  fit.setWeightFunc(typename Fit::WeightFunction(t));
  fit.init(x);
  for (const auto& neighbor : query) fit.addNeighbor(neighbor);
  fit.finalize();
  if (fit.isStable()) fit.computeCurvature(true);
}

// At most max_iterations fits; stops when the projection moves the point by at most 0.1 t.
// Returns the number of fits made; result receives the final evaluation point.
//
// A fit that is not ready (too few neighbours) or whose projection is not finite (zero
// gradient, negative discriminant) ends the loop at once with the point where it was: fitting
// again at non-finite coordinates would only throw away the last fit, which stays the result.
template <class Fit>
int fittingloop(Fit& fit, GlsPointQuery& query, const Eigen::Vector3f& p, float t,
                int max_iterations, Eigen::Vector3f& result) {
  const float eps = static_cast<float>(0.1 * static_cast<double>(t));
  Eigen::Vector3f x = p;
  int i = 0;
  while (i < max_iterations) {
    fitting(fit, query, x, t);
    ++i;
    if (!fit.isReady()) break;
    const Eigen::Vector3f projected = fit.project(x);
    if (!projected.allFinite()) break;
    const float d = (x - projected).norm();
    x = projected;
    if (d <= eps) break;
  }
  result = x;
  return i;
}

}  // namespace Network
}  // namespace orla
