// Low-poly organic meshes: a subdivided icosahedron pushed in and out along its rays by a smooth
// random field, its vertices jittered, stretched along three axes and sometimes cut flat by a
// plane, like the coarse meshes that scans are decimated to. Every vertex moves along its own
// ray from the centre, so the surface stays star-shaped: closed, without self-intersections.
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "synthetic/portable_math.h"
#include "synthetic/rng.h"
#include "synthetic/shapes.h"

namespace synthetic {

namespace {

Mesh icosphere(int levels) {
  const double g = (1 + std::sqrt(5.0)) / 2;
  Mesh m;
  m.vertices = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
  for (V3& v : m.vertices) v = normalized(v);
  m.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                 {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                 {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                 {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> middle;
    auto mid = [&](int a, int b) {
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      auto it = middle.find(key);
      if (it != middle.end()) return it->second;
      m.vertices.push_back(normalized((m.vertices[a] + m.vertices[b]) * 0.5));
      const int i = static_cast<int>(m.vertices.size()) - 1;
      middle.emplace(key, i);
      return i;
    };
    std::vector<std::array<int, 3>> next;
    next.reserve(m.triangles.size() * 4);
    for (const auto& t : m.triangles) {
      const int ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
      next.push_back({t[0], ab, ca});
      next.push_back({t[1], bc, ab});
      next.push_back({t[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    m.triangles = std::move(next);
  }
  return m;
}

V3 random_direction(Rng& rng) {
  for (;;) {
    const V3 d(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
    const double n = norm(d);
    if (n > 0.1 && n <= 1) return d * (1 / n);
  }
}

}  // namespace

Mesh lowpoly_blob(std::uint64_t seed, int levels) {
  Rng rng(mix_seed(seed, 0xB10B));
  Mesh m = icosphere(levels);
  // a smooth field on the sphere: a few waves of random direction, frequency and phase
  struct Wave {
    V3 dir;
    double frequency, phase, amplitude;
  };
  std::vector<Wave> waves(rng.integer(2, 6));
  const double strength = rng.uniform(0.05, 0.35);
  for (Wave& w : waves)
    w = {random_direction(rng), rng.uniform(1.0, 6.0), rng.uniform(0, 2 * pm::kPi),
         strength * rng.uniform(0.3, 1.0)};
  // jitter relative to the edge length of the subdivision (about 1.1 / 2^levels on the sphere)
  const double edge = 1.1 / (1 << levels), jitter = rng.uniform(0.0, 0.2) * edge;
  for (V3& v : m.vertices) {
    double r = 1;
    for (const Wave& w : waves) r += w.amplitude * pm::sin(w.frequency * dot(w.dir, v) + w.phase);
    r *= 1 + jitter * rng.uniform(-1, 1);
    v = v * std::max(0.2, r);
  }
  const V3 stretch(rng.uniform(0.6, 1.4), rng.uniform(0.6, 1.4), rng.uniform(0.6, 1.4));
  for (V3& v : m.vertices) v = {v.x * stretch.x, v.y * stretch.y, v.z * stretch.z};
  // sometimes a flat base: the vertices beyond a plane are pulled back onto it along their rays
  if (rng.chance(0.4)) {
    const V3 d = random_direction(rng);
    double reach = 0;
    for (const V3& v : m.vertices) reach = std::max(reach, dot(v, d));
    const double c = reach * rng.uniform(0.5, 0.85);
    for (V3& v : m.vertices) {
      const double s = dot(v, d);
      if (s > c) v = v * (c / s);
    }
  }
  return m;
}

}  // namespace synthetic
