// Growing-least-squares parameters of the fitted sphere: tau, eta, kappa, fitness, and their
// scale-normalised forms.
//
// Requires below: OrientedSphereFit (raw coefficients, prattNorm()) and a weight function with
// evalScale() (the scale t).
// Provides above: tau() = uc / pn (algebraic distance of the centre to the sphere), eta() =
// ul / |ul| (ul itself when zero), kappa() = 2 uq / pn, fitness() = 1 - pn^2 (0 on a fit that
// is not ready), tau_normalized() = tau / t, eta_normalized() = eta, kappa_normalized() =
// kappa t, evalScale(). Values of a fit that is not ready are meaningless.
#pragma once

#include <Eigen/Core>

namespace orla {
namespace spherefit {

template <class DataPoint, class WeightFunc, class T>
class GLSParam : public T {
  using Base = T;

 public:
  using Scalar = typename Base::Scalar;
  using VectorType = typename Base::VectorType;

  Scalar evalScale() const { return this->getWeightFunc().evalScale(); }

  Scalar tau() const { return this->m_uc / this->prattNorm(); }
  VectorType eta() const {
    const Scalar len = this->m_ul.norm();
    return len > Scalar(0) ? VectorType(this->m_ul / len) : this->m_ul;
  }
  Scalar kappa() const { return Scalar(2) * this->m_uq / this->prattNorm(); }
  Scalar fitness() const { return this->isReady() ? Scalar(1) - this->prattNorm2() : Scalar(0); }

  Scalar tau_normalized() const { return tau() / evalScale(); }
  VectorType eta_normalized() const { return eta(); }
  Scalar kappa_normalized() const { return kappa() * evalScale(); }
};

}  // namespace spherefit
}  // namespace orla
