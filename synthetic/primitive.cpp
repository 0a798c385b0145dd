// Containment, faces and own edges of prisms and frustums.
#include "synthetic/primitive.h"

#include <cmath>

#include "synthetic/portable_math.h"

namespace synthetic {

// Builds prisms and frustums in a local frame whose axis is z, and answers bounds, containment,
// boundary faces and edges for them. The factories fill the fields of their own kind, and every
// query branches on kind before reading them. Queries bring a world point into the local frame,
// while faces and edges are built locally, mapped back to world space and tagged with the caller's
// id. Frustum code divides by z1 - z0, so the two heights must differ.
Primitive make_box(const Frame& frame, double hx, double hy, double z0, double z1) {
  Primitive p = make_prism(frame, Loop2::rectangle(-hx, -hy, hx, hy), z0, z1);
  p.is_box = true;
  p.hx = hx;
  p.hy = hy;
  return p;
}

Primitive make_prism(const Frame& frame, const Loop2& section, double z0, double z1) {
  Primitive p;
  p.kind = Primitive::Prism;
  p.frame = frame;
  p.section = section;
  p.z0 = z0;
  p.z1 = z1;
  return p;
}

Primitive make_frustum(const Frame& frame, double ra, double rb, double z0, double z1) {
  Primitive p;
  p.kind = Primitive::Frustum;
  p.frame = frame;
  p.ra = ra;
  p.rb = rb;
  p.z0 = z0;
  p.z1 = z1;
  return p;
}

Primitive make_cylinder(const Frame& frame, double r, double z0, double z1) {
  return make_frustum(frame, r, r, z0, z1);
}

// Takes the world box of the eight local corners, so it encloses the solid but can be loose: a
// cylinder of radius 1 turned 45 degrees about its axis gets a half-width of 1.414.
Box3 Primitive::bounds() const {
  Box3 b;
  V2 lo, hi;
  if (kind == Prism) {
    section.bounds(lo, hi);
  } else {
    const double r = std::max(ra, rb);
    lo = {-r, -r};
    hi = {r, r};
  }
  for (double x : {lo.x, hi.x})
    for (double y : {lo.y, hi.y})
      for (double z : {z0, z1}) b.add(frame.to_world({x, y, z}));
  return b;
}

// The comparisons are strict, so with margin 0 a point exactly on a cap or side counts as outside.
bool Primitive::inside(const V3& p, double margin) const {
  const V3 l = frame.to_local(p);
  if (!(l.z > z0 + margin && l.z < z1 - margin)) return false;
  if (kind == Frustum) {
    // The margin is taken off horizontally, not at right angles to the slanted side: at slope 1, a
    // radial gap of 0.1 is only about 0.071 from the surface.
    const double r = radius(l.z) - margin;
    return r > 0 && l.x * l.x + l.y * l.y < r * r;
  }
  if (is_box) return std::fabs(l.x) < hx - margin && std::fabs(l.y) < hy - margin;
  const V2 q(l.x, l.y);
  if (!section.inside(q)) return false;
  return margin <= 0 || section.boundary_distance(q) > margin;
}

void Primitive::faces(int id, std::vector<Face>& out) const {
  auto cap = [&](double z, bool top, const Loop2& region) {
    Face f;
    f.kind = Face::Planar;
    f.owner = id;
    f.flip = subtractive;
    f.frame.origin = frame.to_world({0, 0, z});
    f.frame.ex = frame.ex;
    f.frame.ey = frame.ey;
    // Both caps keep ex and ey so that the same region coordinates fit either end; only the normal
    // turns.
    f.frame.ez = top ? frame.ez : -frame.ez;
    f.region = region;
    out.push_back(f);
  };
  if (kind == Frustum) {
    if (ra > 0) cap(z0, false, Loop2::circle({0, 0}, ra));
    if (rb > 0) cap(z1, true, Loop2::circle({0, 0}, rb));
    Face s;
    s.kind = Face::Rotational;
    s.owner = id;
    s.flip = subtractive;
    s.frame = frame;
    s.z0 = z0;
    s.z1 = z1;
    s.k = (rb - ra) / (z1 - z0);
    // Radius extrapolated to local z = 0, so that r(z) = r0 + k z. With ra = 2, rb = 1, z0 = 1, z1
    // = 3, k is -0.5 and r0 is 2.5, giving 1 at z = 3.
    s.r0 = ra - s.k * z0;
    s.theta0 = 0;
    s.sweep = 2 * pm::kPi;
    out.push_back(s);
    return;
  }
  cap(z0, false, section);
  cap(z1, true, section);
  for (const auto& e : section.elements) {
    Face f;
    f.owner = id;
    f.flip = subtractive;
    if (!e.is_arc) {
      const V2 d = normalized(e.b - e.a);
      f.kind = Face::Planar;
      f.frame.origin = frame.to_world({e.a.x, e.a.y, 0});
      f.frame.ex = frame.dir_to_world({d.x, d.y, 0});
      f.frame.ey = frame.ez;
      // The edge direction turned by -90 degrees, which points outward for a counter-clockwise
      // section: a bottom edge along (1, 0) gives (0, -1).
      f.frame.ez = frame.dir_to_world({d.y, -d.x, 0});
      f.region = Loop2::rectangle(0, z0, norm(e.b - e.a), z1);
    } else {
      f.kind = Face::Rotational;
      f.frame = frame;
      f.frame.origin = frame.to_world({e.center.x, e.center.y, 0});
      f.z0 = z0;
      f.z1 = z1;
      f.r0 = e.radius;
      f.k = 0;
      // Stores the arc with a positive sweep by starting from its other end: theta0 = 1, sweep =
      // -0.5 becomes 0.5 and 0.5.
      f.theta0 = e.sweep > 0 ? e.theta0 : e.theta0 + e.sweep;
      f.sweep = std::fabs(e.sweep);
      if (e.sweep < 0) f.flip = !f.flip;  // a concave arc faces its centre
    }
    out.push_back(f);
  }
}

void Primitive::own_creases(int id, std::vector<Crease>& out) const {
  if (kind == Frustum) {
    const double k = (rb - ra) / (z1 - z0);
    const double slant = std::sqrt(1 + k * k);
    auto rim = [&](double z, double r, double cos_jump) {
      Frame f = frame;
      f.origin = frame.to_world({0, 0, z});
      out.push_back(make_arc(f, r, 0, 2 * pm::kPi, cos_jump, id));
    };
    // The side normal is (1, -k) / slant in radius and z, so its dot product with the bottom cap's
    // normal is k / slant, and -k / slant at the top. A zero radius has no rim and yields an apex
    // point instead.
    if (ra > 0)
      rim(z0, ra, k / slant);
    else
      out.push_back(make_point(frame.to_world({0, 0, z0}), id));
    if (rb > 0)
      rim(z1, rb, -k / slant);
    else
      out.push_back(make_point(frame.to_world({0, 0, z1}), id));
    return;
  }
  const auto& el = section.elements;
  for (double z : {z0, z1}) {
    for (const auto& e : el) {
      if (!e.is_arc) {
        out.push_back(make_segment(frame.to_world({e.a.x, e.a.y, z}),
                                   frame.to_world({e.b.x, e.b.y, z}), 0, id));
      } else {
        Frame f = frame;
        f.origin = frame.to_world({e.center.x, e.center.y, z});
        out.push_back(make_arc(f, e.radius, e.theta0, e.sweep, 0, id));
      }
    }
  }
  for (std::size_t i = 0; i < el.size(); ++i) {
    const auto& e = el[i];
    const auto& next = el[(i + 1) % el.size()];
    const double c = dot(e.tangent(1), next.tangent(0));
    // c is also the cosine between the side normals, since both tangents turn by the same right
    // angle. The tolerance drops turns below about 4.5e-5 radians.
    if (c > 1 - 1e-9) continue;  // tangent junction (rounded corner)
    out.push_back(make_segment(frame.to_world({e.b.x, e.b.y, z0}),
                               frame.to_world({e.b.x, e.b.y, z1}), c, id));
  }
}

}  // namespace synthetic
