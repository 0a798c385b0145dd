// Denoising along the normals: noise leaves flat faces, edges stay sharp, clean faces stay put,
// curved surfaces barely shrink, and the result does not depend on the cloud's scale.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geometry/denoise.h"
#include "sampled_shapes.h"

namespace {

using sampled_shapes::Sampled;
using Vec3 = Eigen::Vector3f;
using VecArray = orla::Geometry::VectorArray;

constexpr float kSpacing = 0.0245f;  // of 40 000 points on the 2 x 2 x 2 box: sqrt(24 / 40 000)

// `s` with Gaussian noise of `sigma` along its normals.
Sampled noisy(Sampled s, float sigma, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> g(0.f, sigma);
  for (std::size_t i = 0; i < s.points.size(); ++i) s.points[i] += g(gen) * s.normals[i];
  return s;
}

orla::Geometry cloud_of(const Sampled& s) {
  orla::Geometry cloud;
  cloud.set_points(s.points, s.normals);
  return cloud;
}

// Distance of a point of the unit box from the plane of its face (the face its normal names).
float off_face(const Vec3& p, const Vec3& nrm) {
  int a = 0;
  nrm.cwiseAbs().maxCoeff(&a);
  return p[a] - nrm[a];
}

// Whether a point of the unit box lies within `d` of an edge of its face.
bool near_edge(const Vec3& p, const Vec3& nrm, float d) {
  int a = 0;
  nrm.cwiseAbs().maxCoeff(&a);
  for (int b = 0; b < 3; ++b)
    if (b != a && std::abs(p[b]) > 1.f - d) return true;
  return false;
}

struct Errors {
  double all = 0, at_edges = 0;  // root mean square distance from the face planes
};

Errors face_errors(const orla::Geometry& cloud, const Sampled& truth) {
  double all = 0, edges = 0;
  long n_all = 0, n_edges = 0;
  for (int i = 0; i < cloud.size(); ++i) {
    const Vec3& nrm = truth.normals[std::size_t(i)];
    const double e = off_face(cloud.point(i), nrm);
    all += e * e;
    ++n_all;
    if (near_edge(truth.points[std::size_t(i)], nrm, 2 * kSpacing)) {
      edges += e * e;
      ++n_edges;
    }
  }
  return {std::sqrt(all / double(n_all)), std::sqrt(edges / double(std::max(1L, n_edges)))};
}

TEST(GeometryDenoise, NoisyBoxLosesItsNoiseAndKeepsItsEdges) {
  const Sampled clean = sampled_shapes::box(40000, Vec3(1, 1, 1), Vec3(0, 0, 0), 8);
  const Sampled input = noisy(clean, 0.9f * kSpacing, 9);  // half of h, the 10th neighbour
  orla::Geometry cloud = cloud_of(input);
  const Errors before = face_errors(cloud, clean);
  const orla::geometry::DenoiseReport report = orla::geometry::denoise_along_normals(cloud);
  const Errors after = face_errors(cloud, clean);
  EXPECT_LT(after.all, 0.25 * before.all);
  // within two spacings of an edge the other face's points would pull a point off its plane
  EXPECT_LT(after.at_edges, 0.35 * before.at_edges);
  EXPECT_GT(report.before.ratio(), orla::geometry::DenoiseOptions{}.noisy_above);
  EXPECT_LT(report.after.ratio(), report.before.ratio() / 3);
  ASSERT_EQ(cloud.size(), int(input.points.size()));
  for (int i = 0; i < cloud.size(); ++i) {  // along the normal only; normals and order kept
    const Vec3& nrm = input.normals[std::size_t(i)];
    ASSERT_EQ(cloud.normal(i), nrm);
    ASSERT_LT((cloud.point(i) - input.points[std::size_t(i)]).cross(nrm).norm(), 1e-5f);
  }
}

TEST(GeometryDenoise, CleanFacesStayAndCleanCloudsAreNotNoisy) {
  const Sampled clean = sampled_shapes::box(40000, Vec3(1, 1, 1), Vec3(0, 0, 0), 8);
  orla::Geometry cloud = cloud_of(clean);
  EXPECT_LT(orla::geometry::measure_noise(cloud).ratio(),
            orla::geometry::DenoiseOptions{}.noisy_above);
  orla::geometry::denoise_along_normals(cloud);
  float moved = 0;
  for (int i = 0; i < cloud.size(); ++i)
    moved = std::max(moved, (cloud.point(i) - clean.points[std::size_t(i)]).norm());
  EXPECT_LT(moved, 1e-6f);
}

TEST(GeometryDenoise, ASphereBarelyShrinksAndScaleChangesNothing) {
  const Sampled clean = sampled_shapes::sphere(20000, 1.f, Vec3(0, 0, 0), 4);
  const float sigma = 0.02f;  // about half of h
  const Sampled input = noisy(clean, sigma, 5);
  orla::Geometry cloud = cloud_of(input);
  orla::geometry::denoise_along_normals(cloud);
  double mean = 0, rms = 0;
  for (int i = 0; i < cloud.size(); ++i) {
    const double r = cloud.point(i).norm();
    mean += r;
    rms += (r - 1) * (r - 1);
  }
  mean /= cloud.size();
  rms = std::sqrt(rms / cloud.size());
  EXPECT_NEAR(mean, 1.0, 0.05 * sigma);  // offsets along the tangent planes alone: 0.18 sigma
  EXPECT_LT(rms, 0.25 * sigma);
  for (const float scale : {1.f / 4096.f, 4096.f}) {
    SCOPED_TRACE(scale);
    Sampled scaled = input;
    for (Vec3& p : scaled.points) p *= scale;
    orla::Geometry other = cloud_of(scaled);
    orla::geometry::denoise_along_normals(other);
    float worst = 0;
    for (int i = 0; i < cloud.size(); ++i)
      worst = std::max(worst, (other.point(i) / scale - cloud.point(i)).norm());
    EXPECT_LT(worst, 1e-4f);
  }
}

TEST(GeometryDenoise, EmptyAndTinyClouds) {
  orla::Geometry empty;
  EXPECT_EQ(orla::geometry::denoise_along_normals(empty).before.ratio(), 0.f);
  Sampled few;
  few.points = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  few.normals = {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, -1)};
  orla::Geometry cloud = cloud_of(few);
  orla::geometry::denoise_along_normals(cloud);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cloud.point(i).allFinite());
}

}  // namespace
