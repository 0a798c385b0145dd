// Face-face intersection curves, clipped to both face regions by crossing parameters and a
// containment test at the middle of every interval.
#include "synthetic/intersect.h"

#include <algorithm>
#include <cmath>

#include "synthetic/portable_math.h"

namespace synthetic {
namespace {

// Finds the creases where two faces cross. intersect_faces rejects pairs whose boxes are apart and
// picks a solver by face kind; the solver computes the line or circle in closed form, cuts it down
// to the part lying in both faces and appends that to out. The result tells whether the faces meet
// in curves, not at all, or in a position that is not handled. With a null out only this verdict
// is produced. Tolerances in eps are lengths, while the tiny literal ones guard unit vectors,
// angles and slopes.
constexpr double kTwoPi = 2 * pm::kPi;

// Returns the angle from theta0 to theta in [0, 2 pi), so -pi/2 seen from 0 gives 3 pi/2. The
// second loop is also needed after the first: a difference of -1e-17 plus 2 pi rounds to 2 pi
// itself and must come back to 0. Both angles must be finite.
double wrap_from(double theta, double theta0) {
  double d = theta - theta0;
  while (d < 0) d += kTwoPi;
  while (d >= kTwoPi) d -= kTwoPi;
  return d;
}

V3 eff_normal(const Face& f, const V3& p) { return f.normal_at(p); }

// The component along the face normal is dropped, so a point off the plane maps to its
// perpendicular projection.
V2 to2(const Face& f, const V3& p) {
  const V3 d = p - f.frame.origin;
  return {dot(d, f.frame.ex), dot(d, f.frame.ey)};
}

// Intervals of the line p0 + t u (t unbounded) inside a planar face.
std::vector<std::pair<double, double>> line_in_plane(const Face& f, const V3& p0, const V3& u) {
  const V2 p = to2(f, p0);
  // The projection is linear, so t means the same in 2D as on the 3D line. That makes intervals
  // from two faces with different frames directly comparable.
  const V2 d(dot(u, f.frame.ex), dot(u, f.frame.ey));
  std::vector<double> t;
  f.region.line_crossings(p, d, t);
  std::sort(t.begin(), t.end());
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    // Crossings that practically coincide would give an empty piece whose middle lies on the
    // boundary, where the inside test means little.
    if (t[i + 1] - t[i] < 1e-14) continue;
    const double m = 0.5 * (t[i] + t[i + 1]);
    if (f.region.inside(p + d * m)) out.push_back({t[i], t[i + 1]});
  }
  return out;
}

// Compares each pair, so the inputs need not be sorted. Intervals that only touch are dropped: {0,
// 2} and {1, 3} give {1, 2}, but {0, 1} and {1, 2} give nothing.
std::vector<std::pair<double, double>> intersect_intervals(
    const std::vector<std::pair<double, double>>& a,
    const std::vector<std::pair<double, double>>& b) {
  std::vector<std::pair<double, double>> out;
  for (const auto& x : a)
    for (const auto& y : b) {
      const double lo = std::max(x.first, y.first), hi = std::min(x.second, y.second);
      if (hi > lo) out.push_back({lo, hi});
    }
  return out;
}

// Angle of a world point around a rotational face's axis.
double angle_of(const Face& r, const V3& p) {
  const V3 l = r.frame.to_local(p);
  return pm::atan2(l.y, l.x);
}

// A face with a full sweep accepts each angle, because wrap_from stays below 2 pi.
bool in_range(const Face& r, double theta) { return wrap_from(theta, r.theta0) <= r.sweep + 1e-12; }

Meeting plane_plane(const Face& f, const Face& g, double eps, std::vector<Crease>* out) {
  const V3 nf = f.frame.ez, ng = g.frame.ez;
  const V3 d = cross(nf, ng);
  const double dn = norm(d);
  // For unit normals dn is the sine of the angle between the planes.
  if (dn < 1e-9) {
    if (std::fabs(dot(g.frame.origin - f.frame.origin, nf)) < eps) {
      // Coplanar: overlapping regions are not allowed, touching ones are harmless.
      V2 lo, hi;
      g.region.bounds(lo, hi);
      const int n = 9;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          // Tests the centres of a 9 by 9 grid over the bounds of g; one centre inside both
          // regions is enough to report an overlap.
          const V2 q(lo.x + (hi.x - lo.x) * (i + 0.5) / n, lo.y + (hi.y - lo.y) * (j + 0.5) / n);
          if (!g.region.inside(q)) continue;
          if (f.region.inside(to2(f, g.frame.to_world({q.x, q.y, 0})))) return Meeting::Unsupported;
        }
    }
    return Meeting::None;
  }
  const V3 u = d * (1.0 / dn);
  const double hf = dot(nf, f.frame.origin), hg = dot(ng, g.frame.origin);
  const double c = dot(nf, ng);
  const double den = 1 - c * c;
  // This is the point of the common line nearest the world origin, written as a mix of the two
  // normals that satisfies both plane equations. For the planes x = 2 and y = 3, c is 0 and p0 is
  // (2, 3, 0).
  const V3 p0 = nf * ((hf - hg * c) / den) + ng * ((hg - hf * c) / den);
  const auto pieces = intersect_intervals(line_in_plane(f, p0, u), line_in_plane(g, p0, u));
  if (pieces.empty()) return Meeting::None;
  if (out) {
    // Both normals are constant on planar faces, so one value serves all pieces.
    const double cj = dot(eff_normal(f, p0), eff_normal(g, p0));
    for (const auto& iv : pieces)
      if (iv.second - iv.first > eps)
        out->push_back(make_segment(p0 + u * iv.first, p0 + u * iv.second, cj, f.owner, g.owner));
  }
  return Meeting::Curves;
}

