// Shapes, exact crease labels, sampling, determinism and the label files of the generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <unistd.h>

#include "Stuff/Roster.h"
#include "plyio/plyio.h"
#include "render/picture.h"
#include "render/png.h"
#include "synthetic/cloud_io.h"
#include "synthetic/portable_math.h"
#include "synthetic/shapes.h"
#include "synthetic/suite.h"
#include "synthetic/variety.h"
#include "tests/file_bytes.h"

using namespace synthetic;

namespace {

double segment_distance(const V3& p, const V3& a, const V3& b) {
  const V3 ab = b - a;
  double s = dot(p - a, ab) / dot(ab, ab);
  s = std::min(1.0, std::max(0.0, s));
  return norm(p - (a + ab * s));
}

using file_bytes::slurp;

std::string temp_dir(const std::string& name) {
  const auto d = std::filesystem::temp_directory_path() /
                 ("orla_synth_test_" + std::to_string(getpid()) + "_" + name);
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}

}  // namespace

TEST(SyntheticMath, PortableFunctionsMatchTheLibrary) {
  for (double x : {-7.5, -3.0, -1.0, -0.3, 0.0, 0.2, 0.785, 1.5707, 2.9, 3.14159, 6.0, 12.3}) {
    EXPECT_NEAR(pm::sin(x), std::sin(x), 1e-14) << x;
    EXPECT_NEAR(pm::cos(x), std::cos(x), 1e-14) << x;
  }
  for (double y : {-2.0, -0.5, 0.0, 0.7, 3.0})
    for (double x : {-1.5, -0.2, 0.0, 0.4, 2.0})
      EXPECT_NEAR(pm::atan2(y, x), std::atan2(y, x), 1e-14) << y << " " << x;
  for (double x : {1e-300, 1e-5, 0.3, 1.0, 1.7, 42.0, 1e200})
    EXPECT_NEAR(pm::log(x), std::log(x), 1e-13 * std::max(1.0, std::fabs(std::log(x))));
}

TEST(SyntheticRng, GaussianMomentsAndReproducibility) {
  Rng a(42), b(42);
  double sum = 0, sq = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const double g = a.gaussian();
    ASSERT_EQ(g, b.gaussian());
    sum += g;
    sq += g * g;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sq / n, 1.0, 0.01);
  EXPECT_NE(Rng(1).next(), Rng(2).next());
}

TEST(SyntheticLabels, BoxLabelsEqualBruteForceDistanceToTheTwelveEdges) {
  const double X = 1.0, Y = 0.7, Z = 0.4;
  const Solid s = single_box(X, Y, Z);
  ASSERT_EQ(s.creases().size(), 12u);
  const Cloud c = sample_points(Surface::of(s), 6000, 5);
  ASSERT_GT(c.positions.size(), 5500u);
  std::vector<V3> corners;
  for (double x : {-X / 2, X / 2})
    for (double y : {-Y / 2, Y / 2})
      for (double z : {-Z / 2, Z / 2}) corners.push_back({x, y, z});
  const auto l2 = c.labels(), l3 = c.labels3();
  std::size_t ones = 0;
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    double best = 1e300;
    for (std::size_t a = 0; a < 8; ++a)
      for (std::size_t b = a + 1; b < 8; ++b) {
        int differing = 0;
        for (int k = 0; k < 3; ++k) differing += corners[a][k] != corners[b][k];
        if (differing == 1)
          best = std::min(best, segment_distance(c.positions[i], corners[a], corners[b]));
      }
    EXPECT_EQ(l2[i], best <= c.spacing ? 1 : 0) << i;
    EXPECT_EQ(l3[i], best <= c.spacing ? 1 : (best <= 3 * c.spacing ? 2 : 0)) << i;
    if (best <= 3 * c.spacing) {
      EXPECT_NEAR(c.distance[i], best, 1e-12);
    }
    ones += l2[i];
  }
  EXPECT_GT(ones, 0u);
}

TEST(SyntheticLabels, CylinderRimsAreCreasesAndTheSideIsNot) {
  const double r = 0.4, h = 1.0;
  const Solid s = single_cylinder(r, h);
  const Cloud c = sample_points(Surface::of(s), 8000, 3);
  const auto l = c.labels();
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const V3& p = c.positions[i];
    const double rho = std::sqrt(p.x * p.x + p.y * p.y);
    const double rim = std::min(std::hypot(rho - r, p.z - h / 2), std::hypot(rho - r, p.z + h / 2));
    EXPECT_EQ(l[i], rim <= c.spacing ? 1 : 0) << i;
    // Analytic normals: radial on the side, axial on the caps.
    if (std::fabs(std::fabs(p.z) - h / 2) > 1e-9) {
      EXPECT_NEAR(c.normals[i].x * p.x + c.normals[i].y * p.y, rho, 1e-9);
    }
  }
}

