// Small 2D and 3D double vectors with explicitly ordered arithmetic (no SIMD reordering), the
// number type of all generator geometry, and an axis-aligned box.
#pragma once

#include <algorithm>
#include <cmath>

namespace synthetic {

struct V2 {
  double x = 0, y = 0;
  V2() = default;
  V2(double x_, double y_) : x(x_), y(y_) {}
  V2 operator+(const V2& o) const { return {x + o.x, y + o.y}; }
  V2 operator-(const V2& o) const { return {x - o.x, y - o.y}; }
  V2 operator*(double s) const { return {x * s, y * s}; }
  V2 operator-() const { return {-x, -y}; }
};
inline double dot(const V2& a, const V2& b) { return a.x * b.x + a.y * b.y; }
inline double cross(const V2& a, const V2& b) { return a.x * b.y - a.y * b.x; }
inline double norm(const V2& a) { return std::sqrt(dot(a, a)); }
inline V2 normalized(const V2& a) {
  const double n = norm(a);
  return {a.x / n, a.y / n};
}
inline V2 perp(const V2& a) { return {-a.y, a.x}; }  // rotated +90 degrees

struct V3 {
  double x = 0, y = 0, z = 0;
  V3() = default;
  V3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  V3 operator*(double s) const { return {x * s, y * s, z * s}; }
  V3 operator-() const { return {-x, -y, -z}; }
  V3& operator+=(const V3& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
};
inline double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const V3& a) { return std::sqrt(dot(a, a)); }
inline V3 normalized(const V3& a) {
  const double n = norm(a);
  return {a.x / n, a.y / n, a.z / n};
}
// Some unit vector perpendicular to the unit vector a.
inline V3 any_perpendicular(const V3& a) {
  const V3 t =
      std::fabs(a.x) < 0.6 ? V3(1, 0, 0) : (std::fabs(a.y) < 0.6 ? V3(0, 1, 0) : V3(0, 0, 1));
  return normalized(cross(a, t));
}

struct Box3 {
  V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  bool empty() const { return lo.x > hi.x; }
  void add(const V3& p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  void add(const Box3& b) {
    if (!b.empty()) {
      add(b.lo);
      add(b.hi);
    }
  }
  Box3 grown(double m) const {
    Box3 b = *this;
    b.lo = lo - V3(m, m, m);
    b.hi = hi + V3(m, m, m);
    return b;
  }
  bool overlaps(const Box3& b) const {
    return lo.x <= b.hi.x && b.lo.x <= hi.x && lo.y <= b.hi.y && b.lo.y <= hi.y && lo.z <= b.hi.z &&
           b.lo.z <= hi.z;
  }
  bool contains(const V3& p) const {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
  }
  double diagonal() const { return empty() ? 0.0 : norm(hi - lo); }
};

// An orthonormal frame: local (x, y, z) maps to origin + x ex + y ey + z ez.
struct Frame {
  V3 origin, ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
  V3 to_world(const V3& l) const { return origin + ex * l.x + ey * l.y + ez * l.z; }
  V3 dir_to_world(const V3& l) const { return ex * l.x + ey * l.y + ez * l.z; }
  V3 to_local(const V3& w) const {
    const V3 d = w - origin;
    return {dot(d, ex), dot(d, ey), dot(d, ez)};
  }
  // A frame whose z axis is the unit vector z and whose x axis is x projected perpendicular to z.
  static Frame make(const V3& origin, const V3& z, const V3& x) {
    Frame f;
    f.origin = origin;
    f.ez = normalized(z);
    f.ex = normalized(x - f.ez * dot(x, f.ez));
    f.ey = cross(f.ez, f.ex);
    return f;
  }
};

}  // namespace synthetic
