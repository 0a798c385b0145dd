// The fit of the descriptor computation and the names the descriptor code gives to its loop.
//
// The fit, its fit-and-project loop and its feature table are spherefit's (spherefit/gls_fit.h,
// spherefit/fit_loop.h, spherefit/gls_feature.h); this header only names them for the
// descriptor code: GlsDescriptorFit is spherefit's GlsFit on the kd-tree's neighbour views
// (DirectProjection, the projection layer on top, is spherefit's SphereProjection), and
// fitting() / fittingloop() are spherefit's fitAt() / fitAndProject() with the descriptor code's
// arguments. Neither allocates: the fit is a fixed-size object and the range query keeps its
// own stack.
#pragma once

#include "geometry/Geometry.h"
#include "spherefit/fit_loop.h"
#include "spherefit/gls_feature.h"
#include "spherefit/gls_fit.h"

#include <Eigen/Core>

namespace orla {
namespace Network {

/// The projection layer of the descriptor fit: c + l + delta g onto the fitted sphere.
template <class DataPoint, class WeightFunc, class Base>
using DirectProjection = spherefit::SphereProjection<DataPoint, WeightFunc, Base>;

using GlsNeighbor = orla::geometry::NeighborView_NEW<float, 3, false>;
using GlsDescriptorFit = spherefit::GlsFitWith<GlsNeighbor, DirectProjection>;
using GlsPointQuery = orla::geometry::RangeNeighborQuery<orla::geometry::PointQuery<float, 3>>;

/// One fit at radius t evaluated at x, on the neighbours the query yields (spherefit::fitAt).
/// The query keeps the centre and radius it was made with, so every fit of one loop sees the
/// same neighbours.
template <class Fit>
void fitting(Fit& fit, GlsPointQuery& query, const Eigen::Vector3f& x, float t) {
  spherefit::fitAt(fit, query, x, t);
}

/// spherefit::fitAndProject with at most max_iterations fits, stopping when the projection
/// moves the point by at most 0.1 t. Returns the number of fits made; result receives the
/// point where the loop leaves it (the last projection, or the last evaluation point when a
/// fit is not ready or its projection is not finite; p when no fit is made).
template <class Fit>
int fittingloop(Fit& fit, GlsPointQuery& query, const Eigen::Vector3f& p, float t,
                int max_iterations, Eigen::Vector3f& result) {
  const auto loop = spherefit::fitAndProject<3>(fit, query, p, t, 0.1, max_iterations);
  result = loop.last();
  return loop.fits;
}

}  // namespace Network
}  // namespace orla
