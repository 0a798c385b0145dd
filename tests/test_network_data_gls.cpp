// GLS descriptor computation: agreement with the reference matrices of an independent
// implementation, slices against the whole cloud, thread counts, the row layout, the projection
// step and the fit loop.
//
// tests/data/descriptors holds two clouds (a box with a capped cylinder on top, 4000 and 2000
// points) and the descriptor files the independent implementation computed for them: 16 scales
// of features 0 to 5, and 4 scales of all 28 features, largest scale 0.1 in both.
#include "Network/Data.h"
#include "Network/data_fitting.h"
#include "Network/descriptor_parameters.h"
#include "geometry/PLY.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <functional>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

using orla::Network::Data;

// Counts the allocations made while `counting` is on (this program only).
static std::atomic<bool> counting{false};
static std::atomic<long> allocations{0};

// Not inlined, so that the compiler does not pair malloc and free across the replacement.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (counting.load()) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const std::string kDir = std::string(ORLA_TEST_DATA_DIR) + "/descriptors";

orla::Geometry load_cloud(const std::string& leaf) {
  orla::Geometry cloud;
  EXPECT_TRUE(orla::geometry::PLY::load(kDir + "/" + leaf, cloud, false, false));
  return cloud;
}

// Share of entries that agree within 1e-4 (1 + |reference|).
double agreement(const Eigen::MatrixXf& m, const Eigen::MatrixXf& ref) {
  long good = 0;
  for (Eigen::Index i = 0; i < ref.size(); ++i) {
    const float a = m.data()[i];
    const float b = ref.data()[i];
    if (std::abs(a - b) <= 1e-4f * (1.f + std::abs(b))) ++good;
  }
  return static_cast<double>(good) / static_cast<double>(ref.size());
}

// A flat square patch of n x n points with normals +z, spacing h.
orla::Geometry grid(int n, float h) {
  orla::Geometry cloud;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      cloud.push_back(Eigen::Vector3f(h * i, h * j, 0.f), Eigen::Vector3f(0.f, 0.f, 1.f));
  return cloud;
}

}  // namespace

struct FixtureCase {
  const char* cloud;
  const char* reference;
  int scales;
  std::vector<int> features;
  float min_scale;
};

// Test listings show a case by its reference file.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.reference; }

class DataGlsFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DataGlsFixture, AgreesWithTheReferenceMatrix) {
  const FixtureCase& c = GetParam();
  orla::Geometry cloud = load_cloud(c.cloud);
  Data<float> d;
  const Eigen::MatrixXf m = d.compute_gls(cloud, c.features, c.scales, 0.1f);
  const Eigen::MatrixXf ref = d.read_gls(kDir + "/" + c.reference);
  ASSERT_EQ(ref.rows(), static_cast<Eigen::Index>(c.scales * c.features.size()));
  ASSERT_EQ(m.rows(), ref.rows());
  ASSERT_EQ(m.cols(), ref.cols());
  EXPECT_TRUE(m.allFinite());
  const double share = agreement(m, ref);
  std::cout << c.cloud << ": " << 100.0 * share << " % of the entries agree" << std::endl;
  EXPECT_GE(share, 0.999);

