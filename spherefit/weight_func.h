// Distance weight of a neighbour around the fit's centre, at scale t, with its derivatives with
// regard to the scale and to the weight centre.
#pragma once

#include <Eigen/Core>

#include "spherefit/weight_kernel.h"

namespace orla {
namespace spherefit {

/// Weight w(q) = f(|q| / t) for |q| <= t, 0 beyond, where q = p - c is the neighbour's position
/// relative to the centre c and f a kernel such as SmoothWeightKernel.
///
/// Derivative index a: 0 = scale t, 1 + j = coordinate j of the weight centre (the frame stays at
/// c, only the weight moves). Conventions of the second derivatives, which the descriptor values
/// depend on:
///  - the mixed scale/space entries are -(q_j / t^2)(f'/d + f''/t), i.e. taken in terms of
///    the neighbour's relative position rather than the weight centre;
///  - a neighbour at the centre (d = 0) has zero spatial and mixed second derivatives.
template <class DataPoint, class Kernel>
class DistWeightFunc {
 public:
  using Scalar = typename DataPoint::Scalar;
  using VectorType = typename DataPoint::VectorType;
  static constexpr int Dim = VectorType::RowsAtCompileTime;
  static constexpr int NbDer = Dim + 1;
  using DerVector = Eigen::Matrix<Scalar, 1, NbDer>;      ///< one value per derivative index
  using DerMatrix = Eigen::Matrix<Scalar, NbDer, NbDer>;  ///< second derivatives

  explicit DistWeightFunc(Scalar t = Scalar(1)) : m_t(t), m_invT(Scalar(1) / t) {}

  /// The scale t (support radius).
  Scalar evalScale() const { return m_t; }

  /// Weight of a neighbour at relative position q.
  Scalar w(const VectorType& q) const {
    const Scalar d = q.norm();
    return d <= m_t ? Kernel::f(d * m_invT) : Scalar(0);
  }

  /// First derivatives (scale, then the weight centre's coordinates). Zero outside the support.
  DerVector dw(const VectorType& q) const {
    DerVector r = DerVector::Zero();
    const Scalar d = q.norm();
    if (d > m_t) return r;
    const Scalar rr = d * m_invT;
    const Scalar df = Kernel::df(rr);
    r(0) = -(rr * m_invT) * df;  // -(d / t^2) f'
    if (d > Scalar(0)) r.template tail<Dim>() = (-df * m_invT / d) * q.transpose();
    return r;
  }

  /// Second derivatives (symmetric), with the two conventions of the class comment.
  DerMatrix d2w(const VectorType& q) const {
    DerMatrix r;
    const Scalar d = q.norm();
    if (d > m_t || !(d > Scalar(0))) {
      // Outside the support everything vanishes; at the centre only the scale entry could be
      // non-zero, and it is 2 d f' / t^3 + d^2 f'' / t^4 = 0 there.
      r.setZero();
      return r;
    }
    const Scalar invT2 = m_invT * m_invT;
    const Scalar rr = d * m_invT;
    const Scalar df = Kernel::df(rr);
    const Scalar ddf = Kernel::ddf(rr);
    const Scalar invD = Scalar(1) / d;
    r(0, 0) = invT2 * (Scalar(2) * rr * df + rr * rr * ddf);
    const Scalar a = df * m_invT * invD;     // f' / (t d)
    const Scalar b = ddf * invT2;            // f'' / t^2
    const Scalar c = (b - a) * invD * invD;  // (b - a) / d^2, so that c q q^T = (b - a) u u^T
    r.template bottomRightCorner<Dim, Dim>().noalias() = c * (q * q.transpose());
    r.template bottomRightCorner<Dim, Dim>().diagonal().array() += a;
    const VectorType mixed = (-(df * invD + ddf * m_invT) * invT2) * q;
    r.template block<1, Dim>(0, 1) = mixed.transpose();
    r.template block<Dim, 1>(1, 0) = mixed;
    return r;
  }

 private:
  Scalar m_t;
  Scalar m_invT;
};

}  // namespace spherefit
}  // namespace orla
