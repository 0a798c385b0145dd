// orla::PoissonSampler: Poisson-disk thinning of a cloud. Points are visited in a fixed order
// and kept greedily; a kept point with sampling radius r removes every point closer to it than
// 2 r from the candidates. The cloud's kd-tree must be built (build_kdtree). With verbose the
// progress is shown on the console; the result never depends on it.
#pragma once

#include <vector>

#include "geometry/Geometry.h"
#include "sampling/SpatialSampling.h"
#include "sampling/SpatialSamplingFlags.h"

namespace orla {

class PoissonSampler {
 public:
  // Fixed radius, points visited by increasing index: the kept indices come out increasing.
  static void Sample(const orla::Geometry& cloud, SpatialSampling& result, float radius,
                     bool verbose);

  // Keeps every point of kept (even close to each other; indices outside the cloud are
  // ignored), then adds points as above. The result is sorted increasingly.
  static void Sample(const orla::Geometry& cloud, const SpatialSampling& kept,
                     SpatialSampling& result, float radius, bool verbose);

  // Per-point radii (radii[i] for point i), points visited by increasing radius; flags already
  // true are kept and exclude their neighbours within twice their own radius before anything is
  // added. flags is resized to the point count (new entries false). A radii list that does not
  // have one entry per point leaves the flags as they are after that resize.
  static void Sample(const orla::Geometry& cloud, SpatialSamplingFlags& flags,
                     const std::vector<float>& radii, bool verbose);
};

}  // namespace orla
