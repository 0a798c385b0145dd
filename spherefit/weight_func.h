// Distance weight of a neighbour around the fit's centre, at scale t, with its derivatives with
// regard to the scale and to the weight centre.
#pragma once

#include <cmath>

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

  /// Number of distinct second derivatives a neighbour has (see d2wPacked), and the length of
  /// the packed vector (padded with zeros to a multiple of four).
  static constexpr int NbPacked = 13;
  static constexpr int PackedSize = 16;
  using PackedDerMatrix = Eigen::Matrix<Scalar, PackedSize, 1>;

  /// What the weight and its derivatives of one neighbour share, computed once: |q|^2, |q|,
  /// r = |q| / t (as |q| times 1/t) and the weight itself.
  struct Sample {
    Scalar d2 = Scalar(0);  ///< |q|^2
    Scalar d = Scalar(0);   ///< |q|
    Scalar r = Scalar(0);   ///< d / t
    Scalar w = Scalar(0);   ///< f(r) inside the support, 0 beyond
    bool inside = false;    ///< d <= t
  };

  explicit DistWeightFunc(Scalar t = Scalar(1)) : m_t(t), m_invT(Scalar(1) / t) {}

  /// The scale t (support radius).
  Scalar evalScale() const { return m_t; }

  /// The shared quantities of a neighbour at relative position q.
  Sample sample(const VectorType& q) const {
    Sample s;
    s.d2 = q.squaredNorm();
    s.d = std::sqrt(s.d2);
    s.inside = s.d <= m_t;
    s.r = s.d * m_invT;
    s.w = s.inside ? Kernel::f(s.r) : Scalar(0);
    return s;
  }

  /// Weight of a neighbour at relative position q.
  Scalar w(const VectorType& q) const { return sample(q).w; }

  /// First derivatives (scale, then the weight centre's coordinates). Zero outside the support.
  DerVector dw(const VectorType& q) const { return dw(sample(q), q); }
  DerVector dw(const Sample& s, const VectorType& q) const {
    DerVector r = DerVector::Zero();
    if (!s.inside) return r;
    const Scalar df = Kernel::df(s.r);
    r(0) = -(s.r * m_invT) * df;  // -(d / t^2) f'
    if (s.d > Scalar(0)) r.template tail<Dim>() = (-df * m_invT / s.d) * q.transpose();
    return r;
  }

  /// Second derivatives (symmetric), with the two conventions of the class comment.
  DerMatrix d2w(const VectorType& q) const {
    const PackedDerMatrix p = d2wPacked(sample(q), q);
    DerMatrix r;
    for (int a = 0; a < NbDer; ++a)
      for (int b = 0; b < NbDer; ++b) r(a, b) = p(packedIndex(a, b));
    return r;
  }

  /// The second derivatives as the 13 values that differ: the ten of the upper triangle, then
  /// the three spatial entries below the diagonal. Those three are the same products as their
  /// mirror images taken in the other order ((c q_i) q_j against (c q_j) q_i), so they agree
  /// with them to rounding only; keeping both makes the sums exactly those of the full matrix.
  /// Entry (a, b) of the matrix is packed entry packedIndex(a, b).
  PackedDerMatrix d2wPacked(const Sample& s, const VectorType& q) const {
    PackedDerMatrix p;
    if (!s.inside || !(s.d > Scalar(0))) {
      // Outside the support everything vanishes; at the centre only the scale entry could be
      // non-zero, and it is 2 d f' / t^3 + d^2 f'' / t^4 = 0 there.
      p.setZero();
      return p;
    }
    const Scalar invT2 = m_invT * m_invT;
    const Scalar rr = s.r;
    const Scalar df = Kernel::df(rr);
    const Scalar ddf = Kernel::ddf(rr);
    const Scalar invD = Scalar(1) / s.d;
    p(0) = invT2 * (Scalar(2) * rr * df + rr * rr * ddf);
    const Scalar a = df * m_invT * invD;     // f' / (t d)
    const Scalar b = ddf * invT2;            // f'' / t^2
    const Scalar c = (b - a) * invD * invD;  // (b - a) / d^2, so that c q q^T = (b - a) u u^T
    const Scalar m = -(df * invD + ddf * m_invT) * invT2;
    const VectorType cq = c * q;
    p(1) = m * q(0);
    p(2) = m * q(1);
    p(3) = m * q(2);
    p(4) = q(0) * cq(0) + a;
    p(5) = q(1) * cq(0);
    p(6) = q(2) * cq(0);
    p(7) = q(1) * cq(1) + a;
    p(8) = q(2) * cq(1);
    p(9) = q(2) * cq(2) + a;
    p(10) = q(0) * cq(1);
    p(11) = q(0) * cq(2);
    p(12) = q(1) * cq(2);
    p.template tail<PackedSize - NbPacked>().setZero();
    return p;
  }

  /// Position of matrix entry (a, b) in d2wPacked's result.
  static constexpr int packedIndex(int a, int b) {
    constexpr int table[NbDer][NbDer] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 10, 7, 8}, {3, 11, 12, 9}};
    return table[a][b];
  }

 private:
  Scalar m_t;
  Scalar m_invT;
};

}  // namespace spherefit
}  // namespace orla
