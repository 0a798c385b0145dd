// Input preparation of a user's cloud: normals made of unit length, the orientation check
// (consistent clouds pass, half flipped fails, a thin plate passes, a large cloud is sampled over
// all its points), walls thinner than the neighbourhoods found, the repair of a half-flipped box
// and of a real CAD model, non-finite points found and dropped in order and put back in their
// places, repeated positions found, and the power of two a cloud is worked at: robust to far
// points, never overflowing or losing a bit, undone exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "geometry/PLY.h"
#include "geometry/normals.h"
#include "geometry/prepare.h"
#include "sampled_shapes.h"

namespace {

using Vec3 = Eigen::Vector3f;

// Uniform samples on the faces of an axis-aligned box with the given half sizes, outward
// normals.
orla::Geometry box(int n, const Vec3& half, unsigned seed) {
  const sampled_shapes::Sampled s = sampled_shapes::box(n, half, Vec3::Zero(), seed);
  orla::Geometry g;
  g.set_points(s.points, s.normals);
  return g;
}

void flip_half(orla::Geometry& g, unsigned seed) {
  std::mt19937 gen(seed);
  for (auto& n : g.normals_data())
    if (gen() & 1) n = -n;
}

TEST(PrepareNormals, LengthsBecomeOne) {
  orla::Geometry g = box(2000, Vec3(1, 1, 1), 1);
  for (int i = 0; i < g.size(); ++i) g.normal(i) *= (i % 2 ? 5.f : 0.5f);
  g.normal(7) = Vec3::Zero();
  const orla::geometry::NormalLengths r = orla::geometry::normalise_normals(g);
  EXPECT_EQ(r.rescaled, 1999);
  EXPECT_EQ(r.no_direction, 1);
  EXPECT_FLOAT_EQ(r.min_length, 0.5f);
  EXPECT_FLOAT_EQ(r.max_length, 5.f);
  for (int i = 0; i < g.size(); ++i)
    if (i != 7) {
      EXPECT_NEAR(g.normal(i).norm(), 1.f, 1e-6f);
    }
}

TEST(PrepareOrientation, ConsistentBoxPasses) {
  orla::Geometry g = box(20000, Vec3(1, 0.7f, 0.5f), 2);
  const auto c = orla::geometry::check_orientation(g);
  EXPECT_TRUE(c.consistent) << c.opposed_fraction;
  EXPECT_LT(c.opposed_fraction, 0.01);
}

// A large cloud is checked on a sample of its points that spans the whole file: normals flipped
// at random in its last quarter only are found, and in proportion.
TEST(PrepareOrientation, LargeCloudIsCheckedOverAllItsPoints) {
  orla::Geometry g = box(200000, Vec3(1, 0.7f, 0.5f), 4);
  const auto clean = orla::geometry::check_orientation(g);
  EXPECT_TRUE(clean.consistent) << clean.opposed_fraction;
  EXPECT_LE(clean.pairs, 65536L * 8);
  std::mt19937 gen(5);
  for (int i = 3 * g.size() / 4; i < g.size(); ++i)
    if (gen() & 1) g.normal(i) = -g.normal(i);
  const auto c = orla::geometry::check_orientation(g);
  EXPECT_FALSE(c.consistent);
  // an eighth of the points flipped, anywhere on the box: a pair is opposed when one of its two
  // points is flipped and the other not, 2 x 1/8 x 7/8 of the pairs
  EXPECT_NEAR(c.opposed_fraction, 0.219, 0.02);
}

TEST(PrepareOrientation, ThinPlatePasses) {
  // points about 0.02 apart: with the faces 0.04 apart some nearest neighbours lie across the
  // wall, with 0.01 most; their normals point apart, as they should, and are not counted
  for (const float half : {0.02f, 0.005f}) {
    orla::Geometry g = box(20000, Vec3(1, 1, half), 3);
    const auto c = orla::geometry::check_orientation(g);
    EXPECT_TRUE(c.consistent) << half << ": " << c.opposed_fraction;
    EXPECT_LT(c.opposed_fraction, 0.01) << half;
    flip_half(g, 6);
    EXPECT_FALSE(orla::geometry::check_orientation(g).consistent) << half << ", half flipped";
  }
}

// A sheet thinner than the neighbourhoods has the other face among most points' neighbours; a
// slab of the same sampling but ten times as thick, a box and a real CAD model do not.
TEST(PrepareThinWalls, SheetsThinnerThanTheNeighbourhoodsAreFound) {
  orla::Geometry real;
  ASSERT_TRUE(orla::geometry::PLY::load(ORLA_TEST_DATA_DIR "/real/openscad_example002.ply", real,
                                        false, false));
  struct Case {
    const char* name;
    orla::Geometry cloud;
    bool thin;
  };
  Case cases[] = {{"sheet 0.04 thick, spacing 0.02", box(20000, Vec3(1, 1, 0.02f), 12), true},
                  {"slab 0.4 thick", box(20000, Vec3(1, 1, 0.2f), 13), false},
                  {"box", box(20000, Vec3(1, 0.7f, 0.5f), 14), false},
                  {"real model", real, false}};
  for (Case& c : cases) {
    const orla::geometry::ThinWalls walls = orla::geometry::check_thin_walls(c.cloud);
    EXPECT_EQ(walls.thin, c.thin) << c.name << ": " << walls.across_fraction;
    EXPECT_EQ(walls.sampled, std::min(c.cloud.size(), 65536)) << c.name;
    if (c.thin) {
      EXPECT_GT(walls.across_fraction, 0.5) << c.name;
    } else {
      EXPECT_LT(walls.across_fraction, 0.1) << c.name;
    }
  }
}

TEST(PrepareOrientation, HalfFlippedFailsAndIsRepaired) {
  const orla::Geometry original = box(20000, Vec3(1, 0.7f, 0.5f), 4);
  orla::Geometry g = original;
  flip_half(g, 5);
  const auto before = orla::geometry::check_orientation(g);
  EXPECT_FALSE(before.consistent);
  EXPECT_GT(before.opposed_fraction, 0.3);
  orla::geometry::orient_normals(g);
  long agree = 0;
  for (int i = 0; i < g.size(); ++i) agree += g.normal(i).dot(original.normal(i)) > 0;
  EXPECT_GE(double(agree) / g.size(), 0.999) << agree;
  EXPECT_TRUE(orla::geometry::check_orientation(g).consistent);
}

// A CAD model sampled by another program (creases, holes, a thin-walled part): half of its
// normals flipped at random are found and repaired.
TEST(PrepareOrientation, HalfFlippedRealModelIsRepaired) {
  orla::Geometry original;
  ASSERT_TRUE(orla::geometry::PLY::load(ORLA_TEST_DATA_DIR "/real/openscad_example002.ply",
                                        original, false, false));
  ASSERT_EQ(original.size(), 50000);
  ASSERT_TRUE(orla::geometry::check_orientation(original).consistent);
  orla::Geometry g = original;
  flip_half(g, 5);
  EXPECT_FALSE(orla::geometry::check_orientation(g).consistent);
  orla::geometry::orient_normals(g);
  long agree = 0;
  for (int i = 0; i < g.size(); ++i) agree += g.normal(i).dot(original.normal(i)) > 0;
  EXPECT_GE(double(agree) / g.size(), 0.99) << agree;
}

TEST(PrepareOrientation, AllFlippedIsTurnedOutward) {
  const orla::Geometry original = box(10000, Vec3(1, 1, 1), 6);
  orla::Geometry g = original;
  for (auto& n : g.normals_data()) n = -n;
  EXPECT_TRUE(orla::geometry::check_orientation(g).consistent);  // consistent, only inward
  orla::geometry::orient_normals(g);
  long agree = 0;
  for (int i = 0; i < g.size(); ++i) agree += g.normal(i).dot(original.normal(i)) > 0;
  EXPECT_GE(double(agree) / g.size(), 0.995) << agree;  // a cube's corners may go either way
}

// Normals of the surface fit it, whatever their signs; a placeholder normal for every point, or
// the normals of other points, do not; on a cloud too noisy to have flat neighbourhoods the
// check cannot tell and lets the normals be.
TEST(PrepareNormalFit, SurfaceNormalsFitAndOthersDoNot) {
  orla::Geometry real;
  ASSERT_TRUE(orla::geometry::PLY::load(ORLA_TEST_DATA_DIR "/real/openscad_example002.ply", real,
                                        false, false));
  const orla::Geometry solid = box(20000, Vec3(1, 0.7f, 0.5f), 7);
  orla::Geometry flipped = solid, constant = solid, others = solid, noisy = solid;
  flip_half(flipped, 8);
  for (auto& n : constant.normals_data()) n = Vec3(0, 0, 1);
  std::mt19937 gen(9);
  std::shuffle(others.normals_data().begin(), others.normals_data().end(), gen);
  std::normal_distribution<float> g(0.f, 0.05f);  // twice the spacing
  for (int i = 0; i < noisy.size(); ++i) {
    noisy.point(i) += Vec3(g(gen), g(gen), g(gen));
    noisy.normal(i) = Vec3(0, 0, 1);
  }
  struct Case {
    const char* name;
    orla::Geometry cloud;
    bool fits;
  };
  Case cases[] = {{"box", solid, true},
                  {"half flipped", flipped, true},
                  {"real model", real, true},
                  {"one normal for all", constant, false},
                  {"other points'", others, false},
                  {"too noisy to tell", noisy, true}};
  for (Case& c : cases) {
    const orla::geometry::NormalFit fit = orla::geometry::check_normal_fit(c.cloud);
    EXPECT_EQ(fit.fits, c.fits) << c.name << ": " << fit.misfit << " of " << fit.flat;
    if (c.fits && std::string(c.name) != "too noisy to tell") {
      EXPECT_GT(fit.flat, fit.sampled / 2) << c.name;
      EXPECT_LT(fit.misfit_fraction, 0.01) << c.name;
    }
  }
}

// A closed surface's normals face out along every hull direction, and in when turned over; an
// open view of it, either way, and a part on a floor are mixed. Stray points far away, whatever
// their normals, do not vote.
TEST(PrepareOrientation, HullFacingTellsInvertedSurfacesFromOpenOnes) {
  orla::Geometry solid = box(20000, Vec3(1, 0.7f, 0.5f), 10);
  orla::Geometry inverted = solid, view, inverted_view, on_floor = solid;
  for (auto& n : inverted.normals_data()) n = -n;
  for (int i = 0; i < solid.size(); ++i)
    if (solid.normal(i).z() > 0.2f || solid.normal(i).x() > 0.2f) {
      view.push_back(solid.point(i), solid.normal(i));
      inverted_view.push_back(solid.point(i), -solid.normal(i));
    }
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(-4.f, 4.f);
  for (int k = 0; k < 40000; ++k) on_floor.push_back(Vec3(u(gen), u(gen), -0.5f), Vec3(0, 0, 1));
  using orla::geometry::hull_facing;
  EXPECT_EQ(hull_facing(solid).outward, 26);
  EXPECT_EQ(hull_facing(inverted).inward, 26);
  // two points some 20 diagonals away, each the furthest point in 9 or more directions, with
  // normals that point out along those directions
  orla::Geometry solid_strays = solid, inverted_strays = inverted;
  for (orla::Geometry* g : {&solid_strays, &inverted_strays}) {
    g->push_back(Vec3(50, 3, 2), Vec3(1, 0, 0));
    g->push_back(Vec3(-2, -40, -30), Vec3(0, -0.8f, -0.6f));
  }
  EXPECT_EQ(hull_facing(solid_strays).outward, 26);
  EXPECT_EQ(hull_facing(inverted_strays).inward, 26);
  for (orla::Geometry* mixed : {&view, &inverted_view, &on_floor}) {
    const orla::geometry::HullFacing f = hull_facing(*mixed);
    EXPECT_GE(f.outward, 3) << f.inward;
    EXPECT_LE(f.inward, 16) << f.outward;
  }
}

TEST(PreparePoints, NonFiniteFoundAndDroppedInOrder) {
  orla::Geometry g = box(100, Vec3(1, 1, 1), 7);
  const Vec3 p5 = g.point(5), p6 = g.point(6);
  g.point(3).x() = std::nanf("");
  g.point(4).z() = INFINITY;
  g.point(99).y() = -INFINITY;
  g.build_kdtree();  // stored order differs from insertion order
  const std::vector<int> bad = orla::geometry::non_finite_points(g);
  ASSERT_EQ(bad, (std::vector<int>{3, 4, 99}));
  const std::vector<int> kept = orla::geometry::drop_points(g, bad);
  ASSERT_EQ(g.size(), 97);
  ASSERT_EQ(kept.size(), 97u);
  EXPECT_EQ(kept[3], 5);
  EXPECT_EQ(kept[96], 98);
  EXPECT_EQ(g.point(3), p5);
  EXPECT_EQ(g.point(4), p6);
  EXPECT_EQ(int(g.normals_data().size()), 97);
  EXPECT_TRUE(orla::geometry::non_finite_points(g).empty());
}

// Points taken out and put back: the cloud is the one it was, whether it has normals and
// colours or not, with the dropped points at the ends or in the middle; a cloud that got
// normals meanwhile (estimated ones) gives the points put back zero normals.
TEST(PreparePoints, DroppedPointsArePutBackInTheirPlaces) {
  struct Case {
    std::vector<int> drop;
    bool normals, colors;
  };
  const Case cases[] = {
      {{3, 4, 99}, true, true},
      {{0, 50}, false, false},
      {{0, 1, 2, 98, 99}, true, false},
      {{42}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.drop));
    orla::Geometry g = box(100, Vec3(1, 2, 3), 9);
    if (!c.normals) g.normals_data().clear();
    if (c.colors)
      for (int i = 0; i < g.size(); ++i)
        g.colors().push_back(orla::Geometry::ColorType(float(i), 0.5f, 0.f, 1.f));
    const orla::Geometry original = g;
    const orla::geometry::RemovedPoints removed = orla::geometry::removed_points(g, c.drop);
    orla::geometry::drop_points(g, c.drop);
    ASSERT_EQ(g.size(), 100 - int(c.drop.size()));
    EXPECT_EQ(g.has_normals(), c.normals);  // dropping gives a cloud without normals none
    g.build_kdtree();
    orla::geometry::restore_points(g, removed);
    ASSERT_EQ(g.size(), 100);
    EXPECT_EQ(g.points_data(), original.points_data());
    EXPECT_EQ(g.normals_data(), original.normals_data());
    EXPECT_EQ(g.colors_data(), original.colors_data());

    if (c.normals) continue;
    orla::geometry::drop_points(g, c.drop);
    g.normals_data().assign(std::size_t(g.size()), Vec3(0, 0, 1));
    orla::geometry::restore_points(g, removed);
    ASSERT_EQ(g.normals_data().size(), 100u);
    for (int i = 0, d = 0; i < 100; ++i) {
      const bool was_dropped = d < int(c.drop.size()) && c.drop[std::size_t(d)] == i;
      d += was_dropped;
      EXPECT_EQ(g.normal(i), was_dropped ? Vec3::Zero() : Vec3(0, 0, 1)) << i;
    }
  }
}

