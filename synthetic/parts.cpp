// Procedural CAD-like parts: a base (plate, flange or block, often with rounded corners) carrying
// bosses, blocks, tapered bosses and ribs on its faces and on each other, and drilled with
// through holes, blind holes, counterbores and slots. Every candidate primitive is checked
// against the solid (supported meetings only) and dropped otherwise.
#include <algorithm>
#include <cmath>
#include <vector>

#include "synthetic/portable_math.h"
#include "synthetic/shapes.h"

namespace synthetic {
namespace {

// Smallest radius or half width of a feature (parts are about 1.2 wide before scaling), so that
// every feature spans a few sample spacings of the collection's clouds.
constexpr double kMinSize = 0.03;

// A planar face on which features can stand: frame (z = outward normal), region in frame
// coordinates, the thickness of material behind it and the footprints used so far.
struct Mount {
  Frame frame;
  Loop2 region;
  double depth = 0;
  // Relative chance of being picked, not a probability: pick_mount divides by the running total,
  // so each mount added lowers the share of the others.
  double weight = 1;
  bool side = false;  // a side face: small features only
  // Circles (centre in frame coordinates, radius) already taken on this face. They are entered
  // only after the solid has accepted the primitive, so a refused candidate leaves its spot free.
  std::vector<std::pair<V2, double>> used;
};

// Reflects a loop across the x axis. Negating theta0 and sweep along with the points keeps each
// arc on its mirrored end points. Start and end are not swapped, so a counterclockwise loop comes
// out clockwise.
Loop2 mirrored_y(const Loop2& l) {
  Loop2 m;
  for (auto e : l.elements) {
    e.a.y = -e.a.y;
    e.b.y = -e.b.y;
    e.center.y = -e.center.y;
    e.theta0 = -e.theta0;
    e.sweep = -e.sweep;
    m.elements.push_back(e);
  }
  return m;
}

// Grows one solid from a base. mounts_ lists the faces that can still take features: make_base
// fills it, add_feature picks from it and adds the tops of new bosses and blocks, which is how
// features come to stand on each other. solid_ has the last word on each primitive through
// try_add, and the footprints in Mount::used only steer the search towards free spots.
class PartBuilder {
 public:
  explicit PartBuilder(std::uint64_t seed) : rng_(seed) {}

  Solid build() {
    // Has to come first: add_pattern reads mounts_[0] and add_feature needs at least one mount.
    // The pattern then goes before the loose features, so that they find its holes in the
    // footprint list and keep clear of them.
    make_base();
    const int features = rng_.integer(2, 5);
    if (rng_.chance(0.45)) add_pattern();
    // Each feature gets up to 12 tries, and every try draws a new mount, kind and size. If all of
    // them fail the feature is skipped, so a part can end up with fewer features than were drawn.
    for (int i = 0; i < features; ++i) {
      for (int attempt = 0; attempt < 12; ++attempt)
        if (add_feature()) break;
    }
    return solid_.built_or_first();  // the base alone, should the build fail
  }

 private:
  // How far added features start below the face they stand on, so that they overlap the material
  // instead of only touching it in a plane.
  double embed() const { return kEmbed * 2.0; }

  // Registers the end faces of a prism and, if sides is set, its long straight side faces. The top
  // is pushed first, and add_pattern relies on that order.
  void add_mounts_of_prism(const Primitive& p, double thickness, bool sides) {
    Mount top;
    top.frame = p.frame;
    top.frame.origin = p.frame.to_world({0, 0, p.z1});
    top.region = p.section;
    top.depth = thickness;
    top.weight = 3;
    mounts_.push_back(top);
    Mount bottom;
    bottom.frame.origin = p.frame.to_world({0, 0, p.z0});
    // Turning the frame half way round its x axis makes z point out of the bottom face and keeps
    // the frame right-handed. A section point (x, y) then has coordinates (x, -y), hence the
    // mirrored region.
    bottom.frame.ex = p.frame.ex;
    bottom.frame.ey = -p.frame.ey;
    bottom.frame.ez = -p.frame.ez;
    bottom.region = mirrored_y(p.section);
    bottom.depth = thickness;
    bottom.weight = 1;
    mounts_.push_back(bottom);
    if (!sides) return;
    for (const auto& e : p.section.elements) {
      // Arcs give no planar face, and edges shorter than 0.35 are left out as too small to carry
      // features.
      if (e.is_arc || e.length() < 0.35) continue;
      const V2 d = normalized(e.b - e.a);
      const V2 mid = (e.a + e.b) * 0.5;
      Mount m;
      const double hz = 0.5 * (p.z1 - p.z0);
      m.frame.origin = p.frame.to_world({mid.x, mid.y, 0.5 * (p.z0 + p.z1)});
      // The edge direction turned a quarter clockwise, which points outward only if the section
      // runs counterclockwise. A bottom edge with d = (1, 0) gives (0, -1). With ex along the
      // edge, ey comes out along the prism axis, so the region is edge length by prism height.
      m.frame.ez = p.frame.dir_to_world({d.y, -d.x, 0});
      m.frame.ex = p.frame.dir_to_world({d.x, d.y, 0});
      m.frame.ey = cross(m.frame.ez, m.frame.ex);
      const double hl = 0.5 * e.length();
      m.region = Loop2::rectangle(-hl, -hz, hl, hz);
      // A fixed value, not the real extent behind the face. It keeps blind holes from the side
      // shallow: at most 0.6 x 0.2 = 0.12.
      m.depth = 0.2;
      m.weight = 0.5;
      m.side = true;
      mounts_.push_back(m);
    }
  }

