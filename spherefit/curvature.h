// Principal curvatures k1, k2 from the spatial derivative of the MLS normal.
//
// Requires below: MlsSphereFitDer (dNormal()) and OrientedSphereFit (ul()).
// Provides above: k1(), k2() (|k1| >= |k2|, signs kept; positive on a convex body with outward
// normals), kMean(), gaussianCurvature(), computeCurvature(bool).
//
// The shape operator is J = dNormal() columns 1..3 restricted to the plane orthogonal to
// eta = ul / |ul|, symmetrised; k1, k2 are its eigenvalues. finalize() already computes them
// this way, so computeCurvature(true) only recomputes the same values.
#pragma once

#include <algorithm>
#include <cmath>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "spherefit/fit_state.h"

namespace orla {
namespace spherefit {

template <class DataPoint, class WeightFunc, class T>
class CurvatureEstimator : public T {
  using Base = T;

 public:
  using Scalar = typename Base::Scalar;
  using VectorType = typename Base::VectorType;

  void init(const VectorType& center) {
    Base::init(center);
    m_k1 = Scalar(0);
    m_k2 = Scalar(0);
  }

  FIT_RESULT finalize() {
    Base::finalize();
    if (this->isReady())
      computeCurvature(true);
    else
      m_k1 = m_k2 = Scalar(0);
    return this->m_state;
  }

  /// Computes k1 and k2 in a tangent basis of the plane orthogonal to eta (useNormal = true),
  /// or in a basis spanned by the two longest columns of the spatial normal derivative
  /// (useNormal = false; that plane is the MLS tangent plane, undefined on a plane where the
  /// derivative vanishes). Does nothing on a fit that is not ready.
  void computeCurvature(bool useNormal) {
    if (!this->isReady()) return;
    const Eigen::Matrix<Scalar, 3, 3> J = this->dNormal().template rightCols<3>();
    Eigen::Matrix<Scalar, 3, 2> B;
    if (useNormal)
      B = tangentBasis(this->ul());
    else
      B = columnBasis(J);
    Eigen::Matrix<Scalar, 2, 2> S = B.transpose() * J * B;
    const Scalar off = Scalar(0.5) * (S(0, 1) + S(1, 0));
    S(0, 1) = S(1, 0) = off;
    Scalar lo, hi;
    symmetricEigenvalues(S, lo, hi);
    m_k1 = lo;
    m_k2 = hi;
    if (std::abs(m_k1) < std::abs(m_k2)) std::swap(m_k1, m_k2);
  }

  Scalar k1() const { return m_k1; }
  Scalar k2() const { return m_k2; }
  Scalar kMean() const { return Scalar(0.5) * (m_k1 + m_k2); }
  Scalar gaussianCurvature() const { return m_k1 * m_k2; }

 protected:
  /// Orthonormal b0, b1 orthogonal to n, built from n's smallest component (lowest index on
  /// ties); b1 = b0 x n.
  static Eigen::Matrix<Scalar, 3, 2> tangentBasis(const VectorType& ul) {
    const Scalar len = ul.norm();
    const VectorType n = len > Scalar(0) ? VectorType(ul / len) : ul;
    int i0 = 0;
    for (int i = 1; i < 3; ++i)
      if (std::abs(n(i)) < std::abs(n(i0))) i0 = i;
    const int i1 = (i0 + 1) % 3, i2 = (i0 + 2) % 3;
    VectorType b0;
    b0(i0) = Scalar(0);
    b0(i1) = n(i2);
    b0(i2) = -n(i1);
    b0 /= b0.norm();
    Eigen::Matrix<Scalar, 3, 2> B;
    B.col(0) = b0;
    B.col(1) = b0.cross(n);
    return B;
  }

  static Eigen::Matrix<Scalar, 3, 2> columnBasis(const Eigen::Matrix<Scalar, 3, 3>& J) {
    int order[3] = {0, 1, 2};
    const auto len = [&J](int c) { return J.col(c).squaredNorm(); };
    std::sort(order, order + 3, [&len](int a, int b) { return len(a) > len(b); });
    Eigen::Matrix<Scalar, 3, 2> B;
    const VectorType b0 = J.col(order[0]).normalized();
    VectorType b1 = J.col(order[1]) - J.col(order[1]).dot(b0) * b0;
    b1 /= b1.norm();
    B.col(0) = b0;
    B.col(1) = b1;
    return B;
  }

  /// Eigenvalues lo <= hi of a symmetric 2x2 matrix (shifted and scaled closed form).
  static void symmetricEigenvalues(const Eigen::Matrix<Scalar, 2, 2>& S, Scalar& lo, Scalar& hi) {
    const Scalar m = Scalar(0.5) * (S(0, 0) + S(1, 1));
    Scalar a00 = S(0, 0) - m, a11 = S(1, 1) - m, a01 = S(0, 1);
    const Scalar k = std::max(std::abs(a00), std::max(std::abs(a11), std::abs(a01)));
    if (k > Scalar(0)) {
      a00 /= k;
      a11 /= k;
      a01 /= k;
    }
    const Scalar diff = a00 - a11;
    const Scalar r = Scalar(0.5) * std::sqrt(diff * diff + Scalar(4) * a01 * a01);
    const Scalar h = Scalar(0.5) * (a00 + a11);
    lo = (h - r) * k + m;
    hi = (h + r) * k + m;
  }

  Scalar m_k1 = Scalar(0);
  Scalar m_k2 = Scalar(0);
};

}  // namespace spherefit
}  // namespace orla