TEST(SyntheticLabels, RoundedCornersOfAnExtrusionAreNotCreases) {
  // Square section with two rounded and two sharp corners.
  const Loop2 sec = Loop2::rounded_polygon({{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}},
                                           {0.2, 0.0, 0.2, 0.0});
  Solid s;
  s.add(make_prism(Frame(), sec, 0, 1));
  ASSERT_TRUE(s.build());
  int vertical = 0;
  for (const auto& c : s.creases())
    if (c.kind == Crease::Segment && std::fabs(c.a.z - c.b.z) > 0.5) {
      ++vertical;
      // Only the sharp corners (0.5, -0.5) and (-0.5, 0.5) carry vertical creases.
      EXPECT_NEAR(std::fabs(c.a.x), 0.5, 1e-12);
      EXPECT_NEAR(c.a.x, -c.a.y, 1e-12);
    }
  EXPECT_EQ(vertical, 2);
  const Cloud c = sample_points(Surface::of(s), 20000, 11);
  const auto l = c.labels();
  int on_arcs = 0;
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const V3& p = c.positions[i];
    // Mid-height points of the rounded corner patches (beyond the tangent points).
    if (p.z > 0.3 && p.z < 0.7 && std::fabs(p.x) > 0.3 + 1e-9 && std::fabs(p.y) > 0.3 + 1e-9 &&
        p.x * p.y > 0) {
      ++on_arcs;
      EXPECT_EQ(l[i], 0) << p.x << " " << p.y << " " << p.z;
    }
  }
  EXPECT_GT(on_arcs, 50);
}

TEST(SyntheticSolid, HiddenPointsAreNeverEmittedAndContactCurvesAreExact) {
  // A plate with a boss on top, a through hole in the plate and a bore through the boss.
  Solid s;
  s.add(make_box(Frame(), 0.6, 0.4, -0.1, 0.1));
  const Frame boss = Frame::make({0.2, 0, 0.1}, {0, 0, 1}, {1, 0, 0});
  s.add(make_cylinder(boss, 0.15, -kEmbed, 0.2));
  Primitive bore = make_cylinder(boss, 0.06, -1, 0.25);
  bore.subtractive = true;
  s.add(bore);
  Primitive hole = make_cylinder(Frame::make({-0.3, 0, 0.1}, {0, 0, 1}, {1, 0, 0}), 0.08, -1, 0.05);
  hole.subtractive = true;
  s.add(hole);
  ASSERT_TRUE(s.build());
  const Cloud c = sample_points(Surface::of(s), 30000, 2);
  int bore_wall = 0;
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const V3& p = c.positions[i];
    // Not in the interior of the solid: not inside an added primitive unless on a hole's wall,
    // and never inside a hole.
    bool in_union = false, at_hole = false;
    for (const auto& q : s.prims) {
      if (q.subtractive) {
        EXPECT_FALSE(q.inside(p, 1e-9)) << i;
        at_hole = at_hole || q.inside(p, -1e-9);
      } else {
        in_union = in_union || q.inside(p, 1e-9);
      }
    }
    EXPECT_FALSE(in_union && !at_hole) << i;
    const double rb = std::hypot(p.x - 0.2, p.y);
    if (std::fabs(rb - 0.06) < 1e-9) {
      ++bore_wall;
      EXPECT_LT(p.z, 0.3 + 1e-9);  // the bore wall ends at the top of the boss
      EXPECT_GT(c.normals[i].x * (0.2 - p.x) - c.normals[i].y * p.y, 0);  // faces the bore axis
    }
    // Inside the boss footprint the plate top is gone.
    if (std::fabs(p.z - 0.1) < 1e-12) {
      EXPECT_GT(std::hypot(p.x - 0.2, p.y), 0.15 - 1e-9);
    }
  }
  EXPECT_GT(bore_wall, 100);
  // The boss meets the plate along a circle of radius 0.15 in the plate's top plane.
  bool contact = false;
  for (const auto& k : s.creases())
    if (k.kind == Crease::Arc && std::fabs(k.frame.origin.z - 0.1) < 1e-12 &&
        std::fabs(k.radius - 0.15) < 1e-12)
      contact = true;
  EXPECT_TRUE(contact);
  const auto labels = c.labels();
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const V3& p = c.positions[i];
    const double to_contact = std::hypot(std::hypot(p.x - 0.2, p.y) - 0.15, p.z - 0.1);
    if (to_contact < 0.5 * c.spacing) {
      EXPECT_EQ(labels[i], 1);
    }
  }
}

TEST(SyntheticShapes, CubeFractalHasNoPointInsideItsCubesAndTheExpectedCreases) {
  const Solid s = cube_fractal(2);
  EXPECT_EQ(s.prims.size(), 1u + 6u + 30u);
  double length = 0;
  for (const auto& c : s.creases()) length += c.length();
  EXPECT_NEAR(length, 12 + 6 * 4 + 30 * 12 / 9.0, 1e-6);
  const Cloud c = sample_points(Surface::of(s), 20000, 4);
  EXPECT_NEAR(static_cast<double>(c.positions.size()), 20000, 600);
  for (const auto& p : c.positions)
    for (const auto& q : s.prims) ASSERT_FALSE(q.inside(p, 1e-9));
  // Exposed area: 6 - 6/9 + 6 (5/9 - 5/81) + 30 (5/81).
  EXPECT_NEAR(c.area, 6 - 6 / 9.0 + 6 * (5 / 9.0 - 5 / 81.0) + 30 * 5 / 81.0, 0.1);
}

