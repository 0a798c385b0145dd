// Thin-walled parts, the castings, housings and sheet parts whose two faces lie closer together
// than a few point spacings: open trays and hollow boxes (a rounded block hollowed out to walls
// of one thickness, sometimes split into pockets by partitions, holes in the floor), tubes and
// cups (sometimes on a thin flange with bolt holes), plates with holes carrying thin fins, and
// stacks of thin plates on a spine. Like the other parts they are unions and differences of
// primitives, each checked against the solid before it joins.
#include <algorithm>
#include <cmath>
#include <vector>

#include "synthetic/portable_math.h"
#include "synthetic/shapes.h"

namespace synthetic {
namespace {

constexpr double kE = kEmbed * 2.0;

Loop2 rounded_rectangle(double hx, double hy, double r) {
  return Loop2::rounded_polygon({{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}},
                                std::vector<double>(4, r));
}

Frame at(double x, double y, double z) {
  Frame f;
  f.origin = {x, y, z};
  return f;
}

Primitive cut(Primitive p) {
  p.subtractive = true;
  return p;
}

// A rounded block hollowed out from the top to walls of thickness t (open tray), or inside (a
// closed hollow box), its cavity sometimes split along x into pockets by partitions of the same
// thickness, and a few holes through the floor.
void tray(Solid& s, Rng& rng, double t) {
  const double hx = rng.uniform(0.25, 0.6), hy = rng.uniform(0.2, 0.5), h = rng.uniform(0.15, 0.7);
  const int pockets = rng.chance(0.4) ? rng.integer(2, 4) : 1;
  // Outer corners rounded; with partitions no more than 3 t, so that square-cornered pockets
  // stay inside the rounded outline.
  double r = rng.chance(0.6) ? rng.uniform(0.05, 0.5) * std::min(hx, hy) : 0.0;
  if (pockets > 1) r = std::min(r, 3 * t);
  s.add(make_prism(Frame(), rounded_rectangle(hx, hy, r), 0, h));
  const double floor = t * rng.uniform(1, 3);
  const bool closed = rng.chance(0.2);
  const double top = closed ? h - t * rng.uniform(1, 3) : h + 0.1;
  const double inner = hx - t, w = (2 * inner - (pockets - 1) * t) / pockets;
  const double rp = std::max(0.0, std::min(r - t, 0.45 * std::min(w, 2 * (hy - t))));
  std::vector<double> centres;
  for (int k = 0; k < pockets; ++k) {
    const double cx = -inner + w / 2 + k * (w + t);
    if (s.try_add(cut(make_prism(at(cx, 0, 0), rounded_rectangle(w / 2, hy - t, rp), floor, top))))
      centres.push_back(cx);
  }
  const int holes = rng.integer(0, 3);
  for (int k = 0; k < holes && !centres.empty(); ++k) {
    const double cx =
        centres[static_cast<std::size_t>(rng.integer(0, static_cast<int>(centres.size()) - 1))];
    const double rh = rng.uniform(0.1, 0.3) * std::min(w / 2, hy - t);
    const double y = rng.uniform(-1, 1) * (hy - t - rh - rp) * 0.8;
    s.try_add(cut(make_cylinder(at(cx + rng.uniform(-0.5, 0.5) * (w / 2 - rh), y, 0), rh, -0.1,
                                floor + 0.5 * (top - floor))));
  }
}

// A tube (open at both ends) or a cup of wall thickness t, sometimes standing on a thin flange
// with a circle of bolt holes.
void tube(Solid& s, Rng& rng, double t) {
  const double R = rng.uniform(0.15, 0.5), h = rng.uniform(0.3, 1.2);
  s.add(make_cylinder(Frame(), R, 0, h));
  const bool cup = rng.chance(0.5);
  const bool flange = rng.chance(0.4);
  const double Rf = R * rng.uniform(1.4, 2.0), tf = t * rng.uniform(1, 3);
  if (flange) s.try_add(make_cylinder(Frame(), Rf, -kE, tf));
  const double bottom = cup ? std::max(tf, t * rng.uniform(1, 3)) : -0.1;
  s.try_add(cut(make_cylinder(Frame(), R - t, bottom, h + 0.1)));
  if (!flange) return;
  const int bolts = rng.chance(0.6) ? rng.integer(3, 8) : 0;
  const double rho = 0.5 * (R + Rf),
               rb = std::min(0.3 * (Rf - R), rho * pm::sin(pm::kPi / std::max(bolts, 1)) * 0.5);
  for (int i = 0; i < bolts; ++i) {
    const double a = 2 * pm::kPi * i / bolts;
    s.try_add(cut(make_cylinder(at(rho * pm::cos(a), rho * pm::sin(a), 0), rb, -0.1, 0.1)));
  }
}

// A plate of thickness t with a few holes, carrying thin fins (thickness about t) along y.
void finned_plate(Solid& s, Rng& rng, double t) {
  const double hx = rng.uniform(0.3, 0.6), hy = rng.uniform(0.2, 0.5);
  const double r = rng.chance(0.5) ? rng.uniform(0.05, 0.3) * std::min(hx, hy) : 0.0;
  s.add(make_prism(Frame(), rounded_rectangle(hx, hy, r), 0, t));
  const int fins = rng.integer(0, 6);
  for (int k = 0; k < fins; ++k) {
    const double x = -hx + (k + 1) * 2 * hx / (fins + 1);
    const double tf = t * rng.uniform(0.7, 1.5), ly = hy * rng.uniform(0.3, 0.8);
    s.try_add(make_box(at(x, rng.uniform(-1, 1) * (hy - r - ly) * 0.5, 0), tf / 2, ly, t - kE,
                       t + rng.uniform(0.05, 0.4)));
  }
  const int holes = rng.integer(fins == 0 ? 1 : 0, 4);
  for (int k = 0; k < holes; ++k) {
    const double rh = rng.uniform(0.03, 0.12);
    s.try_add(cut(
        make_cylinder(at(rng.uniform(-1, 1) * (hx - rh - r), rng.uniform(-1, 1) * (hy - rh - r), 0),
                      rh, -0.1, 0.1)));
  }
}

// Thin plates (disks or rounded rectangles of thickness t) stacked along a round or square
// spine.
void stack(Solid& s, Rng& rng, double t) {
  const double H = rng.uniform(0.6, 1.2), rs = rng.uniform(0.04, 0.12);
  const bool round_spine = rng.chance(0.5);
  if (round_spine)
    s.add(make_cylinder(Frame(), rs, 0, H));
  else
    s.add(make_box(Frame(), rs, rs, 0, H));
  const int n = rng.integer(3, 8);
  const bool disks = rng.chance(0.5);
  const double a = rng.uniform(0.2, 0.5), b = a * rng.uniform(0.5, 1.0);
  for (int k = 0; k < n; ++k) {
    const double z = H * (k + 1) / (n + 1);
    if (disks)
      s.try_add(make_cylinder(Frame(), a, z - t / 2, z + t / 2));
    else
      s.try_add(make_prism(Frame(), rounded_rectangle(a, b, rng.uniform(0, 0.5) * b), z - t / 2,
                           z + t / 2));
  }
}

}  // namespace

Solid shell_part(std::uint64_t seed) {
  Rng rng(mix_seed(seed, 0x5E11));
  // Walls from 0.003 to 0.05 thick on a part about 1.2 wide, the thin ones more often (six in ten
  // below 0.02): a third of the point spacing to a few spacings once sampled as the training
  // clouds are.
  const double u = rng.uniform(), t = 0.003 + 0.047 * u * u;
  Solid s;
  const double k = rng.uniform();
  if (k < 0.35)
    tray(s, rng, t);
  else if (k < 0.6)
    tube(s, rng, t);
  else if (k < 0.8)
    finned_plate(s, rng, t);
  else
    stack(s, rng, t);
  return s.built_or_first();
}

}  // namespace synthetic
