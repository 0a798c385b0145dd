// Derivatives of the growing-least-squares parameters over the scale and the position of the
// evaluation point, and their scale-normalised forms.
//
// Requires below: GLSParam, OrientedSphereScaleSpaceDer (dUc, dUl, dUq, dprattNorm2) and
// MlsSphereFitDer (dNormal()).
// Provides above: 1x4 rows dtau(), dkappa() and the 3x4 array deta() (index 0 = scale,
// 1..3 = x, y, z), and dtau_normalized() = dtau (unscaled), dkappa_normalized() = dkappa t^2,
// deta_normalized() = deta t.
//
// dtau includes the motion of the evaluation point (the potential at the moving point grows by
// ul); deta is the derivative of the MLS normal, not of eta.
#pragma once

#include <cmath>

#include <Eigen/Core>

namespace orla {
namespace spherefit {

template <class DataPoint, class WeightFunc, class T>
class GLSDer : public T {
  using Base = T;

 public:
  using Scalar = typename Base::Scalar;
  using VectorType = typename Base::VectorType;
  using ScalarArray = typename Base::ScalarArray;
  using VectorArray = typename Base::VectorArray;

  ScalarArray dtau() const {
    const Scalar pn2 = this->prattNorm2();
    const Scalar pn = std::sqrt(pn2);
    ScalarArray F = this->m_dUc;
    F.template tail<3>() += this->m_ul.transpose();
    return (F * pn - this->m_uc * this->dprattNorm2() / (Scalar(2) * pn)) / pn2;
  }
  ScalarArray dkappa() const {
    const Scalar pn2 = this->prattNorm2();
    const Scalar pn = std::sqrt(pn2);
    return Scalar(2) * (this->m_dUq * pn - this->m_uq * this->dprattNorm2() / (Scalar(2) * pn)) /
           pn2;
  }
  const VectorArray& deta() const { return this->dNormal(); }

  ScalarArray dtau_normalized() const { return dtau(); }
  ScalarArray dkappa_normalized() const {
    const Scalar t = this->evalScale();
    return dkappa() * (t * t);
  }
  VectorArray deta_normalized() const { return this->dNormal() * this->evalScale(); }
};

}  // namespace spherefit
}  // namespace orla
