// First derivatives of the sphere coefficients in the scale t and in the position of the weight
// centre (the frame stays at the basis centre; only the weights vary).
//
// Requires below: OrientedSphereFit (sums, m_nume, m_deno, coefficients) and a weight function
// with dw(sample, q) (such as DistWeightFunc).
// Provides above: derivative index a = 0 (scale), 1..3 (x, y, z); dUc() and dUq() (1x4),
// dUl() (3x4, row = component), and to derived layers the derivative sums m_dSumW, m_dSumP,
// m_dSumN, m_dSumDotPN, m_dSumDotPP and the intermediate rows m_dNume, m_dDeno, m_dDotPN
// (g_a = d(SP.SN)), m_dDotPP (h_a = SP.dSP).
#pragma once

#include <Eigen/Core>

#include "spherefit/fit_state.h"

namespace orla {
namespace spherefit {

template <class DataPoint, class WeightFunc, class T>
class OrientedSphereScaleSpaceDer : public T {
  using Base = T;

 public:
  using Scalar = typename Base::Scalar;
  using VectorType = typename Base::VectorType;
  static constexpr int NbDer = 4;
  using ScalarArray = Eigen::Matrix<Scalar, 1, NbDer>;  ///< one value per derivative index
  using VectorArray = Eigen::Matrix<Scalar, 3, NbDer>;  ///< row = component, column = index

  using typename Base::LocalNeighbor;

  void init(const VectorType& center) {
    Base::init(center);
    for (auto& row : m_dAcc) row.setZero();
  }

  // The five derivative sums are kept as nine rows of four, one per factor of
  // (1, q, n, n.q, |q|^2), each summing factor * dw; finalize() spreads them out.
  void addLocalNeighbors(const LocalNeighbor* nb, int count) {
    Base::addLocalNeighbors(nb, count);
    ScalarArray a[9];
    for (int k = 0; k < 9; ++k) a[k] = m_dAcc[k];
    for (int j = 0; j < count; ++j) {
      const ScalarArray dw = this->getWeightFunc().dw(nb[j].weight, nb[j].q);
      a[0] += dw;
      for (int i = 0; i < 3; ++i) {
        a[1 + i] += nb[j].q(i) * dw;
        a[4 + i] += nb[j].n(i) * dw;
      }
      a[7] += nb[j].nq * dw;
      a[8] += nb[j].weight.d2 * dw;
    }
    for (int k = 0; k < 9; ++k) m_dAcc[k] = a[k];
  }

  FIT_RESULT finalize() {
    Base::finalize();
    if (!this->isReady()) {
      clearDerivatives();
      return this->m_state;
    }
    m_dSumW = m_dAcc[0];
    for (int i = 0; i < 3; ++i) {
      m_dSumP.row(i) = m_dAcc[1 + i];
      m_dSumN.row(i) = m_dAcc[4 + i];
    }
    m_dSumDotPN = m_dAcc[7];
    m_dSumDotPP = m_dAcc[8];
    const Scalar W = this->m_sumW;
    const Scalar invW = Scalar(1) / W;
    const Scalar invW2 = invW * invW;
    const VectorType& SP = this->m_sumP;
    const VectorType& SN = this->m_sumN;
    const Scalar A = this->m_nume;
    const Scalar D = this->m_deno;
    const Scalar g = SP.dot(SN);
    const Scalar s = SP.squaredNorm();

    m_dDotPN = SN.transpose() * m_dSumP + SP.transpose() * m_dSumN;
    m_dDotPP = SP.transpose() * m_dSumP;
    m_dNume = m_dSumDotPN - invW2 * (W * m_dDotPN - g * m_dSumW);
    m_dDeno = m_dSumDotPP - invW2 * (Scalar(2) * W * m_dDotPP - s * m_dSumW);

    const Scalar uq = this->m_uq;
    const Scalar uc = this->m_uc;
    const VectorType& ul = this->m_ul;
    m_dUq = (Scalar(0.5) / (D * D)) * (D * m_dNume - A * m_dDeno);
    m_dUl = invW * (m_dSumN - ul * m_dSumW - Scalar(2) * (uq * m_dSumP + SP * m_dUq));
    m_dUc = -invW * (SP.transpose() * m_dUl + this->m_sumDotPP * m_dUq + ul.transpose() * m_dSumP +
                     uq * m_dSumDotPP + uc * m_dSumW);
    return this->m_state;
  }

  const ScalarArray& dUc() const { return m_dUc; }
  const VectorArray& dUl() const { return m_dUl; }
  const ScalarArray& dUq() const { return m_dUq; }

  /// Derivatives of the squared Pratt norm.
  ScalarArray dprattNorm2() const {
    return Scalar(2) * this->m_ul.transpose() * m_dUl - Scalar(4) * this->m_uq * m_dUc -
           Scalar(4) * this->m_uc * m_dUq;
  }

 protected:
  void clearDerivatives() {
    m_dNume.setZero();
    m_dDeno.setZero();
    m_dDotPN.setZero();
    m_dDotPP.setZero();
    m_dUc.setZero();
    m_dUl.setZero();
    m_dUq.setZero();
  }

  ScalarArray m_dAcc[9] = {};  // running sums of factor * dw, see addLocalNeighbor
  ScalarArray m_dSumW = ScalarArray::Zero();
  VectorArray m_dSumP = VectorArray::Zero();
  VectorArray m_dSumN = VectorArray::Zero();
  ScalarArray m_dSumDotPN = ScalarArray::Zero();
  ScalarArray m_dSumDotPP = ScalarArray::Zero();
  ScalarArray m_dNume = ScalarArray::Zero();
  ScalarArray m_dDeno = ScalarArray::Zero();
  ScalarArray m_dDotPN = ScalarArray::Zero();
  ScalarArray m_dDotPP = ScalarArray::Zero();
  ScalarArray m_dUc = ScalarArray::Zero();
  VectorArray m_dUl = VectorArray::Zero();
  ScalarArray m_dUq = ScalarArray::Zero();
};

}  // namespace spherefit
}  // namespace orla