  EXPECT_EQ(d.nb_scales, c.scales);
  EXPECT_FLOAT_EQ(d.max_scale, 0.1f);
  EXPECT_EQ(d.features, c.features);
  EXPECT_NEAR(d.getminscale(&cloud), c.min_scale, 1e-6f);
  EXPECT_NEAR(cloud.aabb_diag(), 1.62480772f, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    References, DataGlsFixture,
    ::testing::Values(
        FixtureCase{"box4k.ply", "box4k_s16_f0to5.gls", 16, {0, 1, 2, 3, 4, 5}, 0.0573301576f},
        FixtureCase{"box2k.ply",
                    "box2k_s4_all.gls",
                    4,
                    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                     14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
                    0.0804572031f}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
      std::string name = info.param.reference;
      name = name.substr(0, name.rfind('.'));
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(DataGls, SlicesOfAPlyCloudEqualTheWholeCloud) {
  const std::vector<int> features = {0, 1, 2, 3, 4, 5, 7, 20};
  orla::Geometry cloud = load_cloud("box2k.ply");
  Data<float> whole;
  const Eigen::MatrixXf all = whole.compute_gls(cloud, features, 5, 0.1f);

  Data<float> sliced("plyfile", kDir + "/box2k.ply", 3, features, 5, 0.1f);
  EXPECT_FALSE(sliced.from_gls_file);
  ASSERT_EQ(sliced.slices.size(), 3u);
  for (int s = 0; s < 3; ++s) {
    sliced.set_slice(s);
    EXPECT_EQ(sliced.batch_data.cols(), sliced.slices[s].to - sliced.slices[s].from);
    EXPECT_TRUE(sliced.batch_data ==
                all.middleCols(sliced.slices[s].from, sliced.batch_data.cols()));
    sliced.concat();
  }
  EXPECT_TRUE(sliced.full_data == all);
  // computing slices records nothing
  EXPECT_EQ(sliced.nb_scales, 0);

  Data<float> d;
  EXPECT_TRUE(d.compute_gls_slice(cloud, features, 5, 0.1f, 10, 20) == all.middleCols(10, 10));

  // A copy of a sliced dataset has no kd-tree; its later slices still compute.
  Data<float> copy = sliced;
  copy.set_slice(2);
  EXPECT_TRUE(copy.batch_data == all.middleCols(sliced.slices[2].from, copy.batch_data.cols()));
}

// One prepared plan serves every range of points: the slices of a cloud share the schedule,
// the samplings and the sub-cloud trees, and their columns are those of the whole cloud. This is
// how a slice loop over a large cloud is meant to run: build the cloud's kd-tree, make one
// GlsPlan, then compute(features, from, to) slice after slice.
TEST(DataGls, OnePlanGivesTheColumnsOfEveryRange) {
  const std::vector<int> features = {0, 1, 2, 3, 4, 5, 6, 19, 27, 99};
  orla::Geometry cloud = load_cloud("box2k.ply");
  Data<float> d;
  const Eigen::MatrixXf all = d.compute_gls(cloud, features, 6, 0.1f);

  const orla::Network::GlsPlan plan(cloud, 6, 0.1f);
  ASSERT_TRUE(plan.usable());
  EXPECT_EQ(plan.nb_scales(), 6);
  EXPECT_EQ(plan.scales().size(), 6u);
  EXPECT_NEAR(plan.min_scale(), 0.0804572031f, 1e-6f);
  EXPECT_FLOAT_EQ(plan.scales().back(), plan.diagonal() * 0.1f);
  for (int s = 1; s < 6; ++s) EXPECT_LT(plan.sub_cloud(s).size(), plan.sub_cloud(s - 1).size());
  EXPECT_GT(plan.memory_bytes(), 0u);

  std::vector<long> fits;
  EXPECT_TRUE(plan.compute(features, 0, cloud.size(), nullptr, &fits) == all);
  ASSERT_EQ(fits.size(), 6u);
  for (long f : fits) {
    EXPECT_GE(f, cloud.size());
    EXPECT_LE(f, 3 * cloud.size());
  }
  const int cuts[] = {0, 1, 700, 1999, 2000};
  for (int k = 0; k + 1 < 5; ++k)
    EXPECT_TRUE(plan.compute(features, cuts[k], cuts[k + 1]) ==
                all.middleCols(cuts[k], cuts[k + 1] - cuts[k]));
  EXPECT_EQ(plan.compute(features, 1500, 1500).cols(), 0);
  EXPECT_TRUE(plan.compute(features, -5, 99999) == all);  // clamped to the cloud

  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const Eigen::MatrixXf one = plan.compute(features, 300, 900);
  omp_set_num_threads(threads);
  EXPECT_TRUE(one == all.middleCols(300, 600));

  // No normals, or nothing to space the scales by: not usable, zero columns of the right shape.
  orla::Geometry bare = grid(6, 0.1f);
  bare.normals_data().clear();
  bare.build_kdtree();
  const orla::Network::GlsPlan none(bare, 3, 0.1f);
  EXPECT_FALSE(none.usable());
  const Eigen::MatrixXf zeros = none.compute({0, 1}, 0, 36);
  EXPECT_EQ(zeros.rows(), 6);
  EXPECT_EQ(zeros.cols(), 36);
  EXPECT_EQ(zeros.cwiseAbs().maxCoeff(), 0.f);
}

// With the relative plane test, a cloud scaled by a power of two (every coordinate exact) has
// the descriptors of the cloud, bit for bit, from 2^-10 to 2^20; with the absolute test the
// fits of the scaled clouds take other branches (planes for spheres or the other way round) and
// their descriptors move.
TEST(DataGls, RelativePlaneTestGivesScaledCloudsTheSameDescriptors) {
  using orla::spherefit::PlaneTest;
  orla::Geometry cloud = load_cloud("box2k.ply");
  for (std::size_t i = 0; i < cloud.points_data().size(); ++i)  // off the surface
    cloud.points_data()[i] += 0.004f * float(int(i % 5) - 2) * cloud.normals_data()[i];
  for (const PlaneTest test : {PlaneTest::relative, PlaneTest::absolute}) {
    Data<float> data;
    data.plane_test = test;
    orla::Geometry plain = cloud;
    const Eigen::MatrixXf reference = data.compute_gls(plain, {0, 1, 2, 3, 4, 5}, 4, 0.1f);
    bool all_equal = true;
    for (const float scale : {0x1p-10f, 0x1p10f, 0x1p20f}) {
      SCOPED_TRACE(scale);
      orla::Geometry scaled = cloud;
      for (auto& p : scaled.points_data()) p *= scale;
      const Eigen::MatrixXf m = data.compute_gls(scaled, {0, 1, 2, 3, 4, 5}, 4, 0.1f);
      ASSERT_EQ(m.rows(), reference.rows());
      ASSERT_EQ(m.cols(), reference.cols());
      const bool equal = m == reference;
      if (test == PlaneTest::relative) {
        EXPECT_TRUE(equal);
      }
      all_equal = all_equal && equal;
    }
    if (test == PlaneTest::absolute) {
      EXPECT_FALSE(all_equal);
    }
  }
}

TEST(DataGls, OneThreadAndManyThreadsGiveTheSameMatrix) {
  orla::Geometry cloud = load_cloud("box2k.ply");
  const std::vector<int> features = {0, 1, 2, 5, 6, 16, 27};
  const int threads = omp_get_max_threads();
  Data<float> d;
  omp_set_num_threads(1);
  const Eigen::MatrixXf one = d.compute_gls(cloud, features, 4, 0.1f);
  omp_set_num_threads(std::max(3, threads));
  const Eigen::MatrixXf many = d.compute_gls(cloud, features, 4, 0.1f);
  omp_set_num_threads(threads);
  EXPECT_TRUE(one == many);
}

TEST(DataGls, RowLayoutUnknownIdsAndUnstableFits) {
  orla::Geometry cloud = grid(20, 0.01f);
  // a lonely point far from the patch: no neighbour at any scale, its blocks stay 0
  cloud.push_back(Eigen::Vector3f(0.1f, 0.1f, 5.f), Eigen::Vector3f(0.f, 0.f, 1.f));
  Data<float> d;
  const Eigen::MatrixXf m = d.compute_gls(cloud, {5, 99, 6, 9}, 3, 0.02f);
  ASSERT_EQ(m.rows(), 12);
  ASSERT_EQ(m.cols(), 401);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(m.row(4 * s + 1).cwiseAbs().maxCoeff(), 0.f);  // id 99
    EXPECT_FLOAT_EQ(m(4 * s + 3, 210), 1.f);                 // eta z on the plane
  }
  EXPECT_EQ(m.col(400).cwiseAbs().maxCoeff(), 0.f);
}

TEST(DataGls, DegenerateClouds) {
  Data<float> d;
  orla::Geometry empty;
  EXPECT_EQ(d.getminscale(&empty), 0.f);
  const Eigen::MatrixXf none = d.compute_gls(empty, {0, 1}, 3, 0.1f);
  EXPECT_EQ(none.rows(), 6);
  EXPECT_EQ(none.cols(), 0);

  orla::Geometry same;  // coincident points: minimum scale 0, nothing to fit
  for (int i = 0; i < 20; ++i) same.push_back(Eigen::Vector3f(1, 2, 3), Eigen::Vector3f(0, 0, 1));
  const Eigen::MatrixXf zeros = d.compute_gls(same, {0, 1}, 3, 0.1f);
  EXPECT_EQ(zeros.cols(), 20);
  EXPECT_EQ(zeros.cwiseAbs().maxCoeff(), 0.f);
}

TEST(DataGls, CloudWithoutNormalsGetsZeroDescriptors) {
  orla::Geometry cloud = grid(6, 0.1f);
  cloud.normals_data().clear();
  Data<float> d;
  const Eigen::MatrixXf m = d.compute_gls(cloud, {0, 1}, 2, 0.1f);
  EXPECT_EQ(m.cols(), 36);
  EXPECT_EQ(m.cwiseAbs().maxCoeff(), 0.f);
}

TEST(DataGls, MinimumScaleIsTheMeanDistanceToTheTenthNeighbour) {
  orla::Geometry line;
  for (int i = 0; i < 5; ++i)
    line.push_back(Eigen::Vector3f(float(i), 0, 0), Eigen::Vector3f(0, 0, 1));
  line.build_kdtree();
  Data<float> d;
  // fewer than 10 neighbours: the farthest one strictly closer than the diagonal (4) counts,
  // so the ends take 3: (3, 3, 2, 3, 3)
  EXPECT_FLOAT_EQ(d.getminscale(&line), 14.f / 5.f);
}

namespace {

using orla::Network::GlsDescriptorFit;
using orla::Network::GlsPointQuery;

// Points of the sphere of radius R around the origin, normals outwards, near the north pole.
orla::Geometry cap(float R, int n) {
  orla::Geometry cloud;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float theta = 0.4f * i / n;
      const float phi = 6.2831853f * j / n;
      const Eigen::Vector3f u(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                              std::cos(theta));
      cloud.push_back(R * u, u);
    }
  cloud.build_kdtree();
  return cloud;
}

}  // namespace

TEST(DataGls, ProjectionMovesPointsOntoTheFittedSphere) {
  orla::Geometry sphere = cap(1.f, 30);
  GlsDescriptorFit fit;
  const Eigen::Vector3f x(0.f, 0.f, 1.f);
  GlsPointQuery query = sphere.range_neighbors(x, 0.5f);
  orla::Network::fitting(fit, query, x, 0.5f);
  ASSERT_TRUE(fit.isStable());
  ASSERT_FALSE(fit.isPlane());
  const Eigen::Vector3f p = fit.project(Eigen::Vector3f(0.f, 0.f, 1.3f));
  EXPECT_NEAR(p.z(), 1.f, 1e-4f);
  const Eigen::Vector3f q = fit.project(Eigen::Vector3f(0.2f, 0.f, 0.9f));
  EXPECT_NEAR(q.norm(), 1.f, 1e-4f);

  orla::Geometry plane = grid(21, 0.05f);
  plane.build_kdtree();
  const Eigen::Vector3f c(0.5f, 0.5f, 0.f);
  GlsPointQuery flat = plane.range_neighbors(c, 0.3f);
  orla::Network::fitting(fit, flat, c, 0.3f);
  ASSERT_TRUE(fit.isPlane());
  EXPECT_TRUE(fit.project(Eigen::Vector3f(0.4f, 0.6f, 0.25f))
                  .isApprox(Eigen::Vector3f(0.4f, 0.6f, 0.f), 1e-5f));
}

TEST(DataGls, FitLoopCountsItsFits) {
  orla::Geometry sphere = cap(1.f, 30);
  GlsDescriptorFit fit;
  Eigen::Vector3f result;
  const Eigen::Vector3f on(0.f, 0.f, 1.f);
  GlsPointQuery query = sphere.range_neighbors(on, 0.5f);
  // on the surface the first projection hardly moves: one fit
  EXPECT_EQ(orla::Network::fittingloop(fit, query, on, 0.5f, 3, result), 1);
  EXPECT_NEAR(result.norm(), 1.f, 1e-4f);
  // 0.3 off the surface with t = 0.5: the first move is larger than 0.05
  const Eigen::Vector3f off(0.f, 0.f, 1.3f);
  GlsPointQuery far = sphere.range_neighbors(off, 0.5f);
  const int k = orla::Network::fittingloop(fit, far, off, 0.5f, 3, result);
  EXPECT_GE(k, 2);
  EXPECT_LE(k, 3);
  EXPECT_EQ(orla::Network::fittingloop(fit, far, off, 0.5f, 0, result), 0);
  EXPECT_EQ(result, off);
  // no neighbour at all: one fit, the point stays where it was
  GlsPointQuery nothing = sphere.range_neighbors(Eigen::Vector3f(9.f, 9.f, 9.f), 0.5f);
  EXPECT_EQ(
      orla::Network::fittingloop(fit, nothing, Eigen::Vector3f(9.f, 9.f, 9.f), 0.5f, 3, result), 1);
  EXPECT_EQ(result, Eigen::Vector3f(9.f, 9.f, 9.f));
}

TEST(DataGls, FitLoopAllocatesNothingPerPoint) {
  orla::Geometry cloud = load_cloud("box2k.ply");
  cloud.build_kdtree();
  GlsDescriptorFit fit;
  Eigen::Vector3f result;
  int stable = 0;
  counting = true;
  for (int i = 0; i < cloud.size(); ++i) {
    const Eigen::Vector3f x = cloud.at(i).pos();
    GlsPointQuery query = cloud.range_neighbors(x, 0.1f);
    orla::Network::fittingloop(fit, query, x, 0.1f, 3, result);
    if (fit.isStable()) stable += fit.deta_normalized()(0, 0) == fit.deta_normalized()(0, 0);
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_GT(stable, 1000);

  // The minimum scale allocates per thread, not per point.
  omp_set_num_threads(2);
  Data<float> d;
  allocations = 0;
  counting = true;
  d.getminscale(&cloud);
  counting = false;
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_LE(allocations.load(), 8);
}

namespace {

// The surface of an axis-aligned box of nx x ny x nz cells of side p (points at the cell centres
// of each face, normals outwards), its lowest corner at the origin.
orla::Geometry box_surface(int nx, int ny, int nz, float p) {
  orla::Geometry cloud;
  const float X = p * float(nx), Y = p * float(ny), Z = p * float(nz);
  auto centre = [p](int i) { return p * (float(i) + 0.5f); };
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      cloud.push_back(Eigen::Vector3f(centre(i), centre(j), 0.f), Eigen::Vector3f(0, 0, -1));
      cloud.push_back(Eigen::Vector3f(centre(i), centre(j), Z), Eigen::Vector3f(0, 0, 1));
    }
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < nz; ++k) {
      cloud.push_back(Eigen::Vector3f(centre(i), 0.f, centre(k)), Eigen::Vector3f(0, -1, 0));
      cloud.push_back(Eigen::Vector3f(centre(i), Y, centre(k)), Eigen::Vector3f(0, 1, 0));
    }
  for (int j = 0; j < ny; ++j)
    for (int k = 0; k < nz; ++k) {
      cloud.push_back(Eigen::Vector3f(0.f, centre(j), centre(k)), Eigen::Vector3f(-1, 0, 0));
      cloud.push_back(Eigen::Vector3f(X, centre(j), centre(k)), Eigen::Vector3f(1, 0, 0));
    }
  return cloud;
}

struct ReferenceCase {
  const char* what;
  std::function<orla::Geometry(const orla::Geometry&)> make;
};

}  // namespace

