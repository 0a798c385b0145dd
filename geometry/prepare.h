// Preparing a user's cloud before the descriptors: what a file gives is checked, not trusted.
//
//   - Positions: points with a NaN or infinite coordinate are found by non_finite_points and
//     dropped by drop_points (insertion order of the others kept); removed_points keeps them
//     aside and restore_points puts them back in their places. (Centring positions in double
//     before they become float is the PLY reader's, geometry/PLY.h LoadOptions.)
//   - Repeats: repeated_points finds the points that repeat an earlier point's position.
//   - Scale: working_scale_exponent picks a power of two that brings the cloud to the size of a
//     part of about unit extent, and scale_points applies it exactly (and undoes it exactly), so
//     that a cloud in micrometres or in light years meets the fits, the normal estimate and the
//     denoising in the range of float where their sums and products neither underflow nor lose
//     their precision.
//   - Normals: normalise_normals makes every normal of unit length (the descriptors read the
//     normal's length as a weight); check_orientation measures whether the normals of
//     neighbouring points agree in sign; orient_normals (normals.h) re-orients them when they
//     do not. check_normal_fit measures whether the normals describe the surface at all (a
//     writer's placeholder such as (0, 0, 1) everywhere, or normals of other points).
//     check_thin_walls measures how much of the cloud is walls thinner than a neighbourhood.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

#include "geometry/Geometry.h"

