// Per-face sampling with one random stream per face (so the result does not depend on threads)
// and a uniform grid of crease pieces for the distance queries.
#include "synthetic/sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace synthetic {

// Turns a surface into a labelled cloud: the visible area is estimated, the requested count
// becomes a density, faces are sampled, and crease distances are measured. Face results are joined
// in face order, so scheduling does not affect point order. The label methods only compare
// distance with spacing, so label_cloud must run first; on a freshly sampled cloud they return
// empty vectors.
std::vector<int> Cloud::labels() const {
  std::vector<int> l(distance.size());
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = distance[i] <= spacing ? 1 : 0;
  return l;
}

std::vector<int> Cloud::labels3() const {
  std::vector<int> l(distance.size());
  for (std::size_t i = 0; i < l.size(); ++i)
    l[i] = distance[i] <= spacing ? 1 : (distance[i] <= 3 * spacing ? 2 : 0);
  return l;
}

double visible_area(const Surface& s, std::uint64_t seed, int trials) {
  double total = 0;
  for (const auto& f : s.faces) total += f.area();
  if (total <= 0) return 0;
  double visible = 0;
  for (std::size_t i = 0; i < s.faces.size(); ++i) {
    const Face& f = s.faces[i];
    const double a = f.area();
    // Small faces still get 16 trials, so the total can exceed trials.
    const int n = std::max(16, static_cast<int>(trials * a / total));
    Rng rng(mix_seed(seed, 0x70110700ull, i));
    int seen = 0;
    for (int k = 0; k < n; ++k) {
      V3 p, nn;
      f.sample(rng, p, nn);
      if (s.visible(f, p)) ++seen;
    }
    // Weights the visible fraction by face area: 12 of 16 points seen on a face of area 2 adds
    // 1.5.
    visible += a * seen / n;
  }
  return visible;
}

Cloud sample_surface(const Surface& s, double density, std::uint64_t seed) {
  const std::size_t nf = s.faces.size();
  // One buffer per face lets threads append without sharing a vector.
  std::vector<std::vector<V3>> pp(nf), nn(nf);
#pragma omp parallel for schedule(dynamic)
  for (long i = 0; i < static_cast<long>(nf); ++i) {
    const Face& f = s.faces[i];
    Rng rng(mix_seed(seed, 0x5A3B1Eull, static_cast<std::uint64_t>(i)));
    const double expected = density * f.area();
    long count = static_cast<long>(std::floor(expected));
    // Rounds at random to keep the mean exact: 7.3 expected points give 7, or 8 with probability
    // 0.3. Plain truncation would leave tiny faces empty.
    if (rng.uniform() < expected - count) ++count;
    for (long k = 0; k < count; ++k) {
      V3 p, n;
      f.sample(rng, p, n);
      if (!s.visible(f, p)) continue;
      // Visibility is tested on the exact surface, before the point moves to its facet.
      if (s.facet_step > 0) f.to_facet(p, n, s.facet_step);
      pp[i].push_back(p);
      nn[i].push_back(n);
    }
  }
  Cloud c;
  for (std::size_t i = 0; i < nf; ++i) {
    c.positions.insert(c.positions.end(), pp[i].begin(), pp[i].end());
    c.normals.insert(c.normals.end(), nn[i].begin(), nn[i].end());
  }
  c.spacing = 1.0 / std::sqrt(density);
  // Counts only the points kept: 950 points at density 100 give an area of 9.5.
  c.area = c.positions.size() / density;
  return c;
}

Cloud sample_points(const Surface& s, int points, std::uint64_t seed) {
  const double area = visible_area(s, seed);
  // The negated comparison also turns away a NaN area, and the early return avoids dividing by
  // zero below.
  if (!(area > 0) || points <= 0) return Cloud();
  Cloud c = sample_surface(s, points / area, seed);
  label_cloud(c, s.creases);
  return c;
}

// Enters each crease in the grid cells that its pieces, grown by the reach, may touch. A point
// then needs to look only in its own cell, without visiting neighbours.
void label_cloud(Cloud& cloud, const std::vector<Crease>& creases) {
  const double reach = 3 * cloud.spacing;
  const double inf = std::numeric_limits<double>::infinity();
  cloud.distance.assign(cloud.positions.size(), inf);
  if (cloud.positions.empty() || creases.empty()) return;
  Box3 box;
  for (const auto& p : cloud.positions) box.add(p);
  box = box.grown(reach);
  const double cell = std::max(reach, box.diagonal() / 128.0);  // at most about 2 million cells
  int dims[3];
  for (int a = 0; a < 3; ++a)
    dims[a] = std::max(1, static_cast<int>(std::ceil((box.hi[a] - box.lo[a]) / cell)));
  std::vector<std::vector<int>> cells(static_cast<std::size_t>(dims[0]) * dims[1] * dims[2]);
  auto cell_index = [&](int x, int y, int z) {
    return (static_cast<std::size_t>(x) * dims[1] + y) * dims[2] + z;
  };
  for (std::size_t ci = 0; ci < creases.size(); ++ci) {
    const Crease& c = creases[ci];
    // Splitting keeps a long diagonal crease from being entered in every cell of its large
    // bounding box.
    const int pieces = std::max(1, static_cast<int>(std::ceil(c.length() / cell)));
    for (int k = 0; k < pieces; ++k) {
      // Bounds of a piece of length <= cell: its chord plus the arc's bulge, grown by the reach.
      const Box3 b = c.sub(static_cast<double>(k) / pieces, static_cast<double>(k + 1) / pieces)
                         .bounds()
                         .grown(reach);
      int lo[3], hi[3];
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::max(0, static_cast<int>(std::floor((b.lo[a] - box.lo[a]) / cell)));
        hi[a] = std::min(dims[a] - 1, static_cast<int>(std::floor((b.hi[a] - box.lo[a]) / cell)));
      }
      for (int x = lo[0]; x <= hi[0]; ++x)
        for (int y = lo[1]; y <= hi[1]; ++y)
          for (int z = lo[2]; z <= hi[2]; ++z) {
            auto& v = cells[cell_index(x, y, z)];
            // Neighbouring pieces overlap in cells. Creases are handled in index order, so
            // checking the last entry is enough to avoid duplicates.
            if (v.empty() || v.back() != static_cast<int>(ci)) v.push_back(static_cast<int>(ci));
          }
    }
  }
#pragma omp parallel for schedule(static)
  for (long i = 0; i < static_cast<long>(cloud.positions.size()); ++i) {
    const V3& p = cloud.positions[i];
    int c[3];
    for (int a = 0; a < 3; ++a)
      c[a] = std::min(dims[a] - 1, std::max(0, static_cast<int>((p[a] - box.lo[a]) / cell)));
    double best = inf;
    for (int ci : cells[cell_index(c[0], c[1], c[2])])
      best = std::min(best, creases[ci].distance(p));
    // Beyond the reach, the nearest crease may be absent from this cell's list, so a larger
    // distance is not reliable and becomes infinity.
    cloud.distance[i] = best <= reach ? best : inf;
  }
}

// Distances and spacing scale together, so for a positive scale the labels keep their meaning, and
// normals need no change. Area grows with the square: scale 2 multiplies it by 4.
void transform_cloud(Cloud& cloud, const V3& center, double scale) {
  for (auto& p : cloud.positions) p = (p - center) * scale;
  for (auto& d : cloud.distance) d *= scale;
  cloud.spacing *= scale;
  cloud.area *= scale * scale;
}

}  // namespace synthetic
