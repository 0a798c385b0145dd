// Preparing a cloud for its descriptors: every coordinate must be a number (or the points
// without one are dropped), and the normals are either kept (when the cloud has usable ones and
// they are wanted) or estimated (geometry/normals.h). This is the step where checks and
// corrections of the input belong.
#pragma once

#include <string>
#include <vector>

#include "classify/options.h"
#include "geometry/Geometry.h"
#include "geometry/prepare.h"

namespace orla::classify {

struct PreparedInput {
  bool had_normals = false;         // the cloud came with a normal for every point
  bool normals_estimated = false;   // its normals were replaced by estimated ones
  long normals_rescaled = 0;        // kept normals that were not of unit length
  bool normals_reoriented = false;  // kept normals whose signs were made consistent
  long normals_filled = 0;          // kept normals without a direction, estimated instead
  bool normals_replaced = false;    // the file's normals did not describe the surface: estimated
  double normals_seconds = 0;       // time of the estimation or re-orientation
  geometry::RemovedPoints dropped;  // points left out for a non-finite coordinate
  // points left out because they repeat an earlier point's position (indices after the drop),
  // and for each the index of that point
  geometry::RemovedPoints repeated;
  std::vector<int> repeat_of;
  // the cloud is worked on at 2^scale_exponent times its size (geometry::working_scale_exponent);
  // restore_positions gives it back its own
  int scale_exponent = 0;
  // the share of the points with the other face of a wall among their neighbours
  // (geometry::check_thin_walls; said when it is large)
  double thin_walls = 0;
  float noise = 0;  // the cloud's noise ratio (geometry::NoiseLevel), when measured
  double denoise_seconds = 0;
  // when the points were denoised: the positions given, in insertion order (restore_positions
  // puts them back); else empty
  std::vector<Eigen::Vector3f> original_points;
  bool denoised() const { return !original_points.empty(); }
};

// Prepares `cloud` in place for `options`; `name` names it in messages (its file). Throws Error
// when the cloud is empty, a coordinate is not finite and `non_finite` is refuse (the message
// names the first such point by its index), every point is dropped, or `normals` keep meets a
// cloud without normals or a normal of a point left in that is zero or not finite (in automatic
// mode such normals are estimated, geometry::fill_normals; when every normal is such, all). With
// `non_finite` drop the points with a non-finite coordinate are taken out
// (PreparedInput::dropped; restore_points puts them back) before anything else looks at the
// cloud, and their number is said. Points that repeat an earlier point's position are left out
// as well (PreparedInput::repeated; put back by restore_repeats) and their number said. The
// positions are then scaled by a power of two to a part of
// about unit size (exact; restore_positions undoes it), so that the classes do not depend on the
// unit of the file. Kept normals are made of unit length (their length would
// weigh the fits); with `normals` automatic they are replaced by estimated ones when they do not
// describe the surface (geometry::check_normal_fit), else their orientation is checked
// (geometry/prepare.h) and, when neighbouring normals point apart, made consistent and outward
// (geometry/normals.h, orient_normals); consistent normals that point inward all over the
// cloud's hull (geometry::hull_facing) are turned over. A cloud made of walls thinner than its
// neighbourhoods (geometry::check_thin_walls) is said to be one, unless `normals` is keep. Last,
// with `denoise` on, or automatic and a noisy cloud, the points are denoised along their normals
// (geometry/denoise.h; restore_positions puts the given ones back); estimated normals are then
// estimated again from the denoised points, kept in the cloud, and the given positions denoised
// along these. What was done is said to `observer` (may be null).
PreparedInput prepare_input(orla::Geometry& cloud, bool had_normals, const Options& options,
                            const std::string& name, Observer* observer);

// Gives `cloud` back the positions it was prepared from: undoes the denoising and the scaling.
void restore_positions(orla::Geometry& cloud, const PreparedInput& input);

// After restore_positions: puts the repeated points back in their places, with their own
// positions and normals; when the preparation changed the normals (estimated, filled in,
// re-oriented or made unit), with the normals of the points they repeat.
void restore_repeats(orla::Geometry& cloud, const PreparedInput& input);

// The line that says how many points of `name` were dropped ("scan.ply: dropped 2 points with
// non-finite coordinates (first: point 17): class 0 in the results"); empty when none was.
std::string describe_dropped(const std::string& name, const std::vector<int>& dropped);

// The line that says `name` is made of walls thinner than its neighbourhoods, given the share of
// its points with the other face of a wall among their 16 nearest neighbours
// (geometry::check_thin_walls); empty below geometry::kThinWallLimit.
std::string describe_thin_walls(const std::string& name, double share);

// The line that says how many points of `name` repeat an earlier point's position ("scan.ply: 2
// points repeat the position of an earlier point: classified once, with the class of the
// first"); empty when none does.
std::string describe_repeated(const std::string& name, long count);

// The line that says what was done to the normals a cloud came with, for a report of a line or
// two a cloud (orla-batch; orla-classify says each step as it happens): "scan.ply: its normals
// re-oriented consistently and outward"; empty when they were used as given (made unit at
// most), or the cloud had none.
std::string describe_normals(const std::string& name, bool replaced, long filled, bool reoriented);

}  // namespace orla::classify