TEST(SyntheticShapes, CreaseThresholdIsThirtyDegrees) {
  struct Case {
    double dihedral;
    bool crease;
  };
  const Case cases[] = {{20, true}, {90, true}, {149, true}, {151, false}, {160, false}};
  for (const auto& k : cases)
    EXPECT_EQ(!plane_pair(k.dihedral).creases.empty(), k.crease) << k.dihedral;
  // A wedge lying on a plate meets it at its slope angle: a crease only above 30 degrees.
  for (double slope_deg : {20.0, 45.0}) {
    Solid s;
    s.add(make_box(Frame(), 1, 1, -0.2, 0));
    const double w = 0.4, H = w * std::tan(slope_deg * pm::kPi / 180), e = kEmbed;
    Frame f;
    f.ez = {0, 1, 0};
    f.ey = {0, 0, 1};
    f.ex = cross(f.ey, f.ez);
    const Loop2 profile =
        Loop2::rounded_polygon({{-w / 2 - e * w / H, -e}, {w / 2, -e}, {w / 2, H}}, {0, 0, 0});
    s.add(make_prism(f, profile, -0.3, 0.3));
    ASSERT_TRUE(s.build());
    bool toe = false;
    for (const auto& c : s.creases())
      if (c.kind == Crease::Segment && std::fabs(c.a.x - w / 2) < 1e-9 &&
          std::fabs(c.b.x - w / 2) < 1e-9 && std::fabs(c.a.z) < 1e-9)
        toe = true;
    EXPECT_EQ(toe, slope_deg > 30) << slope_deg;
  }
}

TEST(SyntheticParts, PartsAreDeterministicDistinctAndNormalised) {
  const Cloud a = abc_cloud(133), b = abc_cloud(133), c = abc_cloud(7029);
  ASSERT_EQ(a.positions.size(), b.positions.size());
  for (std::size_t i = 0; i < a.positions.size(); ++i) {
    ASSERT_EQ(a.positions[i].x, b.positions[i].x);
    ASSERT_EQ(a.normals[i].z, b.normals[i].z);
  }
  EXPECT_FALSE(a.positions.size() == c.positions.size() && a.positions[0].x == c.positions[0].x);
  for (const Cloud* k : {&a, &c}) {
    EXPECT_GE(k->positions.size(), 9000u);
    EXPECT_LE(k->positions.size(), 42000u);
    Box3 box;
    for (const auto& p : k->positions) box.add(p);
    EXPECT_LE(box.diagonal(), 1.0 + 1e-9);
    EXPECT_GT(box.diagonal(), 0.8);
  }
  const Cloud small = abc_cloud(91);
  EXPECT_NEAR(static_cast<double>(small.positions.size()), 5000, 800);
}

// The makers of the generator's parts: CAD parts, turned parts, gears and thin-walled parts.
const struct PartMaker {
  const char* name;
  Solid (*make)(std::uint64_t);
} kPartMakers[] = {
    {"cad", cad_part}, {"turned", turned_part}, {"gear", gear_part}, {"shell", shell_part}};

TEST(SyntheticParts, ManyPartsBuildWithCreasesAndSupportedMeetings) {
  for (const PartMaker& maker : kPartMakers) {
    std::size_t primitives = 0;
    for (int n = 0; n < 40; ++n) {
      Solid s = maker.make(part_seed(0, n));
      EXPECT_GE(s.prims.size(), 2u) << maker.name << " " << n;
      EXPECT_FALSE(s.creases().empty()) << maker.name << " " << n;
      std::string reason;
      EXPECT_TRUE(s.build(&reason)) << maker.name << " " << n << " " << reason;
      primitives += s.prims.size();
    }
    // no maker falls back to its first primitive alone
    EXPECT_GT(primitives, 40u * 3) << maker.name;
  }
}

// Turned parts are round about their axis: every crease is a circle (or an arc) about z or a
// straight piece (hexagon collars, flats and keyways); a gear's outline carries at least two
// straight creases per tooth on either face.
TEST(SyntheticParts, TurnedPartsAndGearsHaveTheirKindsOfCreases) {
  for (int n = 0; n < 10; ++n) {
    const Solid turned = turned_part(part_seed(1, n));
    int circles = 0;
    for (const auto& k : turned.creases())
      if (k.kind == Crease::Arc && std::fabs(k.frame.ez.z) > 1 - 1e-9 &&
          std::hypot(k.frame.origin.x, k.frame.origin.y) < 1e-9)
        ++circles;
    EXPECT_GE(circles, 2) << n;
    const Solid gear = gear_part(part_seed(1, n));
    int segments = 0;
    for (const auto& k : gear.creases()) segments += k.kind == Crease::Segment ? 1 : 0;
    EXPECT_GE(segments, 2 * 8 * 2) << n;
  }
}

