// Weighted algebraic sphere fitted to oriented points (positions and normals): the base fit.
//
// Requires below: FitBase (weight function, basis centre, state).
// Provides above: the raw coefficients uc(), ul(), uq() of the field
//   s(z) = uc + ul.(z - c) + uq |z - c|^2   (c = basisCenter(), never Pratt-normalised),
// potential(), primitiveGradient(), prattNorm2(), prattNorm(), isPlane() (by the PlaneTest chosen
// with setPlaneTest), and to derived layers
// the weighted sums m_sumW, m_sumP, m_sumN, m_sumDotPN, m_sumDotPP and the numerator m_nume and
// denominator m_deno of uq.
//
// A fit is UNDEFINED when its total weight is zero, when the weighted positions nearly coincide
// (|D| <= eps max(SPP, SP.SP/W), which leaves the sphere undetermined), or when its squared
// Pratt norm is not positive (no real sphere); an UNDEFINED fit has zero coefficients.
#pragma once

#include <algorithm>
#include <cmath>

#include <Eigen/Core>

#include "spherefit/fit_state.h"

namespace orla {
namespace spherefit {

/// How isPlane() tells a plane from a sphere. absolute: |uq| <= epsilon(), a tolerance in the
/// cloud's units of length, so scaling a cloud can turn a sphere into a plane. relative:
/// |uq| r <= epsilon(), r the weighted root mean square distance of the neighbours from the
/// basis centre, the same for a cloud and any scaled copy of it.
enum class PlaneTest { absolute, relative };

template <class DataPoint, class WeightFunc, class T>
class OrientedSphereFit : public T {
  using Base = T;

 public:
  using Scalar = typename Base::Scalar;
  using VectorType = typename Base::VectorType;

  /// The tolerance of the plane and degenerate tests: 1e-5 for float, 1e-12 for double.
  static Scalar epsilon() { return Eigen::NumTraits<Scalar>::dummy_precision(); }

  /// Kept by init(): set once for every fit this object makes.
  void setPlaneTest(PlaneTest test) { m_planeTest = test; }
  PlaneTest planeTest() const { return m_planeTest; }

  void init(const VectorType& center) {
    Base::init(center);
    m_sumW = Scalar(0);
    m_sumP.setZero();
    m_sumN.setZero();
    m_sumDotPN = Scalar(0);
    m_sumDotPP = Scalar(0);
    m_nume = Scalar(0);
    m_deno = Scalar(0);
    clearSphere();
  }

  using typename Base::LocalNeighbor;

  void addLocalNeighbors(const LocalNeighbor* nb, int count) {
    Base::addLocalNeighbors(nb, count);
    Scalar W = m_sumW, PN = m_sumDotPN, PP = m_sumDotPP;
    VectorType P = m_sumP, N = m_sumN;
    for (int j = 0; j < count; ++j) {
      const Scalar w = nb[j].weight.w;
      W += w;
      P += w * nb[j].q;
      N += w * nb[j].n;
      PN += w * nb[j].nq;
      PP += w * nb[j].weight.d2;
    }
    m_sumW = W;
    m_sumP = P;
    m_sumN = N;
    m_sumDotPN = PN;
    m_sumDotPP = PP;
  }

  FIT_RESULT finalize() {
    Base::finalize();
    if (!(m_sumW != Scalar(0))) this->m_state = UNDEFINED;
    if (!this->isReady()) {
      clearSphere();
      return this->m_state;
    }
    const Scalar invW = Scalar(1) / m_sumW;
    m_nume = m_sumDotPN - invW * m_sumP.dot(m_sumN);
    const Scalar b0 = invW * m_sumP.squaredNorm();
    m_deno = m_sumDotPP - b0;
    if (!(std::abs(m_deno) > epsilon() * std::max(m_sumDotPP, b0))) return undefine();
    m_uq = Scalar(0.5) * m_nume / m_deno;
    m_ul = (m_sumN - Scalar(2) * m_uq * m_sumP) * invW;
    m_uc = -invW * (m_ul.dot(m_sumP) + m_uq * m_sumDotPP);
    if (!(prattNorm2() > Scalar(0)) || !std::isfinite(prattNorm2())) return undefine();
    return this->m_state;
  }

  /// Constant term of the sphere, relative to basisCenter().
  Scalar uc() const { return m_uc; }
  /// Linear term (a vector), relative to basisCenter().
  const VectorType& ul() const { return m_ul; }
  /// Quadratic term.
  Scalar uq() const { return m_uq; }

  /// |ul|^2 - 4 uc uq, the squared Pratt norm of the raw coefficients.
  Scalar prattNorm2() const { return m_ul.squaredNorm() - Scalar(4) * m_uc * m_uq; }
  Scalar prattNorm() const { return std::sqrt(prattNorm2()); }

  /// True when the fit is ready and its sphere is a plane by planeTest() (raw uq).
  bool isPlane() const {
    if (!this->isReady()) return false;
    if (m_planeTest == PlaneTest::absolute) return std::abs(m_uq) <= epsilon();
    const Scalar r = m_sumW > Scalar(0) ? std::sqrt(m_sumDotPP / m_sumW) : Scalar(0);
    return std::abs(m_uq) * r <= epsilon();
  }

  /// Value of the field at z (absolute coordinates).
  Scalar potential(const VectorType& z) const {
    const VectorType l = z - this->basisCenter();
    return m_uc + m_ul.dot(l) + m_uq * l.squaredNorm();
  }
  /// Gradient of the field at z (absolute coordinates).
  VectorType primitiveGradient(const VectorType& z) const {
    return m_ul + Scalar(2) * m_uq * (z - this->basisCenter());
  }

 protected:
  FIT_RESULT undefine() {
    this->m_state = UNDEFINED;
    clearSphere();
    return this->m_state;
  }
  void clearSphere() {
    m_uc = Scalar(0);
    m_ul.setZero();
    m_uq = Scalar(0);
  }

  Scalar m_sumW = Scalar(0);               // W
  VectorType m_sumP = VectorType::Zero();  // SP
  VectorType m_sumN = VectorType::Zero();  // SN
  Scalar m_sumDotPN = Scalar(0);           // SPN
  Scalar m_sumDotPP = Scalar(0);           // SPP
  Scalar m_nume = Scalar(0);               // A
  Scalar m_deno = Scalar(0);               // D
  Scalar m_uc = Scalar(0);
  VectorType m_ul = VectorType::Zero();
  Scalar m_uq = Scalar(0);
  PlaneTest m_planeTest = PlaneTest::absolute;
};

}  // namespace spherefit
}  // namespace orla
