// Faces and crease pieces: area, sampling, normals, bounds and point distances.
#include "synthetic/surface.h"

#include <algorithm>
#include <cmath>

#include "synthetic/portable_math.h"

namespace synthetic {

// On a rotational face the area is the integral of r(z) over z, times the sweep and the slant
// factor sqrt(1 + k^2). A full cone with r0 = 0, k = 1 and z from 0 to 1 gives 2 pi * sqrt(2) *
// 0.5, about 4.44.
double Face::area() const {
  if (kind == Planar) return region.area();
  const double slant = std::sqrt(1.0 + k * k);
  return std::fabs(sweep) * slant * (r0 * (z1 - z0) + 0.5 * k * (z1 * z1 - z0 * z0));
}

Box3 Face::bounds() const {
  Box3 b;
  if (kind == Planar) {
    V2 lo, hi;
    region.bounds(lo, hi);
    for (double x : {lo.x, hi.x})
      for (double y : {lo.y, hi.y}) b.add(frame.to_world({x, y, 0}));
    return b;
  }
  // r(z) is linear, so its largest magnitude is at an end of the z range. The box covers the full
  // circle whatever the sweep, so it can be larger than the patch.
  const double r = std::max(std::fabs(radius(z0)), std::fabs(radius(z1)));
  for (double z : {z0, z1})
    for (double x : {-r, r})
      for (double y : {-r, r}) b.add(frame.to_world({x, y, z}));
  return b;
}

V3 Face::normal_at(const V3& p) const {
  V3 n;
  if (kind == Planar) {
    n = frame.ez;
  } else {
    const V3 l = frame.to_local(p);
    const double rho = std::sqrt(l.x * l.x + l.y * l.y);
    const V3 radial = rho > 0 ? frame.dir_to_world({l.x / rho, l.y / rho, 0}) : frame.ex;
    // The side runs along k * radial + ez, and radial - k * ez is perpendicular to that. On the
    // axis no radial direction exists, so ex stands in for it.
    n = normalized(radial - frame.ez * k);
  }
  return flip ? -n : n;
}

void Face::sample(Rng& rng, V3& p, V3& n) const {
  if (kind == Planar) {
    V2 lo, hi;
    region.bounds(lo, hi);
    V2 q;
    // Redrawing until a candidate falls inside keeps the density uniform. The region must have an
    // interior, or the loop does not end.
    do {
      q = {rng.uniform(lo.x, hi.x), rng.uniform(lo.y, hi.y)};
    } while (!region.inside(q));
    p = frame.to_world({q.x, q.y, 0});
    n = flip ? -frame.ez : frame.ez;
    return;
  }
  const double t = theta0 + sweep * rng.uniform();
  double z;
  if (std::fabs(k) < 1e-14) {
    z = rng.uniform(z0, z1);
  } else {
    // Area density is proportional to r(z): r^2 is uniform between its end values.
    const double ra = radius(z0), rb = radius(z1);
    // With ra = 0 and rb = 1 a draw of 0.25 gives r = 0.5, since the inner half of the radius
    // holds a quarter of the area.
    const double r = std::sqrt(ra * ra + rng.uniform() * (rb * rb - ra * ra));
    z = (r - r0) / k;
    // Rounding in the division by k can push z slightly past an end.
    z = std::min(z1, std::max(z0, z));
  }
  const double c = pm::cos(t), s = pm::sin(t), r = radius(z);
  p = frame.to_world({r * c, r * s, z});
  const V3 radial = frame.dir_to_world({c, s, 0});
  n = normalized(radial - frame.ez * k);
  if (flip) n = -n;
}

void Face::to_facet(V3& p, V3& n, double step) const {
  if (kind == Planar || !(step > 0)) return;
  const double turn = 2 * pm::kPi;
  const V3 l = frame.to_local(p);
  // angle from theta0 in [0, 2 pi), clamped into the sweep
  double d = pm::atan2(l.y, l.x) - theta0;
  d -= turn * std::floor(d / turn);
  // An angle outside the sweep goes to the nearer end: with sweep 1.5, d = 2 becomes 1.5 and d = 6
  // becomes 0.
  if (d > sweep) d = d - sweep < turn - d ? sweep : 0;
  // The small offset stops a quotient such as 4.0000000001 from adding a fifth sector.
  const int sectors = std::max(1, static_cast<int>(std::ceil(sweep / step - 1e-9)));
  const double w = sweep / sectors;
  // At d = sweep the quotient equals the sector count, so the cap keeps the point in the last
  // sector.
  const int s = std::min(sectors - 1, static_cast<int>(d / w));
  const double mid = (s + 0.5) * w, half = 0.5 * w;
  // The facet is the plane through the sector's two edge lines: at height z its chord lies at
  // r(z) cos(half) from the axis.
  const double rho = radius(l.z) * pm::cos(half) / pm::cos(d - mid);
  const double t = theta0 + d, tc = theta0 + mid;
  p = frame.to_world({rho * pm::cos(t), rho * pm::sin(t), l.z});
  // The facet's distance from the axis is r(z) cos(half), which changes with z at the rate k
  // cos(half); that replaces k in the normal.
  n = normalized(frame.dir_to_world({pm::cos(tc), pm::sin(tc), 0}) -
                 frame.ez * (k * pm::cos(half)));
  if (flip) n = -n;
}

V3 Crease::at(double s) const {
  switch (kind) {
    case Segment:
      return a + (b - a) * s;
    case Arc: {
      const double t = theta0 + sweep * s;
      return frame.to_world({radius * pm::cos(t), radius * pm::sin(t), 0});
    }
    default:
      return a;
  }
}

double Crease::length() const {
  if (kind == Segment) return norm(b - a);
  if (kind == Arc) return std::fabs(sweep) * radius;
  return 0;
}

double Crease::distance(const V3& p) const {
  switch (kind) {
    case Segment: {
      const V3 ab = b - a;
      const double l2 = dot(ab, ab);
      // A segment of zero length has no direction, so s stays 0 and the distance is measured to a.
      double s = l2 > 0 ? dot(p - a, ab) / l2 : 0.0;
      s = std::min(1.0, std::max(0.0, s));
      return norm(p - (a + ab * s));
    }
    case Arc: {
      const V3 l = frame.to_local(p);
      const double rho = std::sqrt(l.x * l.x + l.y * l.y);
      LoopElement e;
      e.is_arc = true;
      e.theta0 = theta0;
      e.sweep = sweep;
      // Within the arc's angles the nearest point has the same angle as p, which leaves a radial
      // and an axial offset. Beyond them an end is nearest. On the axis all arc points are equally
      // far, so an end is exact there too.
      if (rho > 0 && e.angle_in_arc(pm::atan2(l.y, l.x))) {
        const double dr = rho - radius;
        return std::sqrt(dr * dr + l.z * l.z);
      }
      return std::min(norm(p - at(0)), norm(p - at(1)));
    }
    default:
      return norm(p - a);
  }
}

Box3 Crease::bounds() const {
  Box3 bx;
  if (kind == Arc) {
    LoopElement e;
    e.is_arc = true;
    e.theta0 = theta0;
    e.sweep = sweep;
    bx.add(at(0));
    bx.add(at(1));
    for (int q = 0; q < 4; ++q) {
      const double phi = q * pm::kPi / 2;
      if (e.angle_in_arc(phi))
        bx.add(frame.to_world({radius * pm::cos(phi), radius * pm::sin(phi), 0}));
    }
    return bx;
  }
  bx.add(a);
  if (kind == Segment) bx.add(b);
  return bx;
}

// Jump and owners are carried over, and a point comes back unchanged. An arc with theta0 = 1 and
// sweep = 2 cut to [0.25, 0.75] gets theta0 = 1.5 and sweep = 1.
Crease Crease::sub(double s0, double s1) const {
  Crease c = *this;
  if (kind == Segment) {
    c.a = at(s0);
    c.b = at(s1);
  } else if (kind == Arc) {
    c.theta0 = theta0 + sweep * s0;
    c.sweep = sweep * (s1 - s0);
  }
  return c;
}

Crease make_segment(V3 a, V3 b, double cos_jump, int owner0, int owner1) {
  Crease c;
  c.kind = Crease::Segment;
  c.a = a;
  c.b = b;
  c.cos_jump = cos_jump;
  c.owners[0] = owner0;
  c.owners[1] = owner1;
  return c;
}

// The jump of -1 is the lowest cosine there is, and the second owner stays -1.
Crease make_point(V3 a, int owner) {
  Crease c;
  c.kind = Crease::Point;
  c.a = c.b = a;
  c.cos_jump = -1;
  c.owners[0] = owner;
  return c;
}

Crease make_arc(const Frame& frame, double radius, double theta0, double sweep, double cos_jump,
                int owner0, int owner1) {
  Crease c;
  c.kind = Crease::Arc;
  c.frame = frame;
  c.radius = radius;
  c.theta0 = theta0;
  c.sweep = sweep;
  c.cos_jump = cos_jump;
  c.owners[0] = owner0;
  c.owners[1] = owner1;
  return c;
}

}  // namespace synthetic