// A thin-walled part is walls nearly everywhere: most points have a point of the wall's other
// face (its normal opposed) just behind them. A pocket or bore that failed to join the solid
// leaves a block, whose points have none.
TEST(SyntheticParts, ShellPartsAreThinWalledNearlyEverywhere) {
  for (int n = 0; n < 16; ++n) {
    const Solid s = shell_part(part_seed(1, n));
    const Cloud c = sample_points(Surface::of(s), 3000, 5);
    int walled = 0;
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      for (std::size_t j = 0; j < c.positions.size(); ++j) {
        const V3 d = c.positions[j] - c.positions[i];
        if (dot(c.normals[i], c.normals[j]) < -0.5 && dot(d, c.normals[i]) < 0 && norm(d) < 0.16) {
          ++walled;
          break;
        }
      }
    }
    EXPECT_GT(walled, 0.5 * static_cast<double>(c.positions.size())) << "shell part " << n;
  }
}

TEST(SyntheticFiles, SuiteFilesAreByteIdenticalStampedAndSkipped) {
  const std::string r1 = temp_dir("a"), r2 = temp_dir("b");
  auto jobs = abc_jobs({91});
  for (auto& j : other_jobs())
    if (j.stem == "Other/TwoPlane90") jobs.push_back(j);
  jobs[0].multi = true;
  const auto first = run_jobs(r1, jobs, true);
  run_jobs(r2, jobs, true);
  for (const char* f : {"/ABC/0091.ply", "/ABC/0091.lb", "/ABC/0091_multi.blb",
                        "/Other/TwoPlane90.ply", "/Other/TwoPlane90.lb"}) {
    const std::string x = slurp(r1 + f);
    EXPECT_FALSE(x.empty()) << f;
    EXPECT_EQ(x, slurp(r2 + f)) << f;
  }
  for (const auto& r : first) EXPECT_FALSE(r.skipped);
  for (const auto& r : run_jobs(r1, jobs, true)) EXPECT_TRUE(r.skipped) << r.stem;
  // Label files: one 0/1 per line, 16-bit little-endian classes, matching the PLY vertex count.
  plyio::PLYData ply(r1 + "/ABC/0091.ply");
  const auto& v = ply.getElement("vertex");
  EXPECT_EQ(v.getPropertyNames(), (std::vector<std::string>{"x", "y", "z", "nx", "ny", "nz"}));
  const std::string lb = slurp(r1 + "/ABC/0091.lb"), blb = slurp(r1 + "/ABC/0091_multi.blb");
  ASSERT_EQ(lb.size(), 2 * v.count);
  ASSERT_EQ(blb.size(), 2 * v.count);
  for (std::size_t i = 0; i < v.count; ++i) {
    const char c = lb[2 * i];
    ASSERT_TRUE(c == '0' || c == '1');
    ASSERT_EQ(lb[2 * i + 1], '\n');
    const int cls =
        static_cast<unsigned char>(blb[2 * i]) | (static_cast<unsigned char>(blb[2 * i + 1]) << 8);
    ASSERT_TRUE(cls == 0 || cls == 1 || cls == 2);
    ASSERT_EQ(cls == 1, c == '1');
  }
  // A changed stamp means the cloud is made again.
  EXPECT_TRUE(is_current(r1 + "/ABC/0091", jobs[0].identity, true));
  EXPECT_FALSE(is_current(r1 + "/ABC/0091", jobs[0].identity + " other", true));
  std::filesystem::remove_all(r1);
  std::filesystem::remove_all(r2);
}

TEST(SyntheticFiles, NoiseMovesPointsAlongTheirNormals) {
  const Cloud c = sample_points(Surface::of(single_box(1, 1, 1)), 20000, 8);
  const double sigma = 0.01;
  const auto xyz = output_positions(c, sigma, 77);
  double sum = 0, sq = 0;
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const V3 d = V3(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]) - c.positions[i];
    const double along = dot(d, c.normals[i]);
    EXPECT_LT(norm(d - c.normals[i] * along), 1e-6);
    sum += along;
    sq += along * along;
  }
  const double n = static_cast<double>(c.positions.size());
  EXPECT_NEAR(sum / n, 0, 3e-4);
  EXPECT_NEAR(std::sqrt(sq / n), sigma, 3e-4);
}

// Tangential jitter moves points within their tangent planes, independently of the noise along
// the normals (each has a stream of its own, so the noise a cloud gets does not change).
TEST(SyntheticFiles, JitterMovesPointsWithinTheirTangentPlanes) {
  const Cloud c = sample_points(Surface::of(single_box(1, 1, 1)), 20000, 8);
  const double sigma = 0.01, jitter = 0.004;
  const auto noisy = output_positions(c, sigma, 77);
  const auto both = output_positions(c, sigma, 77, jitter);
  const auto only = output_positions(c, 0, 77, jitter);
  double sq = 0;
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const V3 a(noisy[3 * i], noisy[3 * i + 1], noisy[3 * i + 2]),
        b(both[3 * i], both[3 * i + 1], both[3 * i + 2]),
        o(only[3 * i], only[3 * i + 1], only[3 * i + 2]);
    const V3 d = o - c.positions[i];
    EXPECT_LT(std::fabs(dot(d, c.normals[i])), 1e-6);
    EXPECT_LT(norm((b - a) - d), 1e-6);  // the same jitter on top of the same noise
    sq += dot(d, d);
  }
  // two tangent directions of sigma each
  EXPECT_NEAR(std::sqrt(sq / c.positions.size()), std::sqrt(2.0) * jitter, 2e-4);
}