// The spacing reference measures the scales against the object's sampling: turning the cloud,
// adding two far points or standing it on a floor sampled like it leaves every scale (to float
// rounding), where the box diagonal moves them all.
TEST(DataGls, SpacingReferenceScalesIgnoreRotationStrayPointsAndAFloor) {
  using orla::Network::GlsPlan;
  using orla::Network::ScaleReference;
  const auto kAbsolute = orla::spherefit::PlaneTest::absolute;
  const float p = 0.02f;
  // 0.6 x 0.4 x 0.32; two thirds of the points are two cells or more from the face's border
  const orla::Geometry base = box_surface(30, 20, 16, p);
  const Eigen::Vector3f middle(0.3f, 0.2f, 0.16f);
  const ReferenceCase cases[] = {
      {"rotated",
       [&](const orla::Geometry& c) {
         const Eigen::Matrix3f r =
             Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()).toRotationMatrix();
         orla::Geometry out;
         for (int i = 0; i < c.size(); ++i)
           out.push_back(middle + r * (c.points_data()[std::size_t(i)] - middle),
                         r * c.normals_data()[std::size_t(i)]);
         return out;
       }},
      {"two stray points 20 diagonals away",
       [&](const orla::Geometry& c) {
         orla::Geometry out = c;
         out.push_back(middle + Eigen::Vector3f(16.f, 0.f, 0.f), Eigen::Vector3f(0, 0, 1));
         out.push_back(middle + Eigen::Vector3f(0.f, -9.6f, 12.8f), Eigen::Vector3f(1, 0, 0));
         return out;
       }},
      {"on a floor 3 times its width",
       [&](const orla::Geometry& c) {
         orla::Geometry out = c;
         // the floor continues the grid of the bottom face, outside it
         for (int i = -30; i < 60; ++i)
           for (int j = -35; j < 55; ++j)
             if (i < 0 || i >= 30 || j < 0 || j >= 20)
               out.push_back(Eigen::Vector3f(p * (float(i) + 0.5f), p * (float(j) + 0.5f), 0.f),
                             Eigen::Vector3f(0, 0, 1));
         return out;
       }},
  };
  orla::Geometry reference = base;
  reference.build_kdtree();
  const GlsPlan own(reference, 8, 8.f, kAbsolute, ScaleReference::spacing);
  const GlsPlan own_box(reference, 8, 0.1f);
  ASSERT_TRUE(own.usable());
  EXPECT_EQ(own.reference(), ScaleReference::spacing);
  EXPECT_FLOAT_EQ(own.min_scale(), GlsPlan::median_spacing(reference));
  EXPECT_FLOAT_EQ(own.scales().back(), 8.f * own.min_scale());
  // on the grid the tenth neighbour is two cells away for most points (the median)
  EXPECT_NEAR(own.min_scale(), 2 * p, 1e-5f);
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    orla::Geometry changed = c.make(base);
    changed.build_kdtree();
    const GlsPlan plan(changed, 8, 8.f, kAbsolute, ScaleReference::spacing);
    ASSERT_TRUE(plan.usable());
    ASSERT_EQ(plan.scales().size(), own.scales().size());
    for (std::size_t s = 0; s < own.scales().size(); ++s)
      EXPECT_NEAR(plan.scales()[s], own.scales()[s], 4e-6f * own.scales()[s]) << "scale " << s;
    // the box diagonal's largest scale moves by far more than rounding
    const GlsPlan box(changed, 8, 0.1f);
    EXPECT_GT(std::abs(box.scales().back() - own_box.scales().back()),
              0.02f * own_box.scales().back());
  }
}