  void make_base() {
    const double t = rng_.uniform();
    if (t < 0.5) {
      // Plate: rectangle, L or T outline, some corners rounded.
      const double X = rng_.uniform(0.8, 1.6), Y = rng_.uniform(0.5, 1.2),
                   T = rng_.uniform(0.12, 0.45);
      std::vector<V2> v;
      const int shape = rng_.integer(0, 3);
      const double hx = X / 2, hy = Y / 2;
      if (shape <= 1) {
        // This outline and the L and T below are listed counterclockwise, which the side mounts
        // need for their outward normals.
        v = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
      } else if (shape == 2) {
        const double cx = rng_.uniform(-0.1, 0.3) * X, cy = rng_.uniform(-0.1, 0.3) * Y;
        v = {{-hx, -hy}, {hx, -hy}, {hx, cy}, {cx, cy}, {cx, hy}, {-hx, hy}};
      } else {
        const double w = rng_.uniform(0.18, 0.32) * X, cy = rng_.uniform(-0.2, 0.2) * Y;
        v = {{-hx, -hy}, {hx, -hy}, {hx, cy}, {w, cy}, {w, hy}, {-w, hy}, {-w, cy}, {-hx, cy}};
      }
      std::vector<double> radii(v.size(), 0.0);
      // On a rectangle, two corners rounded at this limit use up 0.44 of the shorter side, so a
      // straight piece remains between them.
      const double rmax = 0.22 * std::min(X, Y);
      const bool all = rng_.chance(0.4);
      for (auto& r : radii)
        if (all || rng_.chance(0.45)) r = rng_.uniform(0.25, 1.0) * rmax;
      const Loop2 sec = Loop2::rounded_polygon(v, radii);
      Primitive p = make_prism(Frame(), sec, -T / 2, T / 2);
      solid_.add(p);
      add_mounts_of_prism(p, T, true);
    } else if (t < 0.75) {
      // Flange: a disc.
      const double R = rng_.uniform(0.35, 0.75), T = rng_.uniform(0.12, 0.4);
      Primitive p = make_cylinder(Frame(), R, -T / 2, T / 2);
      solid_.add(p);
      // Both discs become mounts, top first as for prisms. The curved rim gets none because mounts
      // are planar.
      for (int s : {1, -1}) {
        Mount m;
        m.frame = Frame::make({0, 0, s * T / 2}, {0, 0, static_cast<double>(s)}, {1, 0, 0});
        m.region = Loop2::circle({0, 0}, R);
        m.depth = T;
        m.weight = s > 0 ? 3 : 1;
        mounts_.push_back(m);
      }
    } else {
      // Block.
      const double X = rng_.uniform(0.5, 1.0), Y = rng_.uniform(0.4, 0.9),
                   Z = rng_.uniform(0.3, 0.8);
      Primitive p = make_box(Frame(), X / 2, Y / 2, -Z / 2, Z / 2);
      solid_.add(p);
      add_mounts_of_prism(p, Z, true);
      // Caps the depth that blind holes and counterbores are scaled by. In a block 0.8 high, a
      // blind hole goes down at most 0.6 x 0.4 = 0.24.
      for (auto& m : mounts_) m.depth = std::min(m.depth, 0.4);
    }
  }

