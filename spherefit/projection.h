// Projection of a point onto the fitted sphere along the field's gradient.
//
// Requires below: OrientedSphereFit (basisCenter(), uc(), ul(), uq(), isPlane()).
// Provides above: project(z) = c + l + delta g with l = z - c, phi = uc + ul.l + uq |l|^2,
// g = ul + 2 uq l and delta the root nearer to 0 of uq |g|^2 delta^2 + |g|^2 delta + phi = 0
// (its linear version -phi / |g|^2 when isPlane()). A zero gradient or a negative
// discriminant gives non-finite coordinates; callers test the result.
#pragma once

#include <cmath>

namespace orla {
namespace spherefit {

template <class DataPoint, class WeightFunc, class T>
class SphereProjection : public T {
  using Base = T;

 public:
  using Scalar = typename Base::Scalar;
  using VectorType = typename Base::VectorType;

  VectorType project(const VectorType& z) const {
    const VectorType l = z - this->basisCenter();
    const Scalar uc = this->uc();
    const Scalar uq = this->uq();
    const VectorType& ul = this->ul();
    const Scalar phi = uc + ul.dot(l) + uq * l.squaredNorm();
    const VectorType g = ul + Scalar(2) * uq * l;
    const Scalar gNorm2 = g.squaredNorm();
    Scalar delta;
    if (this->isPlane()) {
      delta = -phi / gNorm2;
    } else {
      const Scalar gNorm = std::sqrt(gNorm2);
      delta = -(gNorm - std::sqrt(gNorm2 - Scalar(4) * uq * phi)) / (Scalar(2) * uq * gNorm);
    }
    return this->basisCenter() + l + delta * g;
  }
};

}  // namespace spherefit
}  // namespace orla
