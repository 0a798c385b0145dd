// Faces, crease candidates, visibility on the boundary and the cutting of crease candidates to
// their visible parts (sampled along the piece, transitions refined by bisection).
#include "synthetic/solid.h"

#include <algorithm>
#include <cmath>

#include "synthetic/intersect.h"

namespace synthetic {

// The returned index is the owner number that faces and creases carry, so primitives must keep
// their positions. Faces, creases and the grid stay as they were until build() runs again.
int Solid::add(const Primitive& p) {
  prims.push_back(p);
  return static_cast<int>(prims.size()) - 1;
}

// Subtracted primitives can only remove material and may reach past the solid, so they do not
// count here.
Box3 Solid::bounds() const {
  Box3 b;
  for (const auto& p : prims)
    if (!p.subtractive) b.add(p.bounds());
  return b;
}

bool Solid::compatible(const Primitive& p) const {
  std::vector<Face> mine;
  p.faces(static_cast<int>(prims.size()), mine);
  const double eps = std::max(1e-12, 1e-9 * bounds().grown(0).diagonal());
  const Box3 pb = p.bounds().grown(eps);
  for (std::size_t i = 0; i < prims.size(); ++i) {
    if (!prims[i].bounds().overlaps(pb)) continue;
    std::vector<Face> theirs;
    prims[i].faces(static_cast<int>(i), theirs);
    for (const auto& f : mine)
      for (const auto& g : theirs)
        if (intersect_faces(f, g, eps, nullptr) == Meeting::Unsupported) return false;
  }
  return true;
}

bool Solid::try_add(const Primitive& p) {
  if (!compatible(p)) return false;
  add(p);
  return true;
}

Solid Solid::built_or_first() const {
  Solid s = *this;
  // build() fails only on a pair of primitives, so prims[0] exists when the fallback is reached,
  // and that primitive alone has no pair that could fail.
  if (s.build()) return s;
  Solid first;
  first.add(prims[0]);
  first.build();
  return first;
}

void Solid::index() {
  grid_box_ = Box3();
  for (const auto& p : prims) grid_box_.add(p.bounds());
  grid_box_ = grid_box_.grown(eps_ * 10);
  // Twice the cube root of the primitive count, cut to an integer and held to 1 to 48: 37
  // primitives give 6 cells per axis.
  const int per_axis =
      std::max(1, std::min(48, static_cast<int>(std::cbrt(static_cast<double>(prims.size())) * 2)));
  for (int a = 0; a < 3; ++a) {
    dims_[a] = per_axis;
    cell_[a] = (grid_box_.hi[a] - grid_box_.lo[a]) / per_axis;
    if (cell_[a] <= 0) cell_[a] = 1;
  }
  cells_.assign(static_cast<std::size_t>(dims_[0]) * dims_[1] * dims_[2], {});
  for (std::size_t i = 0; i < prims.size(); ++i) {
    const Box3 b = prims[i].bounds().grown(eps_ * 10);
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::max(0, static_cast<int>((b.lo[a] - grid_box_.lo[a]) / cell_[a]));
      hi[a] = std::min(dims_[a] - 1, static_cast<int>((b.hi[a] - grid_box_.lo[a]) / cell_[a]));
    }
    for (int x = lo[0]; x <= hi[0]; ++x)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int z = lo[2]; z <= hi[2]; ++z)
          cells_[(static_cast<std::size_t>(x) * dims_[1] + y) * dims_[2] + z].push_back(
              static_cast<int>(i));
  }
}

const std::vector<int>& Solid::near(const V3& p) const {
  int c[3];
  for (int a = 0; a < 3; ++a) {
    const double t = (p[a] - grid_box_.lo[a]) / cell_[a];
    // The negated test also catches NaN. Before the first build() dims_ is 0, so every point ends
    // here.
    if (!(t >= 0) || t >= dims_[a]) return none_;
    c[a] = static_cast<int>(t);
  }
  return cells_[(static_cast<std::size_t>(c[0]) * dims_[1] + c[1]) * dims_[2] + c[2]];
}

bool Solid::visible(const Face& f, const V3& p) const {
  const bool hole = prims[f.owner].subtractive;
  bool in_union = false;
  for (int r : near(p)) {
    if (r == f.owner) continue;
    const Primitive& q = prims[r];
    if (!q.inside(p, 0)) continue;
    // A face of an added primitive is hidden inside any other primitive. A face of a subtracted
    // one is hidden inside another subtracted one, and shows only where some added primitive has
    // material to cut.
    if (q.subtractive || !hole) return false;
    in_union = true;
  }
  return !hole || in_union;
}

