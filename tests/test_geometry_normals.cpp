// Normal estimation of clouds without normals: accuracy against the true normals of sampled
// shapes, consistent outward orientation, and small or degenerate clouds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "geometry/normals.h"
#include "sampled_shapes.h"

namespace {

using sampled_shapes::box;
using sampled_shapes::Sampled;
using sampled_shapes::sphere;
using Vec3 = Eigen::Vector3f;
using VecArray = orla::Geometry::VectorArray;

// Uniform samples on a prism whose cross-section is an isosceles triangle with its apex at the
// origin, pointing along -x (apex angle 2 * half_angle), length `length` along x, extruded
// from z = -depth to depth: two long faces meeting at a thin wedge, a back face, two caps.
Sampled wedge(int n, float length, float half_angle, float depth, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  const float w = length * std::tan(half_angle);  // half width at the back
  const float side = std::hypot(length, w);
  const float area[4] = {side * 2 * depth, side * 2 * depth, 2 * w * 2 * depth, length * w};
  std::discrete_distribution<int> face_of({area[0], area[1], area[2], area[3], area[3]});
  const Vec3 upper_normal = Vec3(-std::sin(half_angle), std::cos(half_angle), 0);
  const Vec3 lower_normal = Vec3(-std::sin(half_angle), -std::cos(half_angle), 0);
  Sampled s;
  while (int(s.points.size()) < n) {
    const int f = face_of(gen);
    const float a = u(gen), b = u(gen);
    const float z = depth * (2 * b - 1);
    if (f == 0) {
      s.points.push_back(Vec3(a * length, a * w, z));
      s.normals.push_back(upper_normal);
    } else if (f == 1) {
      s.points.push_back(Vec3(a * length, -a * w, z));
      s.normals.push_back(lower_normal);
    } else if (f == 2) {
      s.points.push_back(Vec3(length, w * (2 * b - 1), depth * (2 * a - 1)));
      s.normals.push_back(Vec3(1, 0, 0));
    } else {
      // a point of the triangle by rejection, on the cap z = +depth or -depth
      const float x = a * length, y = w * (2 * b - 1);
      if (std::abs(y) > x * w / length) continue;
      const float sign = f == 3 ? 1.f : -1.f;
      s.points.push_back(Vec3(x, y, sign * depth));
      s.normals.push_back(Vec3(0, 0, sign));
    }
  }
  return s;
}

// The samples of the cube box(40000, (1, 1, 1), ...) moved along their normals by Gaussian noise
// of `noise` times its spacing (about 0.024).
Sampled with_noise(Sampled s, float noise, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> g(0.f, noise * 0.024f);
  for (std::size_t i = 0; i < s.points.size(); ++i) s.points[i] += g(gen) * s.normals[i];
  return s;
}

struct Agreement {
  double within_5_degrees = 0;  // share of points whose normal is within 5 degrees up to sign
  long inward = 0;              // points whose normal points to the inside (a flipped side)
};

Agreement estimate_and_compare(const Sampled& s) {
  orla::Geometry cloud;
  cloud.set_points(s.points, VecArray());
  orla::geometry::estimate_normals(cloud);
  Agreement a;
  const float cos5 = std::cos(5.f * 3.14159265f / 180.f);
  const int n = int(s.points.size());
  for (int i = 0; i < n; ++i) {
    const float c = cloud.normal(i).dot(s.normals[std::size_t(i)]);
    EXPECT_NEAR(cloud.normal(i).norm(), 1.f, 1e-4f);
    if (std::abs(c) >= cos5) a.within_5_degrees += 1;
    if (c < -0.5f) ++a.inward;
  }
  a.within_5_degrees /= n;
  return a;
}

TEST(GeometryNormals, SampledShapesGetTheirTrueNormalsOrientedOutward) {
  struct Case {
    std::string name;
    Sampled cloud;
  };
  const Case cases[] = {
      {"sphere", sphere(20000, 2.f, Vec3(1, -3, 0.5f), 1)},
      {"cube", box(40000, Vec3(1, 1, 1), Vec3(0, 0, 0), 2)},
      {"flat box far from the origin", box(40000, Vec3(3, 1, 0.4f), Vec3(100, 50, -20), 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Agreement a = estimate_and_compare(c.cloud);
    EXPECT_GE(a.within_5_degrees, 0.99);
    // near creases a normal may take the other face's plane, but never points inside
    EXPECT_EQ(a.inward, 0);
  }
}

TEST(GeometryNormals, BothFacesOfAThinWedgePointOutward) {
  // The fit normals of the two long faces are almost antiparallel: orienting each from its
  // neighbour by the plain rule turns one face over at the tip (some 15 000 points). The share
  // allows for points near the tip, whose neighbourhoods hold both faces: the thinner the
  // wedge, the longer that stretch.
  struct Case {
    std::string name;
    float half_angle_degrees;
    double inward_share;
  };
  const Case cases[] = {{"wedge of 16 degrees", 8.f, 0.02}, {"wedge of 30 degrees", 15.f, 0.005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sampled s = wedge(40000, 4.f, c.half_angle_degrees * 3.14159265f / 180.f, 1.f, 7);
    const Agreement a = estimate_and_compare(s);
    EXPECT_LE(double(a.inward), c.inward_share * double(s.points.size()));
  }
}

TEST(GeometryNormals, CleanCloudsAreFittedWithFewerNeighbours) {
  // The residual of the fits against their radius tells clean samples from noisy ones: noise of
  // a fifth of the spacing along the normals already keeps the larger neighbourhood. A clean
  // plate 1.4 spacings thick is clean too, although the larger neighbourhoods of nearly all its
  // points reach its other face.
  const Sampled clean = box(40000, Vec3(1, 1, 1), Vec3(0, 0, 0), 8);
  const Sampled noisy = with_noise(clean, 0.2f, 9);
  const Sampled plate = box(40000, Vec3(1, 1, 0.01f), Vec3(0, 0, 0), 10);
  struct Case {
    std::string name;
    const Sampled* sampled;
    int neighbours;
  };
  for (const Case& c :
       {Case{"clean", &clean, 6}, Case{"noisy", &noisy, 16}, Case{"thin plate", &plate, 6}}) {
    SCOPED_TRACE(c.name);
    orla::Geometry cloud;
    cloud.set_points(c.sampled->points, VecArray());
    EXPECT_EQ(orla::geometry::estimate_normals(cloud).neighbours, c.neighbours);
    orla::Geometry fixed;
    fixed.set_points(c.sampled->points, VecArray());
    orla::geometry::NormalOptions options;
    options.clean_neighbours = 0;
    EXPECT_EQ(orla::geometry::estimate_normals(fixed, options).neighbours, 16);
  }
}

TEST(GeometryNormals, NoisyCloudsFollowTheFaceThatHoldsMostOfTheNeighbourhood) {
  // A cube scanned with noise of about the spacing along the normals, as a scan without
  // normals comes: the flattest, closest plane of the clean rule is a matter of the noise, so
  // near the edges many normals lean towards the other face; the plane with the most inliers,
  // refitted over them, keeps to a face. On a clean cloud both rules give the same normals.
  const Sampled clean = box(40000, Vec3(1, 1, 1), Vec3(0, 0, 0), 12);
  const Sampled noisy = with_noise(clean, 0.9f, 13);
  orla::geometry::NormalOptions clean_rule;
  clean_rule.noisy_inlier_band = 0.f;
  const auto estimated = [](const Sampled& s, const orla::geometry::NormalOptions& options) {
    orla::Geometry cloud;
    cloud.set_points(s.points, VecArray());
    orla::geometry::estimate_normals(cloud, options);
    return cloud;
  };
  // the share of points within 10 degrees of their face's normal (up to sign), near the edges
  // (within 0.1 of two faces of the cube) and elsewhere
  struct Shares {
    double near_edges = 0, elsewhere = 0;
  };
  const auto shares = [&](const orla::Geometry& cloud) {
    const float cos10 = std::cos(10.f * 3.14159265f / 180.f);
    double hits[2] = {0, 0}, counts[2] = {0, 0};
    for (int i = 0; i < cloud.size(); ++i) {
      const Vec3& p = noisy.points[std::size_t(i)];
      int close = 0;
      for (int a = 0; a < 3; ++a) close += 1.f - std::abs(p(a)) < 0.1f;
      const int at = close >= 2 ? 0 : 1;
      counts[at] += 1;
      hits[at] += std::abs(cloud.normal(i).dot(noisy.normals[std::size_t(i)])) >= cos10;
    }
    return Shares{hits[0] / counts[0], hits[1] / counts[1]};
  };
  const Shares by_inliers = shares(estimated(noisy, {}));
  const Shares by_clean_rule = shares(estimated(noisy, clean_rule));
  // measured: 0.26 against 0.15 near the edges, 0.65 against 0.27 elsewhere
  EXPECT_GE(by_inliers.near_edges, by_clean_rule.near_edges + 0.07);
  EXPECT_GE(by_inliers.elsewhere, by_clean_rule.elsewhere + 0.25);

  const orla::Geometry a = estimated(clean, {}), b = estimated(clean, clean_rule);
  for (int i = 0; i < a.size(); ++i) ASSERT_EQ(a.normal(i), b.normal(i)) << "point " << i;
}

TEST(GeometryNormals, EachPieceOfASplitCloudIsTurnedOutward) {
  Sampled a = sphere(5000, 1.f, Vec3(0, 0, 0), 4);
  const Sampled b = box(8000, Vec3(1, 1, 1), Vec3(10, 0, 0), 5);
  a.points.insert(a.points.end(), b.points.begin(), b.points.end());
  a.normals.insert(a.normals.end(), b.normals.begin(), b.normals.end());
  orla::Geometry cloud;
  cloud.set_points(a.points, VecArray());
  const auto report = orla::geometry::estimate_normals(cloud);
  EXPECT_GE(report.pieces, 2);
  int inward = 0;
  for (int i = 0; i < cloud.size(); ++i)
    if (cloud.normal(i).dot(a.normals[std::size_t(i)]) < -0.5f) ++inward;
  EXPECT_EQ(inward, 0);
}

TEST(GeometryNormals, StrayPointsDoNotTurnThePartInward) {
  // A few points far from the part (5 to 20 of its diagonals, as stray returns lie) are linked
  // to it through their nearest neighbours, so they join its piece, and they are its furthest
  // points in most of the 26 directions of the outward vote. Their normals are planes through
  // distant points of the part and say nothing of its outside; they must not vote.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Sampled s = box(20000, Vec3(1, 0.6f, 0.4f), Vec3(0, 0, 0), seed);
    const int first = int(s.points.size());
    std::mt19937 gen(seed);
    std::normal_distribution<float> g(0.f, 1.f);
    std::uniform_real_distribution<float> far(5.f, 20.f);
    const float diagonal = 2.f * Vec3(1, 0.6f, 0.4f).norm();
    for (int k = 0; k < 5; ++k) {
      const Vec3 d = Vec3(g(gen), g(gen), g(gen)).normalized();
      s.points.push_back(d * (far(gen) * diagonal));
    }
    orla::Geometry cloud;
    cloud.set_points(s.points, VecArray());
    orla::geometry::estimate_normals(cloud);
    int inward = 0;
    for (int i = 0; i < first; ++i)
      inward += cloud.normal(i).dot(s.normals[std::size_t(i)]) < -0.5f;
    EXPECT_EQ(inward, 0);
  }
}

TEST(GeometryNormals, ASmallDetachedClusterFollowsTheSurfaceAroundIt) {
  // a sphere and, just outside its top, a tight little bowl (open upward) whose nearest
  // neighbours are its own points: a piece of its own, whose own vote would turn it downward
  Sampled s = sphere(20000, 1.f, Vec3(0, 0, 0), 6);
  const int first = int(s.points.size());
  for (int a = -2; a <= 2; ++a)
    for (int b = -2; b <= 2; ++b) {
      const float x = 0.001f * float(a), y = 0.001f * float(b);
      s.points.push_back(Vec3(x, y, 1.12f + 50.f * (x * x + y * y)));
      s.normals.push_back(Vec3(0, 0, 1));
    }
  orla::Geometry cloud;
  cloud.set_points(s.points, VecArray());
  const auto report = orla::geometry::estimate_normals(cloud);
  EXPECT_GE(report.pieces, 2);
  for (int i = first; i < cloud.size(); ++i) EXPECT_GT(cloud.normal(i).z(), 0.9f) << i;
  int inward = 0;
  for (int i = 0; i < first; ++i) inward += cloud.normal(i).dot(s.normals[std::size_t(i)]) < 0.5f;
  EXPECT_LE(inward, first / 200);
}

TEST(GeometryNormals, TinyAndDegenerateCloudsGetUnitNormals) {
  const VecArray clouds[] = {
      {},
      {Vec3(0, 0, 0)},
      {Vec3(0, 0, 0), Vec3(1, 0, 0)},
      {Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1)},  // coincident
      {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)},  // on a line
  };
  for (const VecArray& points : clouds) {
    orla::Geometry cloud;
    cloud.set_points(points, VecArray());
    orla::geometry::estimate_normals(cloud);
    ASSERT_EQ(cloud.normals_data().size(), points.size());
    for (int i = 0; i < cloud.size(); ++i) {
      EXPECT_TRUE(cloud.normal(i).allFinite());
      EXPECT_NEAR(cloud.normal(i).norm(), 1.f, 1e-4f);
      EXPECT_EQ(cloud.point(i), points[std::size_t(i)]);  // insertion order kept
    }
  }
}

}  // namespace
