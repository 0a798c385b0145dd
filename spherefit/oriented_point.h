// A plain oriented point (position and normal), the simplest neighbour type of the sphere fit.
#pragma once

#include <Eigen/Core>

namespace orla {
namespace spherefit {

template <class Scalar_>
struct OrientedPoint {
  using Scalar = Scalar_;
  using VectorType = Eigen::Matrix<Scalar, 3, 1>;
  enum { Dim = 3 };

  OrientedPoint() = default;
  OrientedPoint(const VectorType& p, const VectorType& n) : m_pos(p), m_normal(n) {}

  const VectorType& pos() const { return m_pos; }
  const VectorType& normal() const { return m_normal; }

  VectorType m_pos = VectorType::Zero();
  VectorType m_normal = VectorType::Zero();
};

}  // namespace spherefit
}  // namespace orla