// A tessellated cylinder: every side point lies on one of the planar facets and has its normal;
// the rims stay labelled as before.
TEST(SyntheticLabels, FacetedSidesLieOnTheirFacetsWithTheFacetNormals) {
  const Solid cyl = single_cylinder(0.5, 1.0);
  Surface smooth = Surface::of(cyl), faceted = Surface::of(cyl);
  const double step = 20 * pm::kPi / 180;  // 18 facets around
  faceted.facet_step = step;
  const Cloud a = sample_points(smooth, 20000, 4), b = sample_points(faceted, 20000, 4);
  ASSERT_EQ(a.positions.size(), b.positions.size());
  std::vector<V3> seen;
  int side = 0;
  for (std::size_t i = 0; i < b.positions.size(); ++i) {
    const V3 &p = b.positions[i], &n = b.normals[i];
    if (std::fabs(n.z) > 0.5) {  // caps are planar: untouched
      EXPECT_LT(norm(p - a.positions[i]), 1e-12);
      continue;
    }
    ++side;
    // on the plane of its facet: n . p = r cos(half a facet)
    EXPECT_NEAR(dot(V3(p.x, p.y, 0), n), 0.5 * std::cos(step / 2), 1e-9);
    EXPECT_LT(norm(p - a.positions[i]), 0.5 * (1 - std::cos(step / 2)) + 1e-9);
    bool known = false;
    for (const V3& s : seen) known = known || norm(s - n) < 1e-9;
    if (!known) seen.push_back(n);
  }
  EXPECT_GT(side, 5000);
  EXPECT_EQ(seen.size(), 18u);
  int differ = 0;
  const auto la = a.labels(), lb = b.labels();
  for (std::size_t i = 0; i < la.size(); ++i) differ += la[i] != lb[i];
  EXPECT_LT(differ, static_cast<int>(la.size()) / 100);
}

// Low-poly organic meshes are closed and outward, made again the same from their seed, and
// their facets meet at angles on both sides of the 30-degree threshold: some edges are sharp,
// most are not.
TEST(SyntheticShapes, LowPolyBlobsAreClosedWithSharpAndShallowFacetEdges) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const int levels = 2 + static_cast<int>(seed % 3);
    const Mesh mesh = lowpoly_blob(seed, levels);
    EXPECT_EQ(mesh.triangles.size(), 20u << (2 * levels));
    const PreparedMesh m = prepare_mesh(mesh, 30.0);
    EXPECT_EQ(m.boundary_edges, 0u) << seed;
    EXPECT_EQ(m.nonmanifold_edges, 0u) << seed;
    double volume = 0;  // positive: outward normals
    for (const auto& t : m.mesh.triangles)
      volume += dot(m.mesh.vertices[t[0]], cross(m.mesh.vertices[t[1]], m.mesh.vertices[t[2]])) / 6;
    EXPECT_GT(volume, 0) << seed;
    const std::size_t edges = m.mesh.triangles.size() * 3 / 2;
    EXPECT_LT(m.sharp_edges.size(), edges / 2) << seed;
    const Mesh again = lowpoly_blob(seed, levels);
    EXPECT_EQ(again.vertices.size(), mesh.vertices.size());
    EXPECT_EQ(norm(again.vertices.back() - mesh.vertices.back()), 0.0);
  }
  int with_sharp = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed)
    with_sharp += prepare_mesh(lowpoly_blob(seed, 2), 30.0).sharp_edges.empty() ? 0 : 1;
  EXPECT_GE(with_sharp, 8);
}

TEST(SyntheticParts, LabelsMatchBruteForceAndEveryCreaseLiesOnTheSampledSurface) {
  struct Case {
    Solid (*make)(std::uint64_t);
    int n;
  };
  for (const Case& t :
       {Case{cad_part, 3}, Case{cad_part, 17}, Case{cad_part, 91}, Case{cad_part, 133},
        Case{cad_part, 512}, Case{turned_part, 5}, Case{turned_part, 11}, Case{turned_part, 23},
        Case{gear_part, 4}, Case{gear_part, 9}, Case{shell_part, 2}, Case{shell_part, 6},
        Case{shell_part, 7}, Case{shell_part, 13}}) {
    const int n = t.n;
    const Solid s = t.make(part_seed(0, n));
    const Cloud c = sample_points(Surface::of(s), 12000, 21);
    // Distances from the crease grid equal the minimum over all creases.
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      double best = 1e300;
      for (const auto& k : s.creases()) best = std::min(best, k.distance(c.positions[i]));
      if (best <= 3 * c.spacing) {
        ASSERT_NEAR(c.distance[i], best, 1e-12) << n << " " << i;
      } else {
        ASSERT_TRUE(std::isinf(c.distance[i])) << n << " " << i;
      }
    }
    // No crease floats in the air or hides in the material: samples lie next to every piece.
    for (const auto& k : s.creases()) {
      for (double t : {0.1, 0.5, 0.9}) {
        const V3 q = k.at(t);
        double nearest = 1e300;
        for (const auto& p : c.positions) nearest = std::min(nearest, norm(p - q));
        EXPECT_LT(nearest, 3 * c.spacing)
            << "part " << n << " crease at " << q.x << " " << q.y << " " << q.z;
      }
    }
  }
}

