// Intersection curves of two faces of different primitives: plane with plane, plane with a
// cylinder or cone around an axis perpendicular to it (circles), plane with a cylinder whose
// axis is parallel to it (lines), and two cylinders or cones with parallel axes. Other meetings
// are not supported; the part generator avoids them.
#pragma once

#include <vector>

#include "synthetic/surface.h"

namespace synthetic {

enum class Meeting { None, Curves, Unsupported };

// Appends the intersection pieces of f and g (clipped to both faces) to out, owned by the two
// faces' owners, with the cosine of the angle between the faces' outward normals. eps is the
// length below which two surfaces count as coincident; coincident overlapping faces are
// Unsupported (they would be sampled twice).
Meeting intersect_faces(const Face& f, const Face& g, double eps, std::vector<Crease>* out);

}  // namespace synthetic
