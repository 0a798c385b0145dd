// Second derivatives of the sphere coefficients (scale and weight centre), and from them the
// gradient of the moving-least-squares field and the derivative of its normal.
//
// Requires below: OrientedSphereScaleSpaceDer (first-order sums and derivatives) and a weight
// function with d2wPacked(sample, q) and packedIndex(a, b) (such as DistWeightFunc).
// Provides above: d2Uc(), d2Ul(i), d2Uq() (4x4, symmetric), mlsGradient() (the gradient G of
// the MLS field at the basis centre) and dNormal() (3x4: row = component, column = derivative
// index 0 scale, 1..3 x, y, z), the derivative of the MLS normal
//   dN[i][a] = M[i][a] / |G| - G_i (G . M[.][a]) / |G|^2.
// The projection term is divided by |G|^2 (not |G|^3); the descriptor values depend on it.
#pragma once

#include <cmath>

#include <Eigen/Core>

#include "spherefit/fit_state.h"

namespace orla {
namespace spherefit {

template <class DataPoint, class WeightFunc, class T>
class MlsSphereFitDer : public T {
  using Base = T;

 public:
  using Scalar = typename Base::Scalar;
  using VectorType = typename Base::VectorType;
  using ScalarArray = typename Base::ScalarArray;
  using VectorArray = typename Base::VectorArray;
  using Matrix = Eigen::Matrix<Scalar, 4, 4>;

  using typename Base::LocalNeighbor;
  using PackedDerMatrix = typename WeightFunc::PackedDerMatrix;
  static constexpr int NbPacked = WeightFunc::NbPacked;

  void init(const VectorType& center) {
    Base::init(center);
    for (auto& row : m_d2Acc) row.setZero();
  }

  // The five second-derivative sums are kept as nine rows, one per factor of
  // (1, q, n, n.q, |q|^2), each summing factor * the packed second derivatives of the weight
  // (13 values instead of 16: the matrix is symmetric but for rounding in three spatial
  // entries); finalize() spreads them out into the 4x4 matrices. A block of neighbours is
  // summed three rows at a time, so that the running sums stay in registers.
  void addLocalNeighbors(const LocalNeighbor* nb, int count) {
    Base::addLocalNeighbors(nb, count);
    for (int j = 0; j < count; ++j) {
      const LocalNeighbor& e = nb[j];
      const PackedDerMatrix h = this->getWeightFunc().d2wPacked(e.weight, e.q);
      m_d2Acc[0] += h;
      m_d2Acc[1] += e.q(0) * h;
      m_d2Acc[2] += e.q(1) * h;
      m_d2Acc[3] += e.q(2) * h;
      m_d2Acc[4] += e.n(0) * h;
      m_d2Acc[5] += e.n(1) * h;
      m_d2Acc[6] += e.n(2) * h;
      m_d2Acc[7] += e.nq * h;
      m_d2Acc[8] += e.weight.d2 * h;
    }
  }