  // A free position on a mount for a footprint of radius rho; false when none was found.
  bool place(Mount& m, double rho, V2& c) {
    V2 lo, hi;
    m.region.bounds(lo, hi);
    // Clearance that grows with the footprint. For rho = 0.2 it is 0.06, so the centre must lie at
    // least 0.26 from the outline and 0.26 plus the other radius from each earlier footprint.
    const double margin = 0.04 + 0.1 * rho;
    for (int tries = 0; tries < 40; ++tries) {
      // Favour simple positions: centred, or on a grid of thirds.
      V2 q;
      // The centre is tried only while the face is empty. Once something stands there, draws below
      // 0.25 fall through to the grid, whose points lie at multiples of one sixth of the bounding
      // box.
      const double g = rng_.uniform();
      if (g < 0.25 && m.used.empty())
        q = (lo + hi) * 0.5;
      else if (g < 0.6)
        q = {lo.x + (hi.x - lo.x) * rng_.integer(1, 5) / 6.0,
             lo.y + (hi.y - lo.y) * rng_.integer(1, 5) / 6.0};
      else
        q = {rng_.uniform(lo.x, hi.x), rng_.uniform(lo.y, hi.y)};
      // The bounding box can reach beyond the region, as in the notch of an L, so the inside test
      // is needed besides the distance to the outline.
      if (!m.region.inside(q) || m.region.boundary_distance(q) < rho + margin) continue;
      bool ok = true;
      for (const auto& u : m.used)
        if (norm(u.first - q) < u.second + rho + margin) ok = false;
      if (!ok) continue;
      c = q;
      return true;
    }
    return false;
  }

  // Picks a mount with probability proportional to its weight. A plate with top 3, bottom 1 and
  // four sides of 0.5 has a total of 6, so the top is chosen half the time. The list must not be
  // empty. The reference points into mounts_ and is invalid once a push_back reallocates it.
  Mount& pick_mount() {
    double total = 0;
    for (const auto& m : mounts_) total += m.weight;
    double r = rng_.uniform() * total;
    for (auto& m : mounts_) {
      r -= m.weight;
      if (r <= 0) return m;
    }
    // Reached only if rounding leaves r slightly above zero after the last subtraction.
    return mounts_.back();
  }

  // Frame at point c of the mount with z along the outward normal, so positive z is outside the
  // material and negative z inside. Aligned frames are turned by quarter turns, in 15% of cases by
  // a further 45 degrees.
  Frame frame_on(const Mount& m, V2 c, bool aligned) {
    double a = aligned ? rng_.integer(0, 3) * pm::kPi / 2 : rng_.uniform(0, pm::kPi);
    if (aligned && rng_.chance(0.15)) a += pm::kPi / 4;
    const V3 x = m.frame.ex * pm::cos(a) + m.frame.ey * pm::sin(a);
    return Frame::make(m.frame.to_world({c.x, c.y, 0}), m.frame.ez, x);
  }

