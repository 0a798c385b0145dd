// orla::geometry::PairIndexDistance: a neighbour as (insertion index, squared distance); the
// default pair (-1, largest value) stands for "no neighbour". Ordered by squared distance.
#pragma once

#include <cmath>
#include <limits>

namespace orla {
namespace geometry {

template <typename Scalar>
struct PairIndexDistance {
  PairIndexDistance() = default;
  PairIndexDistance(int i, Scalar d2) : index(i), squaredDistance(d2) {}

  Scalar distance() const { return std::sqrt(squaredDistance); }
  bool operator<(const PairIndexDistance& other) const {
    return squaredDistance < other.squaredDistance;
  }

  int index = -1;
  Scalar squaredDistance = std::numeric_limits<Scalar>::max();
};

}  // namespace geometry
}  // namespace orla