// Splits [theta0, theta0 + sweep] of r at the given angles and keeps the intervals whose middle
// passes keep(theta).
template <class Keep>
std::vector<std::pair<double, double>> angular_pieces(const Face& r, std::vector<double> cuts,
                                                      Keep keep) {
  std::vector<double> s = {0.0, r.sweep};
  for (double t : cuts) {
    const double w = wrap_from(t, r.theta0);
    // Offsets are measured from theta0, so a cut beyond the sweep lies off the face and is
    // ignored.
    if (w < r.sweep) s.push_back(w);
  }
  std::sort(s.begin(), s.end());
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i + 1] - s[i] < 1e-12) continue;
    const double m = r.theta0 + 0.5 * (s[i] + s[i + 1]);
    if (!keep(m)) continue;
    // Joins neighbouring kept pieces, so a cut that does not change the test leaves no break: with
    // theta0 0, sweep pi and a cut at pi/2, two kept halves become one arc. The first and last
    // pieces of a full turn are not joined.
    if (!out.empty() && std::fabs(out.back().second - (r.theta0 + s[i])) < 1e-12)
      out.back().second = r.theta0 + s[i + 1];
    else
      out.push_back({r.theta0 + s[i], r.theta0 + s[i + 1]});
  }
  return out;
}

// Needs a non-null out. The arcs hold start and end angles while make_arc takes a start and a
// sweep, hence the subtraction.
void emit_circle(const Face& r, const Frame& circle, double radius,
                 const std::vector<std::pair<double, double>>& arcs, const Face& other,
                 std::vector<Crease>* out) {
  for (const auto& a : arcs) {
    const double m = 0.5 * (a.first + a.second);
    const V3 pm3 = circle.to_world({radius * pm::cos(m), radius * pm::sin(m), 0});
    const double cj = dot(eff_normal(r, pm3), eff_normal(other, pm3));
    out->push_back(make_arc(circle, radius, a.first, a.second - a.first, cj, r.owner, other.owner));
  }
}

