// Samples of simple shapes with their exact normals, for the tests of normal estimation and
// denoising.
#pragma once

#include <random>

#include "geometry/Geometry.h"

namespace sampled_shapes {

using Vec3 = Eigen::Vector3f;
using VecArray = orla::Geometry::VectorArray;

struct Sampled {
  VecArray points, normals;
};

inline Sampled sphere(int n, float radius, const Vec3& centre, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> g(0.f, 1.f);
  Sampled s;
  for (int i = 0; i < n; ++i) {
    Vec3 d(g(gen), g(gen), g(gen));
    d.normalize();
    s.points.push_back(centre + radius * d);
    s.normals.push_back(d);
  }
  return s;
}

// Uniform samples on the six faces of an axis-aligned box with the given half sizes.
inline Sampled box(int n, const Vec3& half, const Vec3& centre, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  const float area[3] = {half.y() * half.z(), half.x() * half.z(), half.x() * half.y()};
  std::discrete_distribution<int> axis_of({area[0], area[0], area[1], area[1], area[2], area[2]});
  Sampled s;
  for (int i = 0; i < n; ++i) {
    const int f = axis_of(gen);
    const int a = f / 2;
    const float sign = f % 2 ? -1.f : 1.f;
    Vec3 p(u(gen) * half.x(), u(gen) * half.y(), u(gen) * half.z());
    p[a] = sign * half[a];
    Vec3 nrm = Vec3::Zero();
    nrm[a] = sign;
    s.points.push_back(centre + p);
    s.normals.push_back(nrm);
  }
  return s;
}

}  // namespace sampled_shapes
