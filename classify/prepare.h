// Preparing a cloud for its descriptors: every coordinate must be a number, and the normals are
// either kept (when the cloud has usable ones and they are wanted) or estimated
// (geometry/normals.h). This is the step where checks and corrections of the input belong.
#pragma once

#include <string>

#include "classify/options.h"
#include "geometry/Geometry.h"

namespace orla::classify {

struct PreparedInput {
  bool had_normals = false;         // the cloud came with a normal for every point
  bool normals_estimated = false;   // its normals were replaced by estimated ones
  long normals_rescaled = 0;        // kept normals that were not of unit length
  bool normals_reoriented = false;  // kept normals whose signs were made consistent
  double normals_seconds = 0;       // time of the estimation or re-orientation
};

// Prepares `cloud` in place; `name` names it in messages (its file). Throws Error when the cloud
// is empty, a coordinate is not finite, `mode` keep meets a cloud without normals, or a kept
// normal is zero or not finite. Kept normals are made of unit length (their length would weigh
// the fits); with `mode` automatic their orientation is checked (geometry/prepare.h) and, when
// neighbouring normals point apart, made consistent and outward (geometry/normals.h,
// orient_normals). What was done is said to `observer` (may be null).
PreparedInput prepare_input(orla::Geometry& cloud, bool had_normals, NormalsMode mode,
                            const std::string& name, Observer* observer);

}  // namespace orla::classify