  // A pattern of through holes on the first (top) mount of the base: a bolt circle on round
  // faces, holes near the corners or in a row on plates.
  void add_pattern() {
    Mount& m = mounts_[0];
    V2 lo, hi;
    m.region.bounds(lo, hi);
    const V2 mid = (lo + hi) * 0.5;
    const double span = std::min(hi.x - lo.x, hi.y - lo.y);
    const double r = std::max(kMinSize, rng_.uniform(0.03, 0.07) * span);
    std::vector<V2> centers;
    if (m.region.elements.size() == 1) {  // disc
      const int n = rng_.integer(3, 8);
      // Between 0.6 and 0.8 of the disc's radius. All centres are equally far from the rim, so the
      // distance check below keeps or drops the ring as a whole: with radius 0.5 and r = 0.05, a
      // ring at 0.4 leaves 0.1, less than the 0.11 required.
      const double rho = 0.5 * span * rng_.uniform(0.6, 0.8), a0 = rng_.uniform(0, pm::kPi);
      for (int i = 0; i < n; ++i) {
        const double a = a0 + 2 * pm::kPi * i / n;
        centers.push_back(mid + V2(pm::cos(a), pm::sin(a)) * rho);
      }
    } else if (rng_.chance(0.6)) {
      // Corners of the bounding box, not of the outline. On L and T plates some of these points
      // fall outside the region and are skipped below.
      const double inset = rng_.uniform(0.1, 0.16) * span;
      for (double sx : {-1.0, 1.0})
        for (double sy : {-1.0, 1.0})
          centers.push_back(
              {sx > 0 ? hi.x - inset : lo.x + inset, sy > 0 ? hi.y - inset : lo.y + inset});
    } else {
      const int n = rng_.integer(2, 5);
      const bool along_x = hi.x - lo.x > hi.y - lo.y;
      const double inset = rng_.uniform(0.12, 0.2) * span;
      for (int i = 0; i < n; ++i) {
        const double f = n == 1 ? 0.5 : static_cast<double>(i) / (n - 1);
        centers.push_back(along_x ? V2(lo.x + inset + f * (hi.x - lo.x - 2 * inset),
                                       mid.y + (rng_.chance(0.5) ? 0.0 : 0.3 * (hi.y - mid.y)))
                                  : V2(mid.x, lo.y + inset + f * (hi.y - lo.y - 2 * inset)));
      }
    }
    const bool counterbored = rng_.chance(0.3);
    for (const V2& c : centers) {
      if (!m.region.inside(c) || m.region.boundary_distance(c) < 2.2 * r) continue;
      bool free = true;
      for (const auto& u : m.used)
        if (norm(u.first - c) < u.second + 2 * r) free = false;
      if (!free) continue;
      const Frame f = Frame::make(m.frame.to_world({c.x, c.y, 0}), m.frame.ez, m.frame.ex);
      // Starts 0.05 above the face so that the cut does not end in the plane of the face, and runs
      // 4 deep, well past a base that measures at most 1.6 along an axis.
      Primitive hole = make_cylinder(f, r, -4.0, 0.05);
      hole.subtractive = true;
      if (!solid_.try_add(hole)) continue;
      // 1.8 r also covers the counterbore of 1.6 r below. With the 2 r asked of the next hole,
      // centres stay at least 3.8 r apart.
      m.used.push_back({c, 1.8 * r});
      if (counterbored) {
        Primitive bore = make_cylinder(f, 1.6 * r, -0.3 * m.depth, 0.05);
        bore.subtractive = true;
        // The result is ignored on purpose of the flow: if the bore is refused, the plain hole
        // stays.
        solid_.try_add(bore);
      }
    }
  }

