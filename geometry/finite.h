// The rule for non-finite coordinates, shared by every place that takes a cloud: a point with a
// NaN or infinite coordinate is refused, and the message names the first such point by its index
// ("scan.ply: point 12 has a non-finite coordinate"). Such a point has no place in a
// neighbourhood: kept, it would change the descriptors (and so the classes) of its neighbours.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

namespace orla {
namespace geometry {

// A cloud holds a point with a NaN or infinite coordinate.
class NonFiniteError : public std::runtime_error {
 public:
  NonFiniteError(const std::string& what, long index)
      : std::runtime_error(what + ": point " + std::to_string(index) +
                           " has a non-finite coordinate"),
        index_(index) {}
  long index() const { return index_; }

 private:
  long index_;
};

// Index of the first point (anything indexable as p[0], p[1], p[2]) with a NaN or infinite
// coordinate; -1 when every coordinate is finite.
template <typename Points>
long first_non_finite(const Points& points) {
  long i = 0;
  for (const auto& p : points) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return i;
    ++i;
  }
  return -1;
}

// Throws NonFiniteError naming `what` (the file or the cloud) when a coordinate is not finite.
template <typename Points>
void require_finite(const Points& points, const std::string& what) {
  const long i = first_non_finite(points);
  if (i >= 0) throw NonFiniteError(what, i);
}

}  // namespace geometry
}  // namespace orla