TEST(SyntheticLoop, ContainmentAndAreaOfRoundedOutlines) {
  // A stadium: two half circles meet at the height of their centres, where a horizontal ray
  // passes through the junction of two arcs.
  const Loop2 stadium = Loop2::rounded_polygon(
      {{-0.35, -0.1}, {0.35, -0.1}, {0.35, 0.1}, {-0.35, 0.1}}, {0.1, 0.1, 0.1, 0.1});
  EXPECT_NEAR(stadium.area(), 0.5 * 0.2 + pm::kPi * 0.01, 1e-12);
  struct Case {
    double x, y;
    bool inside;
  };
  const Case cases[] = {{0, 0, true},       {0.161, 0, true},      {0.3499, 0, true},
                        {0.3501, 0, false}, {-0.3499, 0, true},    {-0.36, 0, false},
                        {0.3, 0.09, false}, {0.3, 0.05, true},     {0, 0.0999, true},
                        {0, 0.1001, false}, {0.25, 0.1001, false}, {-0.5, -0.1, false}};
  for (const auto& k : cases) EXPECT_EQ(stadium.inside({k.x, k.y}), k.inside) << k.x << " " << k.y;
  const Loop2 disc = Loop2::circle({1, 2}, 0.5);
  for (const auto& k : std::vector<Case>{{1, 2, true},
                                         {1.49, 2, true},
                                         {0.51, 2, true},
                                         {1.51, 2, false},
                                         {1, 2.49, true},
                                         {1, 2.51, false}})
    EXPECT_EQ(disc.inside({k.x, k.y}), k.inside) << k.x << " " << k.y;
  EXPECT_NEAR(disc.area(), pm::kPi * 0.25, 1e-12);
}

