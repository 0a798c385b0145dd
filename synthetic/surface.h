// The pieces a generated surface is made of: faces (planar regions and patches of cylinders and
// cones, with exact area, uniform sampling and analytic normals) and crease pieces (segments,
// circular arcs and apex points, with the exact distance from a point).
#pragma once

#include <vector>

#include "synthetic/loop2.h"
#include "synthetic/rng.h"
#include "synthetic/vec.h"

namespace synthetic {

struct Face {
  enum Kind { Planar, Rotational } kind = Planar;
  int owner = -1;     // index of the primitive this face belongs to
  bool flip = false;  // normals point the other way (faces of subtracted solids)
  // Planar: points origin + x ex + y ey for (x, y) inside region; normal is frame.ez.
  // Rotational: points origin + z ez + r(z) (cos t ex + sin t ey), z in [z0, z1],
  // t in [theta0, theta0 + sweep], r(z) = r0 + k z.
  Frame frame;
  Loop2 region;
  double z0 = 0, z1 = 0, r0 = 0, k = 0, theta0 = 0, sweep = 0;

  double area() const;
  Box3 bounds() const;
  // A uniformly distributed point of the face with its unit normal (flip applied).
  void sample(Rng& rng, V3& p, V3& n) const;
  // Unit normal at a point of a rotational face (flip applied); planar faces ignore p.
  V3 normal_at(const V3& p) const;
  // Moves a point p of a rotational face onto the planar facet of a tessellation of the face
  // whose facets span at most `step` radians each (the sweep split into equal sectors), and gives
  // it the facet's normal, as for a cloud sampled from an exported mesh. Planar faces are left.
  void to_facet(V3& p, V3& n, double step) const;
  double radius(double z) const { return r0 + k * z; }
};

struct Crease {
  enum Kind { Segment, Arc, Point } kind = Segment;
  V3 a, b;      // segment ends; the point
  Frame frame;  // arcs: centre and plane (ez = arc axis)
  double radius = 0, theta0 = 0, sweep = 0;
  double cos_jump = -1;  // cosine of the angle between the normals on either side
  int owners[2] = {-1, -1};

  V3 at(double s) const;  // s in [0, 1]
  double length() const;
  double distance(const V3& p) const;
  Box3 bounds() const;
  // The piece restricted to the parameter range [s0, s1].
  Crease sub(double s0, double s1) const;
};

Crease make_segment(V3 a, V3 b, double cos_jump, int owner0, int owner1 = -1);
// An apex: a point where the normal is undefined, sharp by definition.
Crease make_point(V3 a, int owner);
Crease make_arc(const Frame& frame, double radius, double theta0, double sweep, double cos_jump,
                int owner0, int owner1 = -1);

}  // namespace synthetic
