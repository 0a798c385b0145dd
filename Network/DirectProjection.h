// DirectProjection: the fit extension that moves a point onto the fitted algebraic sphere.
//
// Requires below: the oriented sphere fit (basisCenter(), uc(), ul(), uq(), isPlane()).
// Provides above: project(q), the exact intersection of the line from q along the potential's
// unnormalised gradient g with the sphere: with l = q - c, phi = uc + ul.l + uq |l|^2 and
// g = ul + 2 uq l, the root delta nearer to 0 of uq |g|^2 delta^2 + |g|^2 delta + phi = 0
// (delta = -phi / |g|^2 on a plane), and the point c + l + delta g. Adds no data.
//
// Degenerate fits are not special-cased: a zero gradient or a negative discriminant gives
// non-finite coordinates, which fittingloop's distance test then rejects.
#pragma once

#include <cmath>

namespace orla {
namespace Network {

template<class DataPoint, class WeightFunc, class Base>
class DirectProjection : public Base {
public:
    using Scalar = typename Base::Scalar;
    using VectorType = typename Base::VectorType;

    VectorType project(const VectorType& q) const
    {
        const VectorType& c = this->basisCenter();
        const VectorType lq = q - c;
        const Scalar uc = this->uc();
        const Scalar uq = this->uq();
        const VectorType& ul = this->ul();
        const Scalar potential = uc + ul.dot(lq) + uq * lq.squaredNorm();
        const VectorType g = ul + Scalar(2) * uq * lq;
        const Scalar g2 = g.squaredNorm();
        Scalar delta;
        if (this->isPlane()) {
            delta = -potential / g2;
        } else {
            const Scalar gn = std::sqrt(g2);
            delta = -(gn - std::sqrt(g2 - Scalar(4) * uq * potential)) / (Scalar(2) * uq * gn);
        }
        return c + lq + delta * g;
    }
};

} // namespace Network
} // namespace orla
