// Geometric variation of the growing-least-squares parameters across scales.
//
// Requires below: GLSDer (the normalised derivatives).
// Provides above: geomVar(wtau, weta, wkappa) =
//   wtau dtau_normalized[0]^2 + weta |deta_normalized[.][0]|^2 + wkappa dkappa_normalized[0]^2.
#pragma once

namespace orla {
namespace spherefit {

template <class DataPoint, class WeightFunc, class T>
class GLSGeomVar : public T {
  using Base = T;

 public:
  using Scalar = typename Base::Scalar;

  Scalar geomVar(Scalar wtau = Scalar(1), Scalar weta = Scalar(1),
                 Scalar wkappa = Scalar(1)) const {
    const Scalar dt = this->dtau_normalized()(0);
    const Scalar dk = this->dkappa_normalized()(0);
    return wtau * dt * dt + weta * this->deta_normalized().col(0).squaredNorm() + wkappa * dk * dk;
  }
};

}  // namespace spherefit
}  // namespace orla
