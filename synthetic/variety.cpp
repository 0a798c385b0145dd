/*
 * Picks a random set of scan faults for a seed and applies them to a labelled cloud. The choice
 * and its application use separate random streams, both derived from the seed kept in the Variety.
 * Points are removed first, then the bounds of what remains place the floor and scale the far
 * points, and the rotation comes last so that it turns everything together. Positions, normals and
 * distances must stay parallel arrays throughout.
 */
#include "synthetic/variety.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "synthetic/rng.h"

namespace synthetic {

namespace {

constexpr double kFar = std::numeric_limits<double>::infinity();

V3 random_direction(Rng& rng) {
  for (;;) {
    const V3 d{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    const double n = norm(d);
    // Dropping draws outside the unit ball removes the bias towards the cube's corners, and
    // dropping very short ones avoids dividing by almost zero.
    if (n > 1e-3 && n <= 1) return d * (1 / n);
  }
}

void push(Cloud& c, const V3& p, const V3& n) {
  c.positions.push_back(p);
  c.normals.push_back(n);
  c.distance.push_back(kFar);
}

}  // namespace

Variety draw_variety(std::uint64_t seed) {
  Rng rng(mix_seed(seed, 0x7A21E7));
  Variety v;
  v.seed = seed;
  // The amount is drawn only when the fault is chosen, so adding or moving a draw changes the
  // later choices for the same seed.
  if (rng.chance(0.35)) v.keep = rng.uniform(0.25, 0.8);
  if (rng.chance(0.35)) v.floor_factor = rng.uniform(1.5, 4);
  if (rng.chance(0.35)) v.outliers = rng.integer(1, 5);
  v.rotate = rng.chance(0.5);
  return v;
}

Cloud apply_variety(Cloud cloud, const Variety& v) {
  Rng rng(mix_seed(v.seed, 0x5EED));
  if (v.keep < 1 && v.keep > 0) {
    Cloud thin;
    thin.area = cloud.area;
    for (std::size_t i = 0; i < cloud.positions.size(); ++i) {
      if (!rng.chance(v.keep)) continue;
      thin.positions.push_back(cloud.positions[i]);
      thin.normals.push_back(cloud.normals[i]);
      thin.distance.push_back(cloud.distance[i]);
    }
    // With fewer than 100 points left the thinning is dropped and the cloud keeps its full density
    // and old spacing.
    if (thin.positions.size() >= 100) {
      // Spacing grows with the inverse root of the density: keeping 0.25 of the points doubles it.
      thin.spacing = cloud.spacing / std::sqrt(v.keep);
      cloud = std::move(thin);
    }
  }
  if (v.partial) {
    // A view from a direction above the horizon: points whose normal faces away from it (by
    // more than a grazing angle) are not seen. The labels of the kept points stay as they are.
    V3 view = random_direction(rng);
    view.z = std::fabs(view.z) + 0.2;
    view = view * (1 / norm(view));
    Cloud seen;
    seen.area = cloud.area;
    seen.spacing = cloud.spacing;
    for (std::size_t i = 0; i < cloud.positions.size(); ++i) {
      // Only the normal decides, so points hidden behind other parts stay. The limit -0.1 admits
      // normals up to about 96 degrees from the view.
      if (dot(cloud.normals[i], view) < -0.1) continue;
      seen.positions.push_back(cloud.positions[i]);
      seen.normals.push_back(cloud.normals[i]);
      seen.distance.push_back(cloud.distance[i]);
    }
    if (seen.positions.size() >= 100) cloud = std::move(seen);
  }
  if (cloud.positions.empty()) return cloud;
  V3 lo = cloud.positions[0], hi = lo;
  for (const V3& p : cloud.positions)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  const V3 centre = (lo + hi) * 0.5;
  const double diagonal = norm(hi - lo);
  if (v.floor_factor > 0) {
    // The part stands on the floor; the floor is sampled like the part and left out below it.
    const double side = v.floor_factor * std::max(hi.x - lo.x, hi.y - lo.y);
    const double h = cloud.spacing;
    // One point per h * h of floor: side 2 and h 0.1 give 400 draws, before those under the part
    // are skipped. The spacing must be positive.
    const long count = std::lround(side * side / (h * h));
    for (long k = 0; k < count; ++k) {
      const V3 q{centre.x + side * rng.uniform(-0.5, 0.5), centre.y + side * rng.uniform(-0.5, 0.5),
                 lo.z};
      if (q.x > lo.x - h && q.x < hi.x + h && q.y > lo.y - h && q.y < hi.y + h) continue;
      push(cloud, q, {0, 0, 1});
    }
  }
  for (int k = 0; k < v.outliers; ++k)
    push(cloud, centre + random_direction(rng) * (diagonal * rng.uniform(5, 20)),
         random_direction(rng));
  if (v.rotate) {
    // a rotation from a random unit quaternion
    double q[4];
    double n = 0;
    // Four normalised Gaussians give a uniformly distributed rotation; a nearly zero vector is
    // redrawn because it cannot be normalised.
    do {
      n = 0;
      for (double& x : q) {
        x = rng.gaussian();
        n += x * x;
      }
    } while (n < 1e-6);
    n = std::sqrt(n);
    for (double& x : q) x /= n;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    auto turn = [&r](const V3& a) {
      return V3{r[0][0] * a.x + r[0][1] * a.y + r[0][2] * a.z,
                r[1][0] * a.x + r[1][1] * a.y + r[1][2] * a.z,
                r[2][0] * a.x + r[2][1] * a.y + r[2][2] * a.z};
    };
    for (std::size_t i = 0; i < cloud.positions.size(); ++i) {
      // Positions turn about the part's centre, normals without an offset. A rotation preserves
      // lengths, so the distance labels need no change.
      cloud.positions[i] = centre + turn(cloud.positions[i] - centre);
      cloud.normals[i] = turn(cloud.normals[i]);
    }
  }
  return cloud;
}

}  // namespace synthetic