// The default reference is the box diagonal, and naming it explicitly computes the same bits.
TEST(DataGls, BoxDiagonalReferenceIsTheDefault) {
  using orla::Network::ScaleReference;
  orla::Geometry cloud = load_cloud("box2k.ply");
  Data<float> d;
  const Eigen::MatrixXf plain = d.compute_gls(cloud, {0, 1, 2, 3, 4, 5}, 4, 0.1f);
  EXPECT_EQ(d.scale_reference, ScaleReference::box_diagonal);
  const orla::Network::GlsPlan box(cloud, 4, 0.1f, orla::spherefit::PlaneTest::absolute,
                                   ScaleReference::box_diagonal);
  EXPECT_TRUE(box.compute({0, 1, 2, 3, 4, 5}, 0, cloud.size()) == plain);
  d.scale_reference = ScaleReference::spacing;
  const Eigen::MatrixXf spacing = d.compute_gls(cloud, {0, 1, 2, 3, 4, 5}, 4, 8.f);
  EXPECT_EQ(spacing.rows(), plain.rows());
  EXPECT_FALSE(spacing == plain);
  // the slices of a spacing dataset give the columns of the whole cloud
  Data<float> sliced;
  sliced.geometry = cloud;
  sliced.scale_reference = ScaleReference::spacing;
  sliced.slices = orla::Network::even_slices(
      cloud.size(), 3,
      orla::Network::DescriptorParameters(4, 8.f, {0, 1, 2, 3, 4, 5}, ScaleReference::spacing));
  Eigen::MatrixXf joined(spacing.rows(), 0);
  for (int s = 0; s < 3; ++s) {
    sliced.set_slice(s);
    joined.conservativeResize(Eigen::NoChange, joined.cols() + sliced.batch_data.cols());
    joined.rightCols(sliced.batch_data.cols()) = sliced.batch_data;
  }
  EXPECT_TRUE(joined == spacing);
}
