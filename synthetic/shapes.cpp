// Cube fractal, plane pair, single box and cylinder.
#include "synthetic/shapes.h"

#include "synthetic/portable_math.h"

namespace synthetic {
namespace {

// Adds a cube of side s whose face `axis`/`sign` is the contact with its parent, then recurses
// on the other five faces.
void grow(Solid& solid, const V3& center, double s, int level, int from_axis, int from_sign,
          double embed) {
  if (level == 0) return;
  for (int axis = 0; axis < 3; ++axis)
    for (int sign : {-1, 1}) {
      // The parent touches the face opposite to the growth direction, so that face is skipped and
      // five remain; the root passes axis -1 and grows on all six. Level 2 thus gives 1 + 6 + 30 =
      // 37 boxes.
      if (axis == from_axis && sign == -from_sign) continue;
      V3 n;
      n[axis] = sign;
      const double cs = s / 3;
      const V3 face_center = center + n * (s / 2);
      const V3 x = axis == 0 ? V3(0, 1, 0) : V3(1, 0, 0);
      Frame f = Frame::make(face_center, n, x);
      // The box starts embed below the face, but the recursion takes the centre of the unextended
      // cube, so the overlap does not shift deeper levels.
      solid.add(make_box(f, cs / 2, cs / 2, -embed, cs));
      grow(solid, face_center + n * (cs / 2), cs, level - 1, axis, sign, embed);
    }
}

}  // namespace

Solid cube_fractal(int level, double side) {
  Solid s;
  s.add(make_box(Frame(), side / 2, side / 2, -side / 2, side / 2));
  grow(s, V3(0, 0, 0), side, level, -1, 0, kEmbed * side);
  s.build();
  return s;
}

Surface plane_pair(double dihedral_degrees) {
  const double a = dihedral_degrees * pm::kPi / 180.0;
  Surface s;
  Face fa;
  fa.owner = 0;
  fa.frame.origin = V3(0, 0, 0);
  fa.frame.ex = V3(1, 0, 0);
  fa.frame.ey = V3(0, 1, 0);
  fa.frame.ez = V3(0, 0, -1);
  fa.region = Loop2::rectangle(0, 0, 1, 1);
  Face fb = fa;
  fb.owner = 1;
  fb.frame.ex = V3(pm::cos(a), 0, pm::sin(a));
  fb.frame.ez = V3(-pm::sin(a), 0, pm::cos(a));
  s.faces = {fa, fb};
  // The normals are (0, 0, -1) and (-sin a, 0, cos a), so their dot product is -cos a: 0 at 90
  // degrees gives a crease, 0.94 at 160 degrees is above kSharpCos and gives none.
  const double cos_jump = -pm::cos(a);
  if (cos_jump < kSharpCos)
    s.creases.push_back(make_segment(V3(0, 0, 0), V3(0, 1, 0), cos_jump, 0, 1));
  return s;
}

Solid single_box(double x, double y, double z) {
  Solid s;
  s.add(make_box(Frame(), x / 2, y / 2, -z / 2, z / 2));
  s.build();
  return s;
}

Solid single_cylinder(double radius, double height) {
  Solid s;
  s.add(make_cylinder(Frame(), radius, -height / 2, height / 2));
  s.build();
  return s;
}

}  // namespace synthetic