bool Solid::crease_visible(const Crease& c, const V3& p) const {
  bool all_holes = true;
  for (int o : c.owners)
    if (o >= 0 && !prims[o].subtractive) all_holes = false;
  bool in_union = false;
  const double tol = eps_;
  for (int r : near(p)) {
    // The point lies on the surfaces of its own owners, so testing them would let rounding decide.
    if (r == c.owners[0] || r == c.owners[1]) continue;
    const Primitive& q = prims[r];
    if (!q.inside(p, tol)) continue;
    if (q.subtractive || !all_holes) return false;
    in_union = true;
  }
  // When all owners are subtracted, an added primitive must surround the point; a single added
  // owner already supplies the material.
  return !all_holes || in_union;
}

bool Solid::build(std::string* reason) {
  faces_.clear();
  creases_.clear();
  Box3 all;
  for (const auto& p : prims) all.add(p.bounds());
  // index() pads the grid and the primitive bounds by a multiple of eps_, so this must be set
  // first.
  eps_ = std::max(1e-12, 1e-9 * all.diagonal());
  index();
  std::vector<std::vector<Face>> per(prims.size());
  std::vector<Crease> candidates;
  for (std::size_t i = 0; i < prims.size(); ++i) {
    prims[i].faces(static_cast<int>(i), per[i]);
    // Faces are stored whole; visible() decides point by point which parts count.
    faces_.insert(faces_.end(), per[i].begin(), per[i].end());
    prims[i].own_creases(static_cast<int>(i), candidates);
  }
  // Own edges of subtracted solids have both normals flipped, which leaves the cosine unchanged;
  // intersection curves take the normals of both faces as seen from outside the solid.
  for (std::size_t i = 0; i < prims.size(); ++i) {
    const Box3 bi = prims[i].bounds().grown(eps_);
    for (std::size_t j = i + 1; j < prims.size(); ++j) {
      if (!bi.overlaps(prims[j].bounds())) continue;
      for (const auto& f : per[i])
        for (const auto& g : per[j])
          if (intersect_faces(f, g, eps_, &candidates) == Meeting::Unsupported) {
            if (reason)
              *reason = "primitives " + std::to_string(i) + " and " + std::to_string(j) +
                        " meet in an unsupported way";
            return false;
          }
    }
  }
  const double step = std::max(all.diagonal() / 4000.0, eps_ * 1000);
  for (const auto& c : candidates) {
    if (c.cos_jump >= kSharpCos) continue;
    if (c.kind == Crease::Point) {
      if (crease_visible(c, c.a)) creases_.push_back(c);
      continue;
    }
    // For a unit cube the step is 1.732 / 4000, so an edge of length 1 gets 2310 intervals.
    const int n = std::max(8, std::min(20000, static_cast<int>(std::ceil(c.length() / step))));
    std::vector<char> vis(n + 1);
    for (int i = 0; i <= n; ++i) vis[i] = crease_visible(c, c.at(static_cast<double>(i) / n));
    // start is the parameter where the open visible piece began, or -1 when none is open.
    double start = vis[0] ? 0.0 : -1.0;
    for (int i = 0; i < n; ++i) {
      if (vis[i] == vis[i + 1]) continue;
      double lo = static_cast<double>(i) / n, hi = static_cast<double>(i + 1) / n;
      // lo keeps the visibility of sample i and hi that of sample i + 1, so a transition stays
      // between them; 48 halvings bring them close to the precision of a double.
      for (int it = 0; it < 48; ++it) {
        const double m = 0.5 * (lo + hi);
        (crease_visible(c, c.at(m)) == static_cast<bool>(vis[i]) ? lo : hi) = m;
      }
      const double cut = 0.5 * (lo + hi);
      if (vis[i]) {
        if (cut > start) creases_.push_back(c.sub(start, cut));
        start = -1;
      } else {
        start = cut;
      }
    }
    // start is still exactly 0.0 only if the crease was visible at every sample, so it is kept
    // whole instead of cut.
    if (start >= 0) creases_.push_back(start == 0.0 ? c : c.sub(start, 1.0));
  }
  return true;
}

}  // namespace synthetic
