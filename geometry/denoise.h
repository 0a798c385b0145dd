// Denoising a cloud along its normals before its descriptors are computed, for clouds whose
// points scatter about their surface (a scan's noise). Each point moves along its own normal by
// the weighted mean offset of its neighbours, an offset measured along the mean of the two
// normals: on a curved surface that is the neighbour's height above the point's tangent plane
// less what the curvature puts there (the normals turn by it), so that curved parts do not
// shrink. The weights are spatial (a Gaussian of the distance), by normal (neighbours whose
// normals turn away from the point's, the other face of a crease, weigh little or nothing) and
// by offset (a Gaussian of the offset against the cloud's noise, so that outliers count less):
// sharp edges stay sharp while faces lose their noise.
#pragma once

#include <functional>

#include "geometry/Geometry.h"

namespace orla::geometry {

// How far the points of a cloud scatter off the surface their normals describe: for every point
// of a sample (every point up to 65 536 of them, else evenly spaced ones), the root mean square
// offset of its k nearest neighbours whose normals are within 25 degrees of its own, measured
// along the mean of the two normals (zero on a clean sampling with good normals, flat or
// curved; about sigma * sqrt 2 for noise of sigma along the normals), divided by sqrt 2; the
// median of these (residual) and of the distances to the k-th neighbour (radius).
struct NoiseLevel {
  float residual = 0.f;
  float radius = 0.f;
  float ratio() const { return radius > 0.f ? residual / radius : 0.f; }
};
// Builds the kd-tree unless the cloud has one (whatever moves points resets it).
NoiseLevel measure_noise(orla::Geometry& cloud, int k = 16);

struct DenoiseOptions {
  // A cloud counts as noisy above this NoiseLevel::ratio; callers that denoise only noisy
  // clouds use it.
  float noisy_above = 0.035f;
  int neighbours = 32;        // neighbours each point is averaged over
  int iterations = 4;         // passes (each from the positions the last one left)
  float normal_angle = 20.f;  // degrees: the Gaussian width of the normal weight
  float offset_width = 2.f;   // the Gaussian width of the offset weight, in NoiseLevel::residual
};

struct DenoiseReport {
  NoiseLevel before;
  NoiseLevel after;
};

// Moves the points of `cloud` (which must have unit normals) as described above; normals and
// insertion order are kept, the kd-tree is rebuilt. `progress`, when given, receives the
// fraction done in [0, 1] after each pass.
DenoiseReport denoise_along_normals(orla::Geometry& cloud, const DenoiseOptions& options = {},
                                    const std::function<void(float)>& progress = {});

}  // namespace orla::geometry