// Handles two positions: a plane across the axis, which cuts a circle, and a plane along the axis
// of a cylinder, which cuts up to two lines. Other angles are reported as Unsupported.
Meeting plane_rotational(const Face& f, const Face& r, double eps, std::vector<Crease>* out) {
  const V3 a = r.frame.ez, nf = f.frame.ez;
  const double c = dot(nf, a);
  if (std::fabs(c) > 1 - 1e-12) {
    const double zc = dot(f.frame.origin - r.frame.origin, a);
    // A plane at either rim, within eps, is no crossing. A cap at z = 2 on a face running from 0
    // to 2 gives None.
    if (zc <= r.z0 + eps || zc >= r.z1 - eps) return Meeting::None;
    const double rad = r.radius(zc);
    if (rad <= eps) return Meeting::None;
    // The circle keeps the axes of r, so an angle on it is the same angle on the face and can be
    // compared with theta0 and sweep.
    Frame circle = r.frame;
    circle.origin = r.frame.origin + a * zc;
    std::vector<V2> pts;
    f.region.circle_crossings(to2(f, circle.origin), rad, pts);
    std::vector<double> cuts;
    for (const V2& q : pts) cuts.push_back(angle_of(r, f.frame.to_world({q.x, q.y, 0})));
    const auto arcs = angular_pieces(r, cuts, [&](double t) {
      return f.region.inside(to2(f, circle.to_world({rad * pm::cos(t), rad * pm::sin(t), 0})));
    });
    if (arcs.empty()) return Meeting::None;
    if (out) emit_circle(r, circle, rad, arcs, f, out);
    return Meeting::Curves;
  }
  if (std::fabs(c) < 1e-12 && std::fabs(r.k) < 1e-14) {
    // Axis parallel to the plane: up to two lines along the axis.
    const double delta = dot(r.frame.origin - f.frame.origin, nf);
    const double rad = r.r0;
    // delta is the signed distance of the axis from the plane; a plane that misses or merely
    // touches the cylinder stops here.
    if (std::fabs(delta) >= rad - eps) return Meeting::None;
    const double A = dot(r.frame.ex, nf), B = dot(r.frame.ey, nf);
    const double phi = pm::atan2(B, A);
    const double x = -delta / rad;
    // Solves delta + rad cos(t - phi) = 0, with phi the direction of the plane normal around the
    // axis. half is the arc cosine of x, formed with atan2; the max keeps rounding from making the
    // root's argument negative. With rad 2 and delta 1, x is -0.5 and half is 120 degrees.
    const double half = pm::atan2(std::sqrt(std::max(0.0, 1 - x * x)), x);
    bool any = false;
    for (double t : {phi - half, phi + half}) {
      if (!in_range(r, t)) continue;
      const V3 base = r.frame.to_world({rad * pm::cos(t), rad * pm::sin(t), 0});
      // base lies at axial coordinate 0 and a has unit length, so the line parameter is the axial
      // coordinate and can be clipped with z0 and z1.
      const std::vector<std::pair<double, double>> axial = {{r.z0, r.z1}};
      const auto pieces = intersect_intervals(line_in_plane(f, base, a), axial);
      for (const auto& iv : pieces) {
        if (iv.second - iv.first <= eps) continue;
        any = true;
        if (out) {
          const V3 p = base + a * (0.5 * (iv.first + iv.second));
          out->push_back(make_segment(base + a * iv.first, base + a * iv.second,
                                      dot(eff_normal(r, p), eff_normal(f, p)), r.owner, f.owner));
        }
      }
    }
    return any ? Meeting::Curves : Meeting::None;
  }
  return Meeting::Unsupported;
}

