// synthetic::Primitive: one solid of a constructive part, in its own frame with the axis along
// local z: a prism (extruded cross-section of segments and arcs; boxes are prisms with a fast
// path) or a frustum (cylinder, cone, truncated cone). A primitive is added to a part or
// subtracted from it (holes, pockets, windows).
#pragma once

#include <vector>

#include "synthetic/loop2.h"
#include "synthetic/surface.h"
#include "synthetic/vec.h"

namespace synthetic {

struct Primitive {
  enum Kind { Prism, Frustum } kind = Prism;
  bool subtractive = false;
  Frame frame;
  double z0 = 0, z1 = 1;
  // Prism: cross-section; boxes also set is_box with half sizes hx, hy.
  Loop2 section;
  bool is_box = false;
  double hx = 0, hy = 0;
  // Frustum: radius ra at z0 and rb at z1.
  double ra = 0, rb = 0;

  Box3 bounds() const;
  // True when p lies inside by more than margin (approximately, for margin > 0).
  bool inside(const V3& p, double margin = 0) const;
  // Faces (owner = id) and the primitive's own edges (normal jump across them).
  void faces(int id, std::vector<Face>& out) const;
  void own_creases(int id, std::vector<Crease>& out) const;
  // Cross-section radius of a frustum at local height z.
  double radius(double z) const { return ra + (rb - ra) * (z - z0) / (z1 - z0); }
};

Primitive make_box(const Frame& frame, double hx, double hy, double z0, double z1);
Primitive make_prism(const Frame& frame, const Loop2& section, double z0, double z1);
Primitive make_frustum(const Frame& frame, double ra, double rb, double z0, double z1);
Primitive make_cylinder(const Frame& frame, double r, double z0, double z1);

}  // namespace synthetic