  FIT_RESULT finalize() {
    Base::finalize();
    if (!this->isReady()) {
      clearSecondOrder();
      return this->m_state;
    }
    unpack(m_d2Acc[0], m_d2SumW);
    for (int i = 0; i < 3; ++i) {
      unpack(m_d2Acc[1 + i], m_d2SumP[i]);
      unpack(m_d2Acc[4 + i], m_d2SumN[i]);
    }
    unpack(m_d2Acc[7], m_d2SumDotPN);
    unpack(m_d2Acc[8], m_d2SumDotPP);

    const Scalar W = this->m_sumW;
    const Scalar invW = Scalar(1) / W;
    const VectorType& SP = this->m_sumP;
    const VectorType& SN = this->m_sumN;
    const Scalar A = this->m_nume;
    const Scalar D = this->m_deno;
    const Scalar g = SP.dot(SN);
    const Scalar s = SP.squaredNorm();
    const ScalarArray& dW = this->m_dSumW;
    const VectorArray& dSP = this->m_dSumP;
    const VectorArray& dSN = this->m_dSumN;
    const ScalarArray& gd = this->m_dDotPN;
    const ScalarArray& hd = this->m_dDotPP;
    const ScalarArray& dA = this->m_dNume;
    const ScalarArray& dD = this->m_dDeno;

    // Second derivatives of SP.SN and of SP.SP / 2.
    Matrix PN = dSN.transpose() * dSP + dSP.transpose() * dSN;
    Matrix PP = dSP.transpose() * dSP;
    for (int i = 0; i < 3; ++i) {
      PN += SN(i) * m_d2SumP[i] + SP(i) * m_d2SumN[i];
      PP += SP(i) * m_d2SumP[i];
    }

    // A = SPN - SP.SN / W and D = SPP - SP.SP / W, differentiated twice.
    const Scalar invW2 = invW * invW;
    const Scalar invW3 = invW2 * invW;
    const Matrix d2A = m_d2SumDotPN -
                       invW2 * (W * PN + dW.transpose() * gd - g * m_d2SumW - gd.transpose() * dW) +
                       (Scalar(2) * invW3) * (dW.transpose() * (W * gd - g * dW));
    const Matrix d2D = m_d2SumDotPP -
                       invW2 * (Scalar(2) * W * PP + Scalar(2) * dW.transpose() * hd -
                                s * m_d2SumW - Scalar(2) * hd.transpose() * dW) +
                       (Scalar(2) * invW3) * (dW.transpose() * (Scalar(2) * W * hd - s * dW));

    // uq = A / (2 D).
    const Scalar invD = Scalar(1) / D;
    const Scalar invD2 = invD * invD;
    m_d2Uq =
        (Scalar(0.5) * invD2) * (dD.transpose() * dA + D * d2A - dA.transpose() * dD - A * d2D) -
        invD2 * invD * (dD.transpose() * (D * dA - A * dD));

    // ul = (SN - 2 uq SP) / W.
    const Scalar uq = this->m_uq;
    const Scalar uc = this->m_uc;
    const VectorType& ul = this->m_ul;
    const ScalarArray& duq = this->m_dUq;
    const VectorArray& dul = this->m_dUl;
    const ScalarArray& duc = this->m_dUc;
    for (int i = 0; i < 3; ++i) {
      m_d2Ul[i] =
          invW * (m_d2SumN[i] -
                  Scalar(2) * (m_d2Uq * SP(i) + dSP.row(i).transpose() * duq + uq * m_d2SumP[i] +
                               duq.transpose() * dSP.row(i)) -
                  ul(i) * m_d2SumW - dul.row(i).transpose() * dW - dW.transpose() * dul.row(i));
    }

    // uc = -(ul.SP + uq SPP) / W.
    const ScalarArray& dSPP = this->m_dSumDotPP;
    Matrix acc = dul.transpose() * dSP + dSP.transpose() * dul;
    for (int i = 0; i < 3; ++i) acc += ul(i) * m_d2SumP[i] + SP(i) * m_d2Ul[i];
    acc += duq.transpose() * dSPP + uq * m_d2SumDotPP + dSPP.transpose() * duq +
           this->m_sumDotPP * m_d2Uq + uc * m_d2SumW + duc.transpose() * dW + dW.transpose() * duc;
    m_d2Uc = -invW * acc;

    // Gradient of the MLS field at the centre and the derivative of its normal.
    m_mlsGradient = duc.template tail<3>().transpose() + ul;
    VectorArray M;
    M.col(0) = m_d2Uc.template block<1, 3>(0, 1).transpose() + dul.col(0);
    const Eigen::Matrix<Scalar, 3, 3> dulSpace = dul.template rightCols<3>();
    M.template rightCols<3>() = m_d2Uc.template bottomRightCorner<3, 3>().transpose() +
                                dulSpace.transpose() + dulSpace +
                                (Scalar(2) * uq) * Eigen::Matrix<Scalar, 3, 3>::Identity();
    const Scalar gNorm2 = m_mlsGradient.squaredNorm();
    const Scalar gNorm = std::sqrt(gNorm2);
    m_dNormal = M / gNorm - m_mlsGradient * ((m_mlsGradient.transpose() * M) / gNorm2);
    return this->m_state;
  }

  const Matrix& d2Uc() const { return m_d2Uc; }
  const Matrix& d2Ul(int i) const { return m_d2Ul[i]; }
  const Matrix& d2Uq() const { return m_d2Uq; }
  /// Gradient G of the MLS field at the basis centre.
  const VectorType& mlsGradient() const { return m_mlsGradient; }
  /// Derivative of the MLS normal (3x4).
  const VectorArray& dNormal() const { return m_dNormal; }

 protected:
  static constexpr int kMaxBlock = 32;

  static void unpack(const PackedDerMatrix& p, Matrix& m) {
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) m(a, b) = p(WeightFunc::packedIndex(a, b));
  }

  void clearSecondOrder() {
    m_d2Uc.setZero();
    m_d2Uq.setZero();
    for (int i = 0; i < 3; ++i) m_d2Ul[i].setZero();
    m_mlsGradient.setZero();
    m_dNormal.setZero();
  }

  PackedDerMatrix m_d2Acc[9] = {};  // running sums, see addLocalNeighbor
  Matrix m_d2SumW = Matrix::Zero();
  Matrix m_d2SumP[3] = {Matrix::Zero(), Matrix::Zero(), Matrix::Zero()};
  Matrix m_d2SumN[3] = {Matrix::Zero(), Matrix::Zero(), Matrix::Zero()};
  Matrix m_d2SumDotPN = Matrix::Zero();
  Matrix m_d2SumDotPP = Matrix::Zero();
  Matrix m_d2Uc = Matrix::Zero();
  Matrix m_d2Ul[3] = {Matrix::Zero(), Matrix::Zero(), Matrix::Zero()};
  Matrix m_d2Uq = Matrix::Zero();
  VectorType m_mlsGradient = VectorType::Zero();
  VectorArray m_dNormal = VectorArray::Zero();
};

}  // namespace spherefit
}  // namespace orla