// Works only for parallel or opposite axes. They may coincide, giving a circle, or lie apart,
// giving lines between two cylinders.
Meeting rotational_rotational(const Face& r, const Face& q, double eps, std::vector<Crease>* out) {
  const V3 a = r.frame.ez, b = q.frame.ez;
  const double s = dot(a, b);
  if (std::fabs(s) < 1 - 1e-12) return Meeting::Unsupported;
  const V3 off = q.frame.origin - r.frame.origin;
  const V3 lateral = off - a * dot(off, a);
  // z of q's frame in terms of r's axial coordinate z: zq = c0 + s z
  const double c0 = dot(r.frame.origin - q.frame.origin, b);
  auto zq = [&](double z) { return c0 + s * z; };
  // Axial range of q expressed in r's coordinate.
  double qa = (q.z0 - c0) * s, qb = (q.z1 - c0) * s;
  if (qa > qb) std::swap(qa, qb);
  const double lo = std::max(r.z0, qa), hi = std::min(r.z1, qb);
  if (hi <= lo + eps) return Meeting::None;
  if (norm(lateral) < eps) {
    // Coaxial: a circle where the radii agree.
    const double den = r.k - q.k * s;
    // With equal slopes the radii differ by the same amount everywhere, so one comparison at lo
    // decides between coinciding surfaces and surfaces that do not meet.
    if (std::fabs(den) < 1e-12) {
      if (std::fabs(r.radius(lo) - q.radius(zq(lo))) < eps) return Meeting::Unsupported;
      return Meeting::None;
    }
    // Solves r.r0 + r.k z = q.r0 + q.k (c0 + s z). A cone with r0 0 and slope 1 meets a cylinder
    // of radius 2 at z = 2.
    const double z = (q.r0 + q.k * c0 - r.r0) / den;
    if (z <= lo + eps || z >= hi - eps) return Meeting::None;
    const double rad = r.radius(z);
    if (rad <= eps) return Meeting::None;
    Frame circle = r.frame;
    circle.origin = r.frame.origin + a * z;
    // The sweep limits of q are turned into angles of r through world points, because the frames
    // may be rotated against each other or point opposite ways.
    std::vector<double> cuts = {
        angle_of(r, q.frame.to_world({pm::cos(q.theta0), pm::sin(q.theta0), 0})),
        angle_of(r,
                 q.frame.to_world({pm::cos(q.theta0 + q.sweep), pm::sin(q.theta0 + q.sweep), 0}))};
    const auto arcs = angular_pieces(r, cuts, [&](double t) {
      return in_range(q, angle_of(q, circle.to_world({rad * pm::cos(t), rad * pm::sin(t), 0})));
    });
    if (arcs.empty()) return Meeting::None;
    if (out) emit_circle(r, circle, rad, arcs, q, out);
    return Meeting::Curves;
  }
  if (std::fabs(r.k) > 1e-14 || std::fabs(q.k) > 1e-14) return Meeting::Unsupported;
  // Parallel cylinders: lines through the crossings of the two circles.
  const V3 lq = r.frame.to_local(q.frame.origin);
  const V2 c2(lq.x, lq.y);
  const double dist = norm(c2), r1 = r.r0, r2 = q.r0;
  // Circles that are apart, nested or just touching give no lines. What passes has dist above eps,
  // which the divisions below rely on.
  if (dist >= r1 + r2 - eps || dist <= std::fabs(r1 - r2) + eps) return Meeting::None;
  // x is the distance along the centre line to the common chord and h half the chord's length. Two
  // radii of 5 at distance 6 give x = 3 and h = 4.
  const double x = (r1 * r1 - r2 * r2 + dist * dist) / (2 * dist);
  const double h = std::sqrt(std::max(0.0, r1 * r1 - x * x));
  const V2 u = c2 * (1.0 / dist);
  bool any = false;
  for (double sg : {-1.0, 1.0}) {
    const V2 p = u * x + perp(u) * (h * sg);
    const double t1 = pm::atan2(p.y, p.x);
    const V3 base = r.frame.to_world({p.x, p.y, 0});
    // Each line is checked on its own, so partial cylinders may share one, both or neither.
    if (!in_range(r, t1) || !in_range(q, angle_of(q, base))) continue;
    any = true;
    if (out) {
      const V3 mid = base + a * (0.5 * (lo + hi));
      out->push_back(make_segment(base + a * lo, base + a * hi,
                                  dot(eff_normal(r, mid), eff_normal(q, mid)), r.owner, q.owner));
    }
  }
  return any ? Meeting::Curves : Meeting::None;
}

}  // namespace

// Boxes are grown by eps so that rounding does not separate faces that touch. The plane always
// goes first to plane_rotational, hence the swapped arguments; creases from that solver name the
// rotational face's owner first, whatever the order of f and g.
Meeting intersect_faces(const Face& f, const Face& g, double eps, std::vector<Crease>* out) {
  if (!f.bounds().grown(eps).overlaps(g.bounds().grown(eps))) return Meeting::None;
  if (f.kind == Face::Planar && g.kind == Face::Planar) return plane_plane(f, g, eps, out);
  if (f.kind == Face::Planar) return plane_rotational(f, g, eps, out);
  if (g.kind == Face::Planar) return plane_rotational(g, f, eps, out);
  return rotational_rotational(f, g, eps, out);
}

}  // namespace synthetic
