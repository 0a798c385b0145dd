// Plane curves of segments and arcs: containment by ray crossing, Green's-theorem area and the
// crossings with lines and circles used to cut intersection curves to face regions.
#include "synthetic/loop2.h"

#include <algorithm>
#include <cmath>

#include "synthetic/portable_math.h"

namespace synthetic {
namespace {

// Builds closed curves from segments and arcs and answers geometric questions about them. The
// factory functions fill the element list through two helpers that store each element's end
// points; the queries then walk that list with separate formulas for segments and arcs.
// Neighbouring elements must hold exactly equal end points, because containment is decided from
// the stored points and not from the angles. The crossing functions append to the caller's vector
// without clearing it.
constexpr double kTwoPi = 2.0 * pm::kPi;

// The result lies in [0, 2 pi). A tiny negative angle can round to exactly 2 pi in the first loop,
// and the second loop then brings it back to 0.
double wrap_positive(double a) {
  while (a < 0) a += kTwoPi;
  while (a >= kTwoPi) a -= kTwoPi;
  return a;
}

LoopElement segment(V2 a, V2 b) {
  LoopElement e;
  e.a = a;
  e.b = b;
  return e;
}

LoopElement arc(V2 c, double r, double theta0, double sweep) {
  LoopElement e;
  e.is_arc = true;
  e.center = c;
  e.radius = r;
  e.theta0 = theta0;
  e.sweep = sweep;
  e.a = e.point(0);
  e.b = e.point(1);
  return e;
}

}  // namespace

V2 LoopElement::point(double s) const {
  if (!is_arc) return a + (b - a) * s;
  const double t = theta0 + sweep * s;
  return center + V2(pm::cos(t), pm::sin(t)) * radius;
}

V2 LoopElement::tangent(double s) const {
  if (!is_arc) return normalized(b - a);
  const double t = theta0 + sweep * s;
  const V2 r(pm::cos(t), pm::sin(t));
  return sweep > 0 ? perp(r) : -perp(r);
}

double LoopElement::length() const { return is_arc ? std::fabs(sweep) * radius : norm(b - a); }

// Measures phi from the start angle in the direction of travel and compares that with the sweep.
// With theta0 = 0 and sweep = pi/2, phi = -pi/2 wraps to 3 pi/2 and is rejected.
bool LoopElement::angle_in_arc(double phi) const {
  if (std::fabs(sweep) >= kTwoPi - 1e-12) return true;
  if (sweep > 0) return wrap_positive(phi - theta0) <= sweep;
  return wrap_positive(theta0 - phi) <= -sweep;
}

Loop2 Loop2::rectangle(double x0, double y0, double x1, double y1) {
  Loop2 l;
  l.elements = {segment({x0, y0}, {x1, y0}), segment({x1, y0}, {x1, y1}),
                segment({x1, y1}, {x0, y1}), segment({x0, y1}, {x0, y0})};
  return l;
}

Loop2 Loop2::circle(V2 center, double radius) {
  Loop2 l;
  l.elements.push_back(arc(center, radius, 0.0, kTwoPi));
  // The point computed at 2 pi may differ from the one at 0 by rounding, so the end is copied from
  // the start to close the curve exactly.
  l.elements.back().b = l.elements.back().a;
  return l;
}

Loop2 Loop2::rounded_polygon(std::vector<V2> v, std::vector<double> radii) {
  const std::size_t n = v.size();
  radii.resize(n, 0.0);
  // Twice the signed area; negative means clockwise. The radii are reversed along with the
  // vertices so that they stay with their corners.
  double area2 = 0;
  for (std::size_t i = 0; i < n; ++i) area2 += cross(v[i], v[(i + 1) % n]);
  if (area2 < 0) {
    std::vector<V2> rv(v.rbegin(), v.rend());
    std::vector<double> rr(radii.rbegin(), radii.rend());
    v = rv;
    radii = rr;
  }
  // Tangent points of every corner: in[i] on the incoming edge, out[i] on the outgoing edge.
  std::vector<V2> in(n), out(n);
  std::vector<bool> rounded(n, false);
  std::vector<V2> centers(n);
  std::vector<double> th0(n), sw(n);
  for (std::size_t i = 0; i < n; ++i) {
    const V2 p = v[(i + n - 1) % n], c = v[i], q = v[(i + 1) % n];
    const V2 d1 = normalized(c - p), d2 = normalized(q - c);
    in[i] = out[i] = c;
    const double turn = cross(d1, d2);
    // A straight or reflex corner has a turn near or below zero and stays sharp, with both tangent
    // points at the vertex.
    if (radii[i] <= 0 || turn <= 1e-9) continue;
    const double cos_phi = dot(d1, d2);
    const double phi = pm::atan2(turn, cos_phi);  // turning angle in (0, pi)
    // Distance from the corner to its tangent points, r tan(phi/2). A right angle has phi = pi/2,
    // so t equals the radius. The distances of two neighbouring corners must fit on their shared
    // edge.
    const double t = radii[i] * pm::sin(phi / 2) / pm::cos(phi / 2);
    in[i] = c - d1 * t;
    out[i] = c + d2 * t;
    rounded[i] = true;
    centers[i] = in[i] + perp(d1) * radii[i];
    const V2 r0 = in[i] - centers[i];
    th0[i] = pm::atan2(r0.y, r0.x);
    sw[i] = phi;
  }
  Loop2 l;
  for (std::size_t i = 0; i < n; ++i) {
    if (rounded[i]) l.elements.push_back(arc(centers[i], radii[i], th0[i], sw[i]));
    const std::size_t j = (i + 1) % n;
    // Starts from the arc's stored end, since out[i] is computed another way and may differ in the
    // last bits. Where two arcs meet directly, the segment is dropped.
    const V2 from = rounded[i] ? l.elements.back().b : out[i];
    if (norm(in[j] - from) > 1e-12) l.elements.push_back(segment(from, in[j]));
  }
  // Consecutive elements share their end points exactly (the containment test relies on it).
  for (std::size_t i = 0; i < l.elements.size(); ++i)
    l.elements[(i + 1) % l.elements.size()].a = l.elements[i].b;
  return l;
}

bool Loop2::inside(V2 p) const {
  int crossings = 0;
  for (const auto& e : elements) {
    if (!e.is_arc) {
      // With p.y = 1, a segment from y = 0 to 1 does not count and the next one from 1 to 2 does,
      // so their shared vertex is counted once. A horizontal segment fails the test too, which
      // keeps the denominator below nonzero.
      const bool up = (e.a.y <= p.y) != (e.b.y <= p.y);
      if (!up) continue;
      const double x = e.a.x + (p.y - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
      if (x > p.x) ++crossings;
    } else {
      // Split the arc into pieces monotone in y (at the top and bottom of the circle) and apply
      // the same half-open rule as for segments, with the stored end points, so that a ray
      // through the junction of two elements is counted once.
      const double dy = p.y - e.center.y;
      if (std::fabs(dy) > e.radius) continue;
      const double lo = std::min(e.theta0, e.theta0 + e.sweep),
                   hi = std::max(e.theta0, e.theta0 + e.sweep);
      const double half = pm::kPi / 2;
      // Angles and heights of the piece ends: start, tops and bottoms inside the arc, end
      // (a sweep of at most a full turn has at most three of those in between).
      double angles[8], ys[8];
      int count = 0;
      angles[count] = e.theta0;
      ys[count++] = e.a.y;
      double cut_a[4], cut_y[4];
      int cuts = 0;
      // For a full circle, lo = 0 gives k = 0 and 1, cuts at pi/2 (top) and 3 pi/2 (bottom); 5
      // pi/2 is past hi. Even k is a top, odd k a bottom.
      for (long k = static_cast<long>(std::ceil((lo - half) / pm::kPi)); cuts < 4; ++k) {
        const double c = half + k * pm::kPi;
        if (c >= hi) break;
        if (c > lo) {
          cut_a[cuts] = c;
          cut_y[cuts++] = e.center.y + ((k & 1) == 0 ? e.radius : -e.radius);
        }
      }
      for (int i = 0; i < cuts; ++i) {
        // A clockwise arc meets the cuts in descending angle, so they are taken in reverse to keep
        // the pieces in travel order.
        const int j = e.sweep >= 0 ? i : cuts - 1 - i;
        angles[count] = cut_a[j];
        ys[count++] = cut_y[j];
      }
      angles[count] = e.theta0 + e.sweep;
      ys[count++] = e.b.y;
      for (int k = 0; k + 1 < count; ++k) {
        if ((ys[k] <= p.y) == (ys[k + 1] <= p.y)) continue;
        // A piece between cuts stays in the left or right half of the circle, so the cosine at its
        // middle picks the root.
        const double mid = 0.5 * (angles[k] + angles[k + 1]);
        const double side = pm::cos(mid) >= 0 ? 1.0 : -1.0;
        const double x =
            e.center.x + side * std::sqrt(std::max(0.0, e.radius * e.radius - dy * dy));
        if (x > p.x) ++crossings;
      }
    }
  }
  return (crossings & 1) != 0;
}

double Loop2::boundary_distance(V2 p) const {
  double best = 1e300;
  for (const auto& e : elements) {
    double d;
    if (!e.is_arc) {
      const V2 ab = e.b - e.a;
      double s = dot(p - e.a, ab) / dot(ab, ab);
      s = std::min(1.0, std::max(0.0, s));
      d = norm(p - (e.a + ab * s));
    } else {
      const V2 q = p - e.center;
      if (e.angle_in_arc(pm::atan2(q.y, q.x)))
        d = std::fabs(norm(q) - e.radius);
      else
        d = std::min(norm(p - e.a), norm(p - e.b));
    }
    best = std::min(best, d);
  }
  return best;
}

double Loop2::area() const {
  double a = 0;
  for (const auto& e : elements) {
    if (!e.is_arc) {
      a += cross(e.a, e.b);
    } else {
      // The arc's part of the integral of x dy - y dx. A circle of radius 2 about the origin gives
      // 4 * 2 pi = 8 pi, halved below to 4 pi.
      const double t0 = e.theta0, t1 = e.theta0 + e.sweep, r = e.radius;
      a += r * r * e.sweep + r * (e.center.x * (pm::sin(t1) - pm::sin(t0)) -
                                  e.center.y * (pm::cos(t1) - pm::cos(t0)));
    }
  }
  return std::fabs(0.5 * a);
}

void Loop2::bounds(V2& lo, V2& hi) const {
  lo = {1e300, 1e300};
  hi = {-1e300, -1e300};
  auto add = [&](V2 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  };
  for (const auto& e : elements) {
    add(e.a);
    add(e.b);
    if (e.is_arc) {
      for (int k = 0; k < 4; ++k) {
        const double phi = k * pm::kPi / 2;
        if (e.angle_in_arc(phi)) add(e.center + V2(pm::cos(phi), pm::sin(phi)) * e.radius);
      }
    }
  }
}

void Loop2::line_crossings(V2 p, V2 d, std::vector<double>& t) const {
  for (const auto& e : elements) {
    if (!e.is_arc) {
      const V2 ab = e.b - e.a;
      const double den = cross(d, ab);
      if (std::fabs(den) < 1e-300) continue;
      const V2 ap = e.a - p;
      const double s = cross(ap, d) / den;  // along the segment
      // Both ends are included, so a line through a vertex shared by two segments can be reported
      // twice.
      if (s < 0 || s > 1) continue;
      t.push_back(cross(ap, ab) / den);
    } else {
      // |p + t d - c|^2 = r^2
      const V2 q = p - e.center;
      const double A = dot(d, d), B = 2 * dot(q, d), C = dot(q, q) - e.radius * e.radius;
      const double disc = B * B - 4 * A * C;
      // A line that just touches the circle is no crossing. A zero d also stops here, before the
      // division by A.
      if (disc <= 0) continue;
      const double sq = std::sqrt(disc);
      for (double s : {(-B - sq) / (2 * A), (-B + sq) / (2 * A)}) {
        const V2 x = q + d * s;
        if (e.angle_in_arc(pm::atan2(x.y, x.x))) t.push_back(s);
      }
    }
  }
}

void Loop2::circle_crossings(V2 c, double r, std::vector<V2>& points) const {
  for (const auto& e : elements) {
    if (!e.is_arc) {
      const V2 d = e.b - e.a, q = e.a - c;
      const double A = dot(d, d), B = 2 * dot(q, d), C = dot(q, q) - r * r;
      const double disc = B * B - 4 * A * C;
      if (disc <= 0 || A <= 0) continue;
      const double sq = std::sqrt(disc);
      for (double s : {(-B - sq) / (2 * A), (-B + sq) / (2 * A)})
        if (s >= 0 && s <= 1) points.push_back(e.a + d * s);
    } else {
      const V2 dc = e.center - c;
      const double dist = norm(dc);
      if (dist < 1e-15 || dist >= r + e.radius || dist <= std::fabs(r - e.radius)) continue;
      // Distance from c along u to the chord through both points. Radii 5 and 5 at distance 6 give
      // a = 3 and h = 4.
      const double a = (r * r - e.radius * e.radius + dist * dist) / (2 * dist);
      const double h = std::sqrt(std::max(0.0, r * r - a * a));
      const V2 u = dc * (1.0 / dist), m = c + u * a;
      for (double sgn : {-1.0, 1.0}) {
        const V2 x = m + perp(u) * (h * sgn);
        const V2 q = x - e.center;
        if (e.angle_in_arc(pm::atan2(q.y, q.x))) points.push_back(x);
      }
    }
  }
}

}  // namespace synthetic
