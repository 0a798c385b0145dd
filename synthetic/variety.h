// The everyday faults of scanned and exported clouds, applied to a generated labelled cloud so
// that a network trained on it has seen them: a thinner sampling, a view from one side, a floor
// around the part, a few far points and an arbitrary orientation. Noise along the normals is not
// applied here (it is added on output, WriteOptions::noise_sigma).
#pragma once

#include <cstdint>

#include "synthetic/sampling.h"

namespace synthetic {

struct Variety {
  double keep = 1;          // fraction of the points kept (a thinner sampling; h grows)
  double floor_factor = 0;  // 0: no floor; else a square floor this many part widths wide
  int outliers = 0;         // points 5 to 20 diagonals away from the part
  bool rotate = false;      // an arbitrary rotation about the part's centre
  bool partial = false;     // a partial view: only the points seen from one side are kept
  std::uint64_t seed = 0;
};

// A random mix of the faults above, drawn from `seed`: about a third of the clouds each get a
// thinner sampling, a floor and a few far points, half of them a rotation. Partial views are not
// drawn: networks trained with them did worse on real scans (bench/accuracy/RESULTS.md).
Variety draw_variety(std::uint64_t seed);

// The cloud with the faults of `v`. Floor points and far points are labelled as far from any
// crease; the labels of the part's points follow its new spacing.
Cloud apply_variety(Cloud cloud, const Variety& v);

}  // namespace synthetic