namespace orla::geometry {

// ---- positions ---------------------------------------------------------------------------

// Insertion indices of the points with a NaN or infinite coordinate, ascending.
std::vector<int> non_finite_points(const orla::Geometry& cloud);

// Removes the points at the given insertion indices (ascending, no repeats) with their normals
// and colours; the others keep their order. The kd-tree is dropped (build it again). Returns,
// for each point left, its index before the removal.
std::vector<int> drop_points(orla::Geometry& cloud, const std::vector<int>& drop);

// Points taken out of a cloud, with their normals and colours (each empty when the cloud had
// none), to be put back by restore_points.
struct RemovedPoints {
  std::vector<int> indices;  // insertion indices in the whole cloud, ascending
  orla::Geometry::VectorArray points, normals;
  orla::Geometry::ColorArray colors;
};

// A copy of the points at the given insertion indices (ascending, no repeats), made before
// drop_points removes them.
RemovedPoints removed_points(const orla::Geometry& cloud, const std::vector<int>& indices);

// Puts the removed points back at their insertion indices; the others keep their order. When
// only one side has normals (or colours), the other side's points get zero ones. The kd-tree
// is dropped (build it again).
void restore_points(orla::Geometry& cloud, const RemovedPoints& removed);

// The exponent e for which 2^e times the cloud's robust extent lies in [1, 2). The robust extent
// is the largest, over the three axes, of the range between the 5th and the 95th percentile of
// the coordinates of up to 65 536 evenly spaced points, so a few far points or a floor round
// the part move it by a small factor at most. 0 for an empty cloud or one without extent.
int working_scale_exponent(const orla::Geometry& cloud);

// Multiplies every position by 2^exponent (exact in float while the results stay normal
// numbers, so scale_points(c, -e) after scale_points(c, e) gives back the same bits). The
// kd-tree is dropped (build it again). Normals are left as they are.
void scale_points(orla::Geometry& cloud, int exponent);

// Points whose position is that of an earlier point (every coordinate equal): organised scans
// write invalid returns as zeros, merged scans repeat their overlap. A repeat carries no shape
// but weighs the fits and shrinks the neighbourhood radii (a cloud most of whose points sit at
// one place has no radius at all), so a classification leaves repeats out and gives each the
// class of the point it repeats. `indices` ascending, `first[k]` the smallest index with the
// position of indices[k] (itself not a repeat). Sorting the indices by position: n log n.
struct RepeatedPoints {
  std::vector<int> indices;
  std::vector<int> first;
};
RepeatedPoints repeated_points(const orla::Geometry& cloud);

// A 64-bit fingerprint of the cloud's positions and normals (their float bits, in insertion
// order, with the point count): two clouds that differ in any coordinate differ in it but for
// a chance of 2^-64. It tells whether stored descriptors were computed from this cloud.
std::uint64_t cloud_fingerprint(const orla::Geometry& cloud);

// ---- normals -----------------------------------------------------------------------------

struct NormalLengths {
  long rescaled = 0;       // normals whose length differed from 1 by more than 1e-5
  long no_direction = 0;   // zero or non-finite normals (left as they are)
  float min_length = 0.f;  // over the normals with a direction
  float max_length = 0.f;
};

// Divides every normal with a direction by its length, unless that length is 1 within 1e-5
// (such a normal is left exactly as it is).
NormalLengths normalise_normals(orla::Geometry& cloud);

struct OrientationCheck {
  long pairs = 0;                 // pairs (point, tangential neighbour) looked at
  long opposed = 0;               // of which the normals point apart (dot < -0.5)
  double opposed_fraction = 0.0;  // opposed / pairs
  bool consistent = true;         // opposed_fraction <= limit
};

// The share of opposed normals among pairs of a point (of up to 65 536 evenly spaced points)
// and one of its k nearest neighbours that lies along its tangent plane (offset within 30 degrees
// of the plane; a neighbour across a thin wall, behind the point's tangent plane while the point is
// behind the neighbour's, is left out). A consistently oriented surface has opposed pairs only at
// creases sharper than 60 degrees of dihedral angle, a few in a hundred at most; half the
// normals flipped at random gives about one half. The kd-tree is built when missing.
constexpr double kOpposedLimit = 0.05;
OrientationCheck check_orientation(orla::Geometry& cloud, int k = 8, double limit = kOpposedLimit);

struct NormalFit {
  long sampled = 0;              // points looked at
  long flat = 0;                 // of which the neighbourhood is flat enough to tell its plane
  long misfit = 0;               // of those, normals more than 45 degrees off the plane's normal
  double misfit_fraction = 0.0;  // misfit / flat
  bool fits = true;              // misfit_fraction <= limit, or too few flat points to tell
};

// Whether the cloud's normals (of unit length, normalise_normals) describe its surface: on up to
// 65 536 evenly spaced points, the share of those whose k nearest neighbours lie flat (least
// spread below a tenth of the middle one) whose normal is more than 45 degrees off the normal of
// that plane, either sign. Normals of the surface, of CAD parts, scans and coarse facets alike,
// are off at one flat point in a hundred at most; a single placeholder normal for every point,
// or the normals of other points, are off at a quarter (a part made mostly of faces the
// placeholder happens to fit) to nine tenths of them. With fewer than 64 flat points (or a
// twentieth of the sampled ones), a noisy cloud, the normals are taken to fit. The kd-tree is
// built when missing.
constexpr double kMisfitLimit = 0.2;
NormalFit check_normal_fit(orla::Geometry& cloud, int k = 16, double limit = kMisfitLimit);

struct ThinWalls {
  long sampled = 0;            // points looked at
  long across = 0;             // of which the other side of a wall is among the k nearest
  double across_fraction = 0;  // across / sampled
  bool thin = false;           // across_fraction >= limit
};

// How much of the cloud is walls thinner than its neighbourhoods: on up to 65 536 evenly spaced
// points, the share of those with a neighbour among their k nearest that lies behind the point's
// tangent plane and whose normal points against the point's (dot < -0.5): the other face of a
// sheet, a shell or a blade. A solid part has such neighbours only at the tips of its sharpest
// wedges and across its narrowest gaps, at a tenth of its points at most; a part made of sheets
// thinner than about two spacings, at most of its points. There both faces meet in every fit, and
// its edges are found less well than a denser sampling of it would allow. Needs oriented normals;
// the kd-tree is built when missing.
constexpr double kThinWallLimit = 0.3;
ThinWalls check_thin_walls(orla::Geometry& cloud, int k = 16, double limit = kThinWallLimit);

}  // namespace orla::geometry