  // Tries one random feature on one random mount and returns false if no place was found or the
  // solid refused it. Sizes scale with the shorter side of the mount's bounding box, with kMinSize
  // as the floor.
  bool add_feature() {
    if (mounts_.empty()) return false;
    Mount& m = pick_mount();
    V2 lo, hi;
    m.region.bounds(lo, hi);
    const double span = std::min(hi.x - lo.x, hi.y - lo.y);
    // Selects the kind by range: boss 22%, block 18%, taper 10%, rib 12%, through hole 18%, blind
    // hole or pocket 10%, slot 10%.
    double t = rng_.uniform();
    // Maps the lower half to [0, 0.4) and the upper half to [0.8, 0.9), which skips tapers, ribs,
    // through holes and slots. For example, 0.3 becomes 0.24, a block, and 0.75 becomes 0.85, a
    // blind hole.
    if (m.side) t = t < 0.5 ? t * 0.8 : 0.8 + 0.2 * (t - 0.5);  // bosses, blocks or blind holes
    const double e = embed();
    if (t < 0.22) {  // cylindrical boss, sometimes bored
      const double r = std::max(kMinSize, rng_.uniform(0.1, 0.3) * span),
                   h = rng_.uniform(0.4, 1.6) * r + 0.05;
      V2 c;
      if (!place(m, r, c)) return false;
      const Frame f = frame_on(m, c, true);
      if (!solid_.try_add(make_cylinder(f, r, -e, h))) return false;
      m.used.push_back({c, r});
      // Above 0.075 the bore, even when raised to kMinSize, leaves a wall of at least 0.4 r.
      if (rng_.chance(0.45) && r > 2.5 * kMinSize) {
        Primitive hole = make_cylinder(f, std::max(kMinSize, r * rng_.uniform(0.3, 0.6)),
                                       -m.depth - 0.5, h + 0.05);
        hole.subtractive = true;
        if (!solid_.try_add(hole)) { /* keep the boss without a bore */
        }
      } else {
        // Only a boss for which no bore was drawn offers its top as a mount. One whose bore was
        // refused does not.
        Mount top;
        top.frame = Frame::make(f.to_world({0, 0, h}), f.ez, f.ex);
        top.region = Loop2::circle({0, 0}, r);
        top.depth = h;
        top.weight = 1;
        // Must stay after the last use of m, which refers into mounts_ and may dangle once the
        // vector grows.
        mounts_.push_back(top);
      }
      return true;
    }
    if (t < 0.40) {  // block or rounded block
      const double a = std::max(kMinSize, rng_.uniform(0.12, 0.35) * span),
                   b = std::max(kMinSize, rng_.uniform(0.12, 0.35) * span);
      const double h = rng_.uniform(0.1, 0.5) * (a + b) + 0.04;
      V2 c;
      // The half diagonal covers the block at whatever angle frame_on turns it: half widths 0.3
      // and 0.4 need a circle of 0.5.
      if (!place(m, std::sqrt(a * a + b * b), c)) return false;
      const Frame f = frame_on(m, c, true);
      Primitive p;
      if (rng_.chance(0.5)) {
        p = make_box(f, a, b, -e, h);
      } else {
        std::vector<double> radii(4, 0.0);
        for (auto& r : radii)
          if (rng_.chance(0.6)) r = rng_.uniform(0.3, 0.9) * std::min(a, b);
        p = make_prism(f, Loop2::rounded_polygon({{-a, -b}, {a, -b}, {a, b}, {-a, b}}, radii), -e,
                       h);
      }
      if (!solid_.try_add(p)) return false;
      m.used.push_back({c, std::sqrt(a * a + b * b)});
      Mount top;
      top.frame = Frame::make(f.to_world({0, 0, h}), f.ez, f.ex);
      // The section is given in the axes of f, which the top frame shares, so it serves as the
      // region unchanged.
      top.region = p.section;
      top.depth = h;
      top.weight = 1.2;
      mounts_.push_back(top);
      return true;
    }
    if (t < 0.50) {  // tapered boss or cone
      const double r = std::max(2 * kMinSize, rng_.uniform(0.1, 0.28) * span),
                   h = rng_.uniform(0.5, 1.5) * r + 0.03;
      const double rb = rng_.chance(0.3) ? 0.0 : r * rng_.uniform(0.35, 0.8);
      V2 c;
      if (!place(m, r, c)) return false;
      const Frame f = frame_on(m, c, true);
      // Continues the slope of the cone down to -e, so that the radius is exactly r at the face.
      // With r = 0.2, rb = 0.1 and h = 0.2 the slope is 0.5 and the start radius 0.2 + 0.5 e.
      const double ra_below = r + (r - rb) / h * e;
      if (!solid_.try_add(make_frustum(f, ra_below, rb, -e, h))) return false;
      m.used.push_back({c, r});
      return true;
    }
    if (t < 0.62) {  // rib or wedge lying on the face
      const double len = std::max(4 * kMinSize, rng_.uniform(0.25, 0.7) * span),
                   w = std::max(2 * kMinSize, rng_.uniform(0.08, 0.25) * span);
      const double H = rng_.uniform(0.4, 1.5) * w;
      V2 c;
      if (!place(m, 0.5 * std::sqrt(len * len + w * w), c)) return false;
      const Frame mf = frame_on(m, c, true);
      // Profile in (x across, y up); extrusion along the mount's in-plane direction mf.ex.
      Frame f;
      f.origin = mf.origin;
      f.ez = mf.ex;
      f.ey = mf.ez;
      // ey x ez gives ex, which keeps the frame right-handed with the profile's y pointing away
      // from the face.
      f.ex = cross(f.ey, f.ez);
      std::vector<V2> v;
      std::vector<double> radii;
      const int kind = rng_.integer(0, 2);
      if (kind == 0) {  // right-angled wedge
        const double slope = H / w;
        // The sloping side is carried on below the face by e / slope, so that it crosses y = 0 at
        // exactly -w / 2 and the visible foot is w wide. The trapezoid does the same on both
        // sides.
        v = {{-w / 2 - e / slope, -e}, {w / 2, -e}, {w / 2, H}};
        radii = {0, 0, 0};
      } else if (kind == 1) {  // trapezoid
        const double top = w * rng_.uniform(0.3, 0.7);
        const double run = 0.5 * (w - top), slope = H / run;
        v = {{-w / 2 - e / slope, -e}, {w / 2 + e / slope, -e}, {top / 2, H}, {-top / 2, H}};
        radii = {0, 0, 0, 0};
      } else {  // rib with rounded top corners
        v = {{-w / 2, -e}, {w / 2, -e}, {w / 2, H}, {-w / 2, H}};
        // Below half the width, so the two top arcs leave a flat strip of at least 0.02 w between
        // them.
        const double r = w * rng_.uniform(0.2, 0.49);
        radii = {0, 0, r, r};
      }
      const Loop2 profile = Loop2::rounded_polygon(v, radii);
      if (!solid_.try_add(make_prism(f, profile, -len / 2, len / 2))) return false;
      m.used.push_back({c, 0.5 * std::sqrt(len * len + w * w)});
      return true;
    }
    // Subtractive features.
    if (t < 0.80) {  // through hole or counterbore
      const double r = std::max(kMinSize, rng_.uniform(0.05, 0.16) * span);
      V2 c;
      // Reserves room for the widest counterbore, 1.75 r, before it is known whether there will be
      // one.
      if (!place(m, r * 1.8, c)) return false;
      const Frame f = frame_on(m, c, true);
      Primitive hole = make_cylinder(f, r, -4.0, 0.05);
      hole.subtractive = true;
      if (!solid_.try_add(hole)) return false;
      m.used.push_back({c, r * 1.8});
      if (rng_.chance(0.35)) {
        Primitive bore =
            make_cylinder(f, r * rng_.uniform(1.4, 1.75), -m.depth * rng_.uniform(0.2, 0.5), 0.05);
        bore.subtractive = true;
        solid_.try_add(bore);
      }
      return true;
    }
    if (t < 0.90) {  // blind hole or pocket
      // At most 0.6 of the recorded depth, so 0.4 of it remains as a floor. Depth 0.3 gives holes
      // between 0.075 and 0.18 deep.
      const double depth = m.depth * rng_.uniform(0.25, 0.6);
      V2 c;
      if (rng_.chance(0.5)) {
        const double r = std::max(kMinSize, rng_.uniform(0.06, 0.18) * span);
        if (!place(m, r, c)) return false;
        Primitive hole = make_cylinder(frame_on(m, c, true), r, -depth, 0.05);
        hole.subtractive = true;
        if (!solid_.try_add(hole)) return false;
        m.used.push_back({c, r});
      } else {
        const double a = std::max(kMinSize, rng_.uniform(0.1, 0.25) * span),
                     b = std::max(kMinSize, rng_.uniform(0.06, 0.2) * span);
        if (!place(m, std::sqrt(a * a + b * b), c)) return false;
        // Less than the smaller half width, so each side of the pocket keeps a straight piece.
        const double r = std::min(a, b) * rng_.uniform(0.2, 0.9);
        Primitive pocket =
            make_prism(frame_on(m, c, true),
                       Loop2::rounded_polygon({{-a, -b}, {a, -b}, {a, b}, {-a, b}}, {r, r, r, r}),
                       -depth, 0.05);
        pocket.subtractive = true;
        if (!solid_.try_add(pocket)) return false;
        m.used.push_back({c, std::sqrt(a * a + b * b)});
      }
      return true;
    }
    // Slot: a stadium cut through.
    const double a = std::max(kMinSize, rng_.uniform(0.1, 0.3) * span),
                 r = std::max(kMinSize, rng_.uniform(0.04, 0.1) * span);
    V2 c;
    if (!place(m, a + r, c)) return false;
    // The corner radius equals the half width, so the short sides vanish into half circles. With a
    // = 0.2 and r = 0.05 the slot is 0.5 long and 0.1 wide, with straight sides of 0.4. The circle
    // a + r encloses it exactly.
    Primitive slot = make_prism(
        frame_on(m, c, true),
        Loop2::rounded_polygon({{-a - r, -r}, {a + r, -r}, {a + r, r}, {-a - r, r}}, {r, r, r, r}),
        -4.0, 0.05);
    slot.subtractive = true;
    if (!solid_.try_add(slot)) return false;
    m.used.push_back({c, a + r});
    return true;
  }

  // The one source of all random choices. Adding, removing or reordering a draw shifts those that
  // follow and so changes the part a seed yields.
  Rng rng_;
  Solid solid_;
  std::vector<Mount> mounts_;
};

}  // namespace

Solid cad_part(std::uint64_t seed) { return PartBuilder(seed).build(); }

}  // namespace synthetic
