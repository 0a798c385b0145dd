// Architectural scenes built from boxes, gable roofs (lying triangular prisms), cylinders and
// cones, with windows and doors cut as shallow pockets: a village ("lans"), a stepped tower with
// setbacks and window grids ("empire") and a church with nave, transept, tower, spire and apse
// ("church").
#include <cmath>
#include <string>

#include "synthetic/portable_math.h"
#include "synthetic/shapes.h"

namespace synthetic {
namespace {

constexpr double kE = 1e-5;  // contact depth in scene units (scenes are about 10 units wide)

Frame upright(double x, double y, double z, double angle) {
  return Frame::make({x, y, z}, {0, 0, 1}, {pm::cos(angle), pm::sin(angle), 0});
}

// A gable roof on top of a box frame: ridge along the frame's y axis.
void gable(Solid& s, const Frame& body, double half_w, double half_l, double top, double rise,
           double overhang) {
  Frame f;
  f.origin = body.to_world({0, 0, top});
  f.ez = body.ey;
  f.ey = body.ez;
  f.ex = cross(f.ey, f.ez);
  const double w = half_w + overhang;
  const double slope = rise / w;
  const Loop2 profile =
      Loop2::rounded_polygon({{-w - kE / slope, -kE}, {w + kE / slope, -kE}, {0, rise}}, {0, 0, 0});
  s.add(make_prism(f, profile, -half_l - overhang, half_l + overhang));
}

// A pocket (window or door) of size w x h and depth d in the wall whose outward frame is given
// (x along the wall, y up, z out of the wall); arched windows get a round top.
void pocket(Solid& s, const Frame& wall, double x, double y, double w, double h, double d,
            bool arched) {
  Frame f = wall;
  f.origin = wall.to_world({x, y, 0});
  Loop2 outline;
  if (arched)
    outline =
        Loop2::rounded_polygon({{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}},
                               {0, 0, 0.499 * w, 0.499 * w});
  else
    outline = Loop2::rectangle(-w / 2, -h / 2, w / 2, h / 2);
  Primitive p = make_prism(f, outline, -d, 0.004);
  p.subtractive = true;
  s.add(p);
}

// Outward frame of a side wall of an upright box: side 0..3 = +x, +y, -x, -y of the box frame.
Frame wall_frame(const Frame& body, int side, double hx, double hy, double& half_len) {
  const double a = side * pm::kPi / 2;
  const V3 out = body.ex * pm::cos(a) + body.ey * pm::sin(a);
  const double off = side % 2 == 0 ? hx : hy;
  half_len = side % 2 == 0 ? hy : hx;
  Frame f;
  f.origin = body.origin + out * off;
  f.ez = out;
  f.ey = body.ez;
  f.ex = cross(f.ey, f.ez);
  return f;
}

Solid village(std::uint64_t seed) {
  Rng rng(seed);
  Solid s;
  const double GX = 6, GY = 5;
  s.add(make_box(Frame(), GX, GY, -0.3, 0));
  std::vector<std::pair<V2, double>> used;
  int houses = 0;
  for (int attempt = 0; attempt < 400 && houses < 18; ++attempt) {
    const double hw = rng.uniform(0.35, 0.6), hl = rng.uniform(0.5, 1.0), h = rng.uniform(0.6, 1.3);
    const double rad = std::sqrt(hw * hw + hl * hl) + 0.25;
    const V2 c(rng.uniform(-GX + rad, GX - rad), rng.uniform(-GY + rad, GY - rad));
    bool ok = true;
    for (const auto& u : used)
      if (norm(u.first - c) < u.second + rad) ok = false;
    if (!ok) continue;
    used.push_back({c, rad});
    const double angle = rng.integer(0, 3) * pm::kPi / 2 + rng.uniform(-0.3, 0.3);
    const double embed = kE * (1 + houses);
    const Frame body = upright(c.x, c.y, 0, angle);
    s.add(make_box(body, hw, hl, -embed, h));
    const double rise = hw * rng.uniform(0.7, 1.3);
    gable(s, body, hw, hl, h, rise, 0.08);
    if (rng.chance(0.7)) {  // chimney through one roof slope
      const double cx = hw * rng.uniform(-0.6, 0.6), cy = hl * rng.uniform(-0.6, 0.6);
      const double roof_at = rise * (1 - std::fabs(cx) / (hw + 0.08));
      Frame cf = body;
      cf.origin = body.to_world({cx, cy, h});
      s.add(make_box(cf, 0.07, 0.09, -3 * kE, roof_at + 0.25));
    }
    // Door on one gable end, windows on the long walls.
    double half_len;
    const Frame end = wall_frame(body, 1, hw, hl, half_len);
    pocket(s, end, 0, 0.25, 0.22, 0.45, 0.04, false);
    for (int side : {0, 2}) {
      const Frame wall = wall_frame(body, side, hw, hl, half_len);
      const int n = std::max(1, static_cast<int>(2 * half_len / 0.45));
      for (int i = 0; i < n; ++i) {
        const double x = -half_len + (i + 0.5) * 2 * half_len / n;
        pocket(s, wall, x, 0.62 * h, 0.18, 0.22, 0.04, false);
      }
    }
    ++houses;
  }
  s.build();
  return s;
}

Solid tower(std::uint64_t seed) {
  Rng rng(seed);
  Solid s;
  s.add(make_box(Frame(), 2.2, 2.0, -0.2, 0));
  double hx = 1.6, hy = 1.3, z = 0;
  const int tiers = 5;
  for (int t = 0; t < tiers; ++t) {
    const double h = t == 0 ? 0.8 : rng.uniform(0.9, 1.6) * (t == 1 ? 2.2 : 1.0);
    const Frame body = upright(0, 0, z, 0);
    s.add(make_box(body, hx, hy, -kE * (t + 1), h));
    // Window grid on all four walls.
    for (int side = 0; side < 4; ++side) {
      double half_len;
      Frame wall = wall_frame(body, side, hx, hy, half_len);
      const int cols = static_cast<int>(2 * (half_len - 0.08) / 0.14);
      const int rows = static_cast<int>((h - 0.16) / 0.2);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          const double x = -half_len + 0.08 + (c + 0.5) * 2 * (half_len - 0.08) / cols;
          const double y = 0.12 + (r + 0.5) * (h - 0.2) / rows;
          pocket(s, wall, x, y, 0.07, 0.11, 0.025, false);
        }
    }
    z += h;
    hx *= rng.uniform(0.68, 0.8);
    hy *= rng.uniform(0.68, 0.8);
  }
  // Mast and needle.
  const Frame top = upright(0, 0, z, 0);
  s.add(make_cylinder(top, 0.18, -kE * 10, 0.5));
  const Frame tip = upright(0, 0, z + 0.5, 0);
  s.add(make_frustum(tip, 0.12 + 0.06 / 0.9 * kE * 11, 0.03, -kE * 11, 0.9));
  s.build();
  return s;
}

Solid church(std::uint64_t seed) {
  Rng rng(seed);
  Solid s;
  s.add(make_box(Frame(), 3.6, 2.2, -0.2, 0));
  const double Ln = 2.2, Wn = 0.65, Hn = 1.5;  // half length, half width, wall height
  // Nave along x: body frame with y along x so that the gable ridge runs along the nave.
  const Frame nave = Frame::make({0, 0, 0}, {0, 0, 1}, {0, -1, 0});
  s.add(make_box(nave, Wn, Ln, -kE, Hn));
  gable(s, nave, Wn, Ln, Hn, 0.9, 0.06);
  // Transept across the nave, a little lower.
  const double xt = 0.7, Lt = 1.5, Wt = 0.55, Ht = 1.3;
  const Frame transept = upright(xt, 0, 0, 0);
  s.add(make_box(transept, Wt, Lt, -2 * kE, Ht));
  gable(s, transept, Wt, Lt, Ht, 0.75, 0.06);
  // Tower at the west end with its spire.
  const double tw = 0.5, th = 3.0;
  const Frame tower = upright(-Ln - 0.25, 0, 0, 0);
  s.add(make_box(tower, tw, tw, -3 * kE, th));
  const double spire_h = 2.2, ra = 0.45;
  s.add(make_frustum(upright(-Ln - 0.25, 0, th, 0), ra + ra / spire_h * kE, 0.0, -kE, spire_h));
  // Apse at the east end.
  s.add(make_cylinder(upright(Ln, 0, 0, 0), 0.55, -4 * kE, 1.15));
  // Arched windows and buttresses along the nave walls.
  for (int side : {0, 2}) {
    double half_len;
    const Frame wall = wall_frame(nave, side, Wn, Ln, half_len);
    for (int i = 0; i < 6; ++i) {
      const double x = -half_len + 0.25 + i * (2 * half_len - 0.5) / 5;
      if (std::fabs(x - (side == 0 ? -xt : xt)) < Wt + 0.15) continue;  // the transept
      pocket(s, wall, x, 0.85, 0.18, 0.6, 0.05, true);
      if (i < 5) {
        Frame b = wall;
        b.origin = wall.to_world({x + 0.5 * (2 * half_len - 0.5) / 5, 0.5 - 5 * kE, 0});
        s.add(make_box(b, 0.06, 0.5, -kE, 0.16));
      }
    }
  }
  // Tower windows and door.
  for (int side = 0; side < 4; ++side) {
    double half_len;
    const Frame wall = wall_frame(tower, side, tw, tw, half_len);
    if (side != 0) pocket(s, wall, 0, 2.4, 0.16, 0.45, 0.05, true);
    if (side == 2) pocket(s, wall, 0, 0.4, 0.34, 0.7, 0.06, true);
  }
  (void)rng;
  s.build();
  return s;
}

}  // namespace

Solid scene(const std::string& name, std::uint64_t seed) {
  if (name == "lans") return village(seed);
  if (name == "empire") return tower(seed);
  return church(seed);
}

}  // namespace synthetic