// Repeats are the points whose position an earlier point has, each with the first such point;
// -0 and 0 are one position, the order of the cloud does not matter.
TEST(PrepareRepeats, EveryRepeatWithTheFirstOfItsPosition) {
  EXPECT_TRUE(orla::geometry::repeated_points(orla::Geometry()).indices.empty());
  EXPECT_TRUE(orla::geometry::repeated_points(box(500, Vec3(1, 2, 3), 2)).indices.empty());
  const Vec3 a(1, 2, 3), b(-0.f, 0, 5), b0(0, 0, 5), c(1, 2, 3.5f);
  orla::Geometry g;
  g.set_points({c, a, b, a, c, b0, a, Vec3(7, 7, 7)}, {});
  const orla::geometry::RepeatedPoints r = orla::geometry::repeated_points(g);
  EXPECT_EQ(r.indices, (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(r.first, (std::vector<int>{1, 0, 2, 1}));
}

// The working scale brings a cloud of any unit to about unit extent; far points and a huge or a
// subnormal coordinate do not spoil it, and scaling back gives the very bits of the cloud.
TEST(PrepareScale, PowerOfTwoOfAboutUnitExtentUndoneExactly) {
  EXPECT_EQ(orla::geometry::working_scale_exponent(orla::Geometry()), 0);
  const orla::Geometry unit = box(2000, Vec3(0.6f, 0.4f, 0.3f), 4);
  const int e = orla::geometry::working_scale_exponent(unit);
  EXPECT_EQ(e, 0);  // extent about 1.1 (the 5th to 95th percentile of x)
  struct Case {
    const char* what;
    int scale;                // the box at 2^scale
    std::vector<Vec3> extra;  // points added
    bool same_exponent;       // the exponent is that of the box alone
  };
  const float huge = 3e38f, tiny = 1e-40f;  // tiny is subnormal
  const Case cases[] = {
      {"micrometres", -20, {}, true},
      {"light years", 60, {}, true},
      {"two far points", -20, {Vec3(1e3f, 0, 0), Vec3(0, -2e3f, 5e2f)}, true},
      {"a huge coordinate", -20, {Vec3(huge, 0, 0)}, false},
      {"a subnormal coordinate", 30, {Vec3(tiny, 0, 0)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orla::Geometry::VectorArray points, normals;
    for (int i = 0; i < unit.size(); ++i) {
      const Vec3& p = unit.point(i);
      points.emplace_back(std::ldexp(p.x(), c.scale), std::ldexp(p.y(), c.scale),
                          std::ldexp(p.z(), c.scale));
    }
    points.insert(points.end(), c.extra.begin(), c.extra.end());
    normals.assign(points.size(), Vec3(0, 0, 1));
    orla::Geometry g;
    g.set_points(points, normals);
    const int k = orla::geometry::working_scale_exponent(g);
    if (c.same_exponent) {
      EXPECT_EQ(k, -c.scale);
    }
    orla::geometry::scale_points(g, k);
    for (int i = 0; i < g.size(); ++i) ASSERT_TRUE(g.point(i).allFinite()) << i;
    if (c.same_exponent) {
      EXPECT_EQ(g.point(0), unit.point(0));
    }
    orla::geometry::scale_points(g, -k);
    for (int i = 0; i < g.size(); ++i) ASSERT_EQ(g.point(i), points[std::size_t(i)]) << i;
    EXPECT_EQ(g.normals_data(), normals);
  }
}

}  // namespace