TEST(SyntheticFiles, TrainingFamiliesAreListedForTheTrainingSetConstructor) {
  const std::string root = temp_dir("train");
  const auto jobs = training_jobs("default", 4);
  ASSERT_EQ(jobs.size(), 4u);
  for (const auto& j : jobs) EXPECT_TRUE(j.multi);
  EXPECT_NE(jobs[0].identity, jobs[1].identity);
  EXPECT_GT(jobs[1].noise_sigma, 0.0);  // odd entries are the noisy copies
  write_training_lists(root, "default", jobs);
  const std::string abs = std::filesystem::absolute(root).lexically_normal().string();
  EXPECT_EQ(slurp(root + "/default.txt"), "# default family, two classes (text labels)\n" + abs +
                                              "/default/00000\n" + abs + "/default/00001\n" + abs +
                                              "/default/00002\n" + abs + "/default/00003\n");
  const std::string multi = slurp(root + "/default_multi.txt");
  EXPECT_EQ(multi.substr(0, multi.find(abs)),
            "# default family, three classes (binary labels)\nbinary\n");
  // The abc family draws parts from seeds of its own.
  const auto abc = training_jobs("abc", 1);
  EXPECT_NE(part_seed(1, 1000000), part_seed(0, 1000000 % 7168));
  EXPECT_NE(part_seed(1, 5), part_seed(0, 5));
  EXPECT_EQ(abc[0].stem, "abc/00000");
  // The users family is the recipe of the shipped users network: CAD parts only, no partial
  // views, noise up to 0.9 h.
  const auto users = training_jobs("users", 4);
  EXPECT_EQ(users[0].identity,
            "users/00000 training users part 2000000 keep 1.000 floor 3.87 outliers 0 rotated 0 "
            "noise 0.725 h");
  EXPECT_EQ(users[3].identity,
            "users/00003 training users part 2000003 keep 0.573 floor 1.50 outliers 4 rotated 0 "
            "noise 0.000 h");
  for (const auto& j : training_jobs("users", 100)) EXPECT_FALSE(j.estimated_normals);
  // The mixed family mixes CAD parts, turned parts, gears and cube fractals, with noisy copies
  // and estimated normals, each said in its identity (so a changed recipe makes the cloud
  // again); neither family draws partial views.
  int kinds[4] = {0, 0, 0, 0}, partial = 0, noisy = 0;
  for (const auto& j : training_jobs("mixed", 200)) {
    const bool turned = j.identity.find(" turned part") != std::string::npos,
               gear = j.identity.find(" gear part") != std::string::npos,
               fractal = j.identity.find(" fractal part") != std::string::npos;
    ++kinds[turned ? 1 : gear ? 2 : fractal ? 3 : 0];
    partial += j.identity.find(" partial 1") != std::string::npos ? 1 : 0;
    noisy += j.noise_fraction_of_spacing > 0 ? 1 : 0;
  }
  for (int k : kinds) EXPECT_GT(k, 10);
  EXPECT_EQ(partial, 0);
  EXPECT_GT(noisy, 100);
  // The faceted family is the mixed family with draws of its own on top: low-poly meshes in
  // place of some clouds, facets on half the parts, jitter on some; the rest of each cloud's
  // identity is that of the mixed cloud of the same number.
  const auto mixed = training_jobs("mixed", 120), faceted = training_jobs("faceted", 120);
  int blobs = 0, facets = 0, jitters = 0;
  for (std::size_t i = 0; i < faceted.size(); ++i) {
    const std::string& id = faceted[i].identity;
    EXPECT_EQ(id.find("faceted/"), 0u);
    const bool blob = id.find(" training faceted blob ") != std::string::npos;
    blobs += blob;
    facets += id.find(" facets ") != std::string::npos;
    jitters += faceted[i].jitter_fraction_of_spacing > 0 ? 1 : 0;
    EXPECT_EQ(id.find(" jitter ") != std::string::npos, faceted[i].jitter_fraction_of_spacing > 0);
    EXPECT_EQ(faceted[i].noise_fraction_of_spacing, mixed[i].noise_fraction_of_spacing);
    EXPECT_EQ(faceted[i].estimated_normals, mixed[i].estimated_normals);
    if (!blob) {
      std::string expected = mixed[i].identity.substr(mixed[i].identity.find(" training"));
      expected.replace(0, 15, " training faceted");
      const std::regex extras(" (jitter [0-9.]+ h|facets [0-9.]+ degrees)");
      EXPECT_EQ(std::regex_replace(id.substr(id.find(" training")), extras, ""), expected);
    }
    EXPECT_EQ(mixed[i].jitter_fraction_of_spacing, 0.0);
  }
  EXPECT_GT(blobs, 8);
  EXPECT_GT(facets, 30);
  EXPECT_GT(jitters, 30);
  // The walled family is the faceted family with a fifth of its parts thin-walled instead.
  const auto walled = training_jobs("walled", 120);
  int shells = 0;
  for (std::size_t i = 0; i < walled.size(); ++i) {
    std::string id = walled[i].identity, expected = faceted[i].identity;
    EXPECT_EQ(faceted[i].identity.find(" shell part"), std::string::npos);
    expected.replace(0, expected.find(" training") + 9, id.substr(0, id.find(" training") + 9));
    expected = std::regex_replace(expected, std::regex(" training faceted"), " training walled");
    const std::size_t shell = id.find(" shell part");
    if (shell != std::string::npos) {
      ++shells;
      id.replace(shell, 11,
                 expected.find(" turned part") != std::string::npos ? " turned part"
                 : expected.find(" gear part") != std::string::npos ? " gear part"
                                                                    : " part");
    }
    EXPECT_EQ(id, expected);
  }
  EXPECT_GT(shells, 10);
  EXPECT_LT(shells, 35);
  // The coarse family is the walled family with some parts sampled with fewer points, said in
  // the identity; every other cloud is the walled one.
  const auto coarse = training_jobs("coarse", 120);
  int coarser = 0;
  const std::regex points(" coarse ([0-9]+) points");
  for (std::size_t i = 0; i < coarse.size(); ++i) {
    std::string id = coarse[i].identity, expected = walled[i].identity;
    expected.replace(0, expected.find(" training") + 9, id.substr(0, id.find(" training") + 9));
    expected = std::regex_replace(expected, std::regex(" training walled"), " training coarse");
    std::smatch m;
    if (std::regex_search(id, m, points)) {
      ++coarser;
      const int n = std::stoi(m[1]);
      EXPECT_GE(n, 3000);
      EXPECT_LE(n, 9000);
      EXPECT_EQ(id.find(" blob "), std::string::npos);
      EXPECT_EQ(id.find(" fractal "), std::string::npos);
      id = std::regex_replace(id, points, "");
    }
    EXPECT_EQ(id, expected);
  }
  EXPECT_GT(coarser, 15);
  EXPECT_LT(coarser, 45);
  // a coarse part has the points it says, the walled part of the same number its own
  for (std::size_t i = 0; i < coarse.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(coarse[i].identity, m, points) ||
        coarse[i].identity.find(" keep 1.000 floor 0.00 outliers 0") == std::string::npos)
      continue;
    // the sampler gives about the count asked for
    EXPECT_NEAR(double(coarse[i].make().positions.size()), std::stod(m[1]), 0.05 * std::stod(m[1]))
        << coarse[i].identity;
    EXPECT_GT(walled[i].make().positions.size(), 9500u) << walled[i].identity;
    break;
  }
  std::filesystem::remove_all(root);
}

TEST(SyntheticSuite, JobsAreTheRostersClouds) {
  std::vector<std::string> stems;
  for (const auto& j : other_jobs()) {
    stems.push_back(j.stem);
    for (const auto& c : j.copies) stems.push_back(c.stem);
  }
  std::vector<std::string> expected;
  for (const auto& t : orla::roster::kTestClouds)
    expected.push_back(std::string("Other/") + t.name);
  std::sort(stems.begin(), stems.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stems, expected);
  const auto scenes = scene_jobs();
  ASSERT_EQ(scenes.size(), orla::roster::kSceneClouds.size());
  for (std::size_t i = 0; i < scenes.size(); ++i)
    EXPECT_EQ(scenes[i].stem, std::string("Other/") + orla::roster::kSceneClouds[i].name);
  EXPECT_EQ(abc_jobs({91})[0].stem, "ABC/0091");
  EXPECT_EQ(orla::roster::abc_stem(7029), "ABC/7029");
}

