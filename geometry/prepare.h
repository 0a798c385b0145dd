// Preparing a user's cloud before the descriptors: what a file gives is checked, not trusted.
//
//   - Positions: points with a NaN or infinite coordinate are found by non_finite_points and
//     dropped by drop_points (insertion order of the others kept); removed_points keeps them
//     aside and restore_points puts them back in their places. (Centring positions in double
//     before they become float is the PLY reader's, geometry/PLY.h LoadOptions.)
//   - Normals: normalise_normals makes every normal of unit length (the descriptors read the
//     normal's length as a weight); check_orientation measures whether the normals of
//     neighbouring points agree in sign; orient_normals (normals.h) re-orients them when they
//     do not.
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

// The share of opposed normals among pairs of a point and one of its k nearest neighbours that
// lies along its tangent plane (offset within 60 degrees of the plane; a neighbour straight
// across a thin wall is left out). A consistently oriented surface has opposed pairs only at
// creases sharper than 60 degrees of dihedral angle, a few in a hundred at most; half the
// normals flipped at random gives about one half. The kd-tree is built when missing.
constexpr double kOpposedLimit = 0.05;
OrientationCheck check_orientation(orla::Geometry& cloud, int k = 8, double limit = kOpposedLimit);

}  // namespace orla::geometry
