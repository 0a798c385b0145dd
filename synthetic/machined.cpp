// Turned parts and gears: shafts and bushings as coaxial stacks of cylinders and cones (shoulders,
// grooves, tapers, chamfers, hexagon collars, flats and keyways, bores), and spur gears with
// trapezoid teeth, a hub, a bore with a keyway and lightening holes. Like the parts of parts.cpp
// they are unions and differences of primitives, each checked against the solid before it joins.
#include <algorithm>
#include <cmath>
#include <vector>

#include "synthetic/portable_math.h"
#include "synthetic/shapes.h"

namespace synthetic {
namespace {

constexpr double kE = kEmbed * 2.0;

// A regular hexagon of inradius r.
Loop2 hexagon(double r) {
  const double R = r / pm::cos(pm::kPi / 6);
  std::vector<V2> v;
  for (int i = 0; i < 6; ++i) {
    const double a = pm::kPi / 6 + i * pm::kPi / 3;
    v.push_back({R * pm::cos(a), R * pm::sin(a)});
  }
  return Loop2::rounded_polygon(v, std::vector<double>(6, 0.0));
}

// One section of a turned profile: radius ra at its bottom, rb at its top.
struct Section {
  double z0 = 0, z1 = 0, ra = 0, rb = 0;
  bool hex = false;  // a hexagon of inradius ra instead of a round section
  double outer() const { return hex ? ra / pm::cos(pm::kPi / 6) : std::max(ra, rb); }
  double inner() const { return std::min(ra, rb); }
};

Primitive section_primitive(const Section& s, bool first) {
  const double z0 = first ? s.z0 : s.z0 - kE;
  if (s.hex) return make_prism(Frame(), hexagon(s.ra), z0, s.z1);
  // a cone keeps its radius ra at z0; below it (in the embedded part) it widens on
  const double ra_below = first ? s.ra : s.ra + (s.ra - s.rb) / (s.z1 - s.z0) * kE;
  return make_frustum(Frame(), ra_below, s.rb, z0, s.z1);
}

// Radii of neighbouring sections differ by at least this fraction, so that every shoulder is a
// face of its own and no two surfaces coincide.
bool distinct(double a, double b) { return std::fabs(a - b) > 0.06 * std::max(a, b); }

}  // namespace

Solid turned_part(std::uint64_t seed) {
  Rng rng(seed);
  Solid solid;
  std::vector<Section> sections;
  const int count = rng.integer(2, 6);
  // the top radius of the section below, and its flats' radius when it is a hexagon
  double z = 0, last_top = 0, last_inner = 0;
  for (int i = 0; i < count; ++i) {
    Section s;
    s.z0 = z;
    const double t = rng.uniform();
    // a hexagon collar is drawn before the radius, which must then differ from the radii below
    // at its flats and at its corners
    const bool hex = t >= 0.36 && t < 0.48 && i > 0;
    const auto fits = [&](double r) {
      const double corner = hex ? r / pm::cos(pm::kPi / 6) : r;
      return i == 0 || (distinct(r, last_top) && distinct(r, last_inner) &&
                        distinct(corner, last_top) && distinct(corner, last_inner));
    };
    double r = rng.uniform(0.12, 0.5);
    for (int tries = 0; tries < 8 && !fits(r); ++tries) r = rng.uniform(0.12, 0.5);
    if (!fits(r)) break;
    s.ra = s.rb = r;
    if (t < 0.18 && i > 0 && r < last_top) {
      // a chamfer: a short cone narrowing by its height times the chamfer slope
      const double c = r * rng.uniform(0.08, 0.25), slope = rng.uniform(0.6, 1.7);
      s.rb = r - c;
      s.z1 = z + c / slope;
    } else if (t < 0.36) {  // a taper
      s.rb = r * rng.uniform(0.55, 0.9);
      s.z1 = z + rng.uniform(0.12, 0.45);
    } else if (hex) {
      s.hex = true;
      s.z1 = z + rng.uniform(0.08, 0.25);
    } else {
      s.z1 = z + rng.uniform(0.06, 0.45);
    }
    if (!solid.try_add(section_primitive(s, i == 0))) break;
    sections.push_back(s);
    z = s.z1;
    last_top = s.hex ? s.outer() : s.rb;
    last_inner = s.hex ? s.ra : s.rb;
  }
  double thinnest = 1e9;
  for (const Section& s : sections) thinnest = std::min(thinnest, s.hex ? s.ra : s.inner());
  const double z_top = sections.back().z1;
  // A flat or a keyway on a round cylindrical section away from its ends.
  for (const Section& s : sections) {
    if (s.hex || s.ra != s.rb || s.z1 - s.z0 < 0.12 || !rng.chance(0.35)) continue;
    const double R = s.ra, m = 0.03;
    const double za = s.z0 + m + rng.uniform(0, 0.3) * (s.z1 - s.z0 - 2 * m);
    const double zb = s.z1 - m - rng.uniform(0, 0.3) * (s.z1 - s.z0 - 2 * m);
    const double a = rng.uniform(0, 2 * pm::kPi);
    const V3 out(pm::cos(a), pm::sin(a), 0);
    Primitive cut;
    if (rng.chance(0.5)) {  // a flat: everything beyond the plane at R - d
      const double d = R * rng.uniform(0.08, 0.25);
      const Frame f = Frame::make(out * (R - d + R), {0, 0, 1}, out);
      cut = make_box(f, R, 1.5 * R, za, zb);
    } else {  // a keyway of width w and depth d
      const double w = R * rng.uniform(0.2, 0.45), d = R * rng.uniform(0.1, 0.25);
      const Frame f = Frame::make(out * (R - d + R), {0, 0, 1}, out);
      cut = make_box(f, R, w / 2, za, zb);
    }
    cut.subtractive = true;
    solid.try_add(cut);
  }
  // A bore, through or blind from the top, sometimes with a counterbore.
  if (rng.chance(0.55) && thinnest > 0.1) {
    const double r = thinnest * rng.uniform(0.25, 0.6);
    const bool through = rng.chance(0.6);
    const double z0 = through ? -1.0 : z_top - rng.uniform(0.3, 0.8) * z_top;
    Primitive bore = make_cylinder(Frame(), r, z0, z_top + 1.0);
    bore.subtractive = true;
    if (solid.try_add(bore) && rng.chance(0.3)) {
      const double rc = std::min(thinnest * 0.85, r * rng.uniform(1.3, 1.7));
      const double depth =
          std::min(sections.back().z1 - sections.back().z0, z_top * 0.3) * rng.uniform(0.3, 0.8);
      Primitive counter = make_cylinder(Frame(), rc, z_top - depth, z_top + 1.0);
      counter.subtractive = true;
      solid.try_add(counter);
    }
  }
  return solid.built_or_first();
}

Solid gear_part(std::uint64_t seed) {
  Rng rng(seed);
  Solid solid;
  const int teeth = rng.integer(8, 32);
  const double Ra = 0.5, module = 2 * Ra / (teeth + 2);
  const double Rr = Ra - 2.25 * module;
  const double T = rng.uniform(0.08, 0.45);
  const double pitch = 2 * pm::kPi / teeth;
  const double root_width = pitch * rng.uniform(0.5, 0.6),
               tip_width = pitch * rng.uniform(0.2, 0.3);
  const double a0 = rng.uniform(0, pitch);
  std::vector<V2> v;
  std::vector<double> radii;
  const bool round_tips = rng.chance(0.3);
  for (int k = 0; k < teeth; ++k) {
    const double c = a0 + k * pitch;
    for (auto [a, r] : {std::pair{c - root_width / 2, Rr}, std::pair{c - tip_width / 2, Ra},
                        std::pair{c + tip_width / 2, Ra}, std::pair{c + root_width / 2, Rr}}) {
      v.push_back({r * pm::cos(a), r * pm::sin(a)});
      radii.push_back(round_tips && r == Ra ? 0.3 * tip_width * Ra : 0.0);
    }
  }
  const Loop2 outline = Loop2::rounded_polygon(v, radii);
  solid.add(make_prism(Frame(), outline, -T / 2, T / 2));
  // A hub on one or both faces.
  const double bore = Rr * rng.uniform(0.12, 0.3);
  double hub = 0;
  if (rng.chance(0.6)) {
    hub = std::min(Rr * 0.7, bore * rng.uniform(1.6, 2.6));
    const double h = rng.uniform(0.05, 0.3);
    solid.try_add(make_cylinder(Frame(), hub, T / 2 - kE, T / 2 + h));
    if (rng.chance(0.4)) solid.try_add(make_cylinder(Frame(), hub, -T / 2 - h, -T / 2 + kE));
  }
  // Lightening holes between the hub (or the bore) and the root circle.
  const double inner = std::max(hub, bore * 1.5), ring = Rr - inner;
  if (ring > 0.15 && rng.chance(0.5)) {
    const int n = rng.integer(3, 6);
    const double rho = inner + 0.5 * ring,
                 r = std::min(0.35 * ring, rho * pm::sin(pm::kPi / n) * 0.6);
    for (int i = 0; i < n; ++i) {
      const double a = 2 * pm::kPi * i / n;
      Primitive hole = make_cylinder(
          Frame::make({rho * pm::cos(a), rho * pm::sin(a), 0}, {0, 0, 1}, {1, 0, 0}), r, -1, 1);
      hole.subtractive = true;
      solid.try_add(hole);
    }
  }
  Primitive hole = make_cylinder(Frame(), bore, -1, 1);
  hole.subtractive = true;
  solid.try_add(hole);
  if (rng.chance(0.5)) {  // a keyway in the bore
    const double w = bore * rng.uniform(0.4, 0.7), d = bore * rng.uniform(0.2, 0.4);
    Primitive key =
        make_box(Frame::make({bore + d - w, 0, 0}, {0, 0, 1}, {1, 0, 0}), w, w / 2, -1, 1);
    key.subtractive = true;
    solid.try_add(key);
  }
  return solid.built_or_first();
}

}  // namespace synthetic