TEST(SyntheticFiles, AnUnwritableCloudLeavesNothingAndSaysWhy) {
  const std::string dir = temp_dir("unwritable");
  Cloud c = sample_points(plane_pair(90), 500, 3);
  try {
    write_cloud(dir + "/missing/cloud", c, WriteOptions{});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir + "/missing/cloud.lb"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
  // A written cloud is complete: labels and PLY together, no temporary left.
  WriteOptions o;
  o.multi = true;
  write_cloud(dir + "/cloud", c, o);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cloud.lb", "cloud.ply", "cloud_multi.blb"}));
  std::filesystem::remove_all(dir);
}

TEST(SyntheticProgram, RenderDrawsTheCommonStyleWithALegend) {
  const std::string dir = temp_dir("render");
  WriteOptions o;
  write_cloud(dir + "/planes", sample_points(plane_pair(90), 20000, 5), o);
  const std::string png = dir + "/planes.png";
  const std::string cmd = std::string(ORLA_BINARY_DIR) + "/tools/orla-synth render " + dir +
                          "/planes.ply " + png + " --labels " + dir + "/planes.lb --size 300";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  render::Image img;
  std::string error;
  ASSERT_TRUE(render::read_png(png, img, &error)) << error;
  EXPECT_GE(img.width, 300 + 2 * render::Style::margin);
  EXPECT_GT(img.height, 300 + 2 * render::Style::caption_px);
  int red = 0, grey = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.pixel(x, y);
      red += p[0] == 255 && p[1] == 0 && p[2] == 0;
      grey += p[0] == 209 && p[1] == 209 && p[2] == 209;
    }
  EXPECT_GT(red, 20) << "the edge swatch";
  EXPECT_GT(grey, 20) << "the non-edge swatch";
  std::filesystem::remove_all(dir);
}

// The faults of users' clouds: a thinner sampling keeps a share of the points with their labels,
// a partial view drops the points facing away from one direction and nothing else, a floor and
// far points are labelled as far from any crease.
TEST(SyntheticVariety, FaultsKeepTheLabelsOfThePartsPoints) {
  const Cloud box = sample_points(Surface::of(single_box(1, 1, 1)), 20000, 3);
  const auto edge_share = [](const Cloud& c) {
    const auto l = c.labels();
    return static_cast<double>(std::count(l.begin(), l.end(), 1)) / static_cast<double>(l.size());
  };
  Variety thin;
  thin.keep = 0.5;
  thin.seed = 5;
  const Cloud t = apply_variety(box, thin);
  EXPECT_NEAR(static_cast<double>(t.positions.size()), 10000, 400);
  EXPECT_NEAR(t.spacing, box.spacing * std::sqrt(2.0), 1e-12);

  Variety partial;
  partial.partial = true;
  partial.seed = 9;
  const Cloud p = apply_variety(box, partial);
  // A box seen from one side: one to three of its six faces are dropped whole.
  EXPECT_LT(p.positions.size(), box.positions.size() * 5 / 6 + 500);
  EXPECT_GT(p.positions.size(), box.positions.size() / 2 - 500);
  std::size_t j = 0;
  for (std::size_t i = 0; i < box.positions.size() && j < p.positions.size(); ++i) {
    if (norm(box.positions[i] - p.positions[j]) != 0) continue;
    ASSERT_EQ(box.distance[i], p.distance[j]);
    ++j;
  }
  EXPECT_EQ(j, p.positions.size());  // the kept points, in their order, with their labels

  Variety scene;
  scene.floor_factor = 3;
  scene.outliers = 2;
  scene.seed = 11;
  const Cloud s = apply_variety(box, scene);
  ASSERT_GT(s.positions.size(), box.positions.size() + 2);
  for (std::size_t i = box.positions.size(); i < s.positions.size(); ++i)
    ASSERT_TRUE(std::isinf(s.distance[i])) << i;
  EXPECT_LT(edge_share(s), edge_share(box));
}

// Clouds written with estimated normals carry the estimate of the written positions: unit,
// outward and close to the exact normals away from the edges, but not the exact ones.
TEST(SyntheticFiles, EstimatedNormalsAreWrittenInPlaceOfTheExactOnes) {
  const std::string root = temp_dir("estimated");
  const Cloud box = sample_points(Surface::of(single_box(1, 1, 1)), 6000, 4);
  WriteOptions o;
  o.identity = "box";
  o.estimated_normals = true;
  write_cloud(root + "/box", box, o);
  plyio::PLYData ply(root + "/box.ply");
  auto& v = ply.getElement("vertex");
  const auto nx = v.getProperty<float>("nx"), ny = v.getProperty<float>("ny"),
             nz = v.getProperty<float>("nz");
  ASSERT_EQ(nx.size(), box.positions.size());
  int close = 0, exact = 0;
  for (std::size_t i = 0; i < nx.size(); ++i) {
    const V3 n(nx[i], ny[i], nz[i]);
    ASSERT_NEAR(norm(n), 1.0, 1e-4);
    const double c = dot(n, box.normals[i]);
    close += c > std::cos(5 * pm::kPi / 180) ? 1 : 0;
    exact += c > 1 - 1e-7 ? 1 : 0;
  }
  EXPECT_GT(close, static_cast<int>(nx.size() * 9 / 10));
  EXPECT_LT(exact, static_cast<int>(nx.size()));
  std::filesystem::remove_all(root);
}
