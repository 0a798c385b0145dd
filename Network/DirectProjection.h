// DirectProjection: the fit extension that moves a point onto the fitted algebraic sphere.
//
// Requires below: the oriented sphere fit (basisCenter(), uc(), ul(), uq(), isPlane()).
// Provides above: project(q), the exact intersection of the line from q along the potential's
// unnormalised gradient g with the sphere: with l = q - c, phi = uc + ul.l + uq |l|^2 and
// g = ul + 2 uq l, the root delta nearer to 0 of uq |g|^2 delta^2 + |g|^2 delta + phi = 0
// (delta = -phi / |g|^2 on a plane), and the point c + l + delta g. Adds no data.
//
// The formula is the sphere-fit library's own projection step, which this layer takes over
// unchanged. Degenerate fits are not special-cased: a zero gradient or a negative discriminant
// gives non-finite coordinates, which fittingloop tests for.
#pragma once

#include "spherefit/projection.h"

namespace orla {
namespace Network {

template <class DataPoint, class WeightFunc, class Base>
class DirectProjection : public spherefit::SphereProjection<DataPoint, WeightFunc, Base> {
 public:
  using Scalar = typename Base::Scalar;
  using VectorType = typename Base::VectorType;
};

}  // namespace Network
}  // namespace orla
