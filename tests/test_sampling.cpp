// Poisson-disk sampling, sample classes and sub-clouds made from a sample.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geometry/Geometry.h"
#include "sampling/PoissonSampler.h"
#include "sampling/SpatialSampling.h"
#include "sampling/SpatialSamplingFlags.h"

using orla::Geometry;
using orla::PoissonSampler;
using orla::SpatialSampling;
using orla::SpatialSamplingFlags;
using Vec3 = Eigen::Vector3f;
using Vec4 = Eigen::Vector4f;

namespace {

// Point i lies at x = i, and its normal and colour also encode i, so a test can tell which source
// point an entry came from. The normals are labels and not of unit length.
Geometry five_on_a_line(bool colors = false) {
  Geometry g;
  for (int i = 0; i < 5; ++i) {
    const Vec3 p(float(i), 0, 0), n(0, 0, float(i));
    if (colors)
      g.push_back(p, n, Vec4(0.1f * float(i), 0, 0, 1));
    else
      g.push_back(p, n);
  }
  g.build_kdtree();
  return g;
}

// A flat slab, a tenth as thick as it is wide. The order in which the three coordinates are drawn
// is left to the compiler, so tests using this cloud check rules and not fixed indices.
Geometry random_cloud(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  Geometry g;
  for (int i = 0; i < n; ++i) g.push_back(Vec3(u(rng), u(rng), u(rng) * 0.1f), Vec3(0, 0, 1));
  g.build_kdtree();
  return g;
}

float dist(const Geometry& g, int a, int b) { return (g.point(a) - g.point(b)).norm(); }

}  // namespace

TEST(PoissonSampler, FivePointsOnALine) {
  const Geometry g = five_on_a_line();
  // A kept point excludes those closer than twice the radius. With 0.6 the reach is 1.2, so each
  // kept point removes its neighbour; with 1.1 it is 2.2, so point 0 removes 1 and 2, and point 3
  // removes 4; with 3.0 it is 6 and point 0 removes the rest.
  const std::vector<std::pair<float, std::vector<int>>> cases{
      {0.6f, {0, 2, 4}},
      {0.4f, {0, 1, 2, 3, 4}},
      {0.5f, {0, 1, 2, 3, 4}} /* distance 1 is not closer than 1 */,
      {1.1f, {0, 3}},
      {3.0f, {0}}};
  for (const auto& c : cases) {
    SpatialSampling s;
    PoissonSampler::Sample(g, s, c.first, false);
    EXPECT_EQ(s.indices, c.second) << c.first;
    EXPECT_EQ(s.ref_size(), 5);
  }
}

TEST(PoissonSampler, EmptyCloud) {
  Geometry g;
  g.build_kdtree();
  SpatialSampling s;
  // Stale contents are put in first, so the test shows that an empty cloud clears both the indices
  // and the reference size and does not just return early.
  s.set_ref_size(9);
  s.push_back(3);
  PoissonSampler::Sample(g, s, 1.0f, false);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.ref_size(), 0);
}

TEST(PoissonSampler, GreedyAndSeparatedOnARandomCloud) {
  const Geometry g = random_cloud(3000, 1);
  const float r = 0.02f;
  SpatialSampling s;
  PoissonSampler::Sample(g, s, r, false);
  std::vector<char> kept(3000, 0);
  for (int i : s.indices) kept[std::size_t(i)] = 1;
  // Strictly increasing order also rules out an index that appears twice.
  for (int k = 1; k < s.size(); ++k) ASSERT_LT(s[k - 1], s[k]);
  // Repeats the greedy rule by brute force: a point is kept exactly when no earlier kept point is
  // closer than 2r = 0.04. This covers both directions, kept points too close together and points
  // dropped without a reason.
  for (int i = 0; i < g.size(); ++i) {
    bool excluded = false;  // by an earlier kept point closer than 2r
    for (int j = 0; j < i && !excluded; ++j)
      excluded = kept[std::size_t(j)] && dist(g, i, j) < 2 * r;
    ASSERT_EQ(bool(kept[std::size_t(i)]), !excluded) << i;
  }
  // The verbose flag prints progress and changes nothing else.
  SpatialSampling loud;
  // Each capture must be ended by GetCapturedStdout before the next one starts.
  testing::internal::CaptureStdout();
  PoissonSampler::Sample(g, loud, r, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("3000/3000 [100%]"), std::string::npos) << out;
  EXPECT_EQ(loud.indices, s.indices);
  testing::internal::CaptureStdout();
  PoissonSampler::Sample(g, loud, r, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PoissonSampler, GivenSampleIsKeptFirst) {
  const Geometry g = five_on_a_line();
  SpatialSampling given, s;
  given.push_back(4);
  // Point 4 is in from the start and excludes 3; then 0 excludes 1, and 2 is still free.
  PoissonSampler::Sample(g, given, s, 0.6f, false);
  EXPECT_EQ(s.indices, (std::vector<int>{0, 2, 4}));
  // Given points stay even when close together; the result is sorted.
  given.indices = {3, 2};
  // The same object is input and output, so the sampler must have finished with the given indices
  // before it overwrites them. Points 3 and 2 exclude 4 and 1, and 0 stays free at distance 2.
  PoissonSampler::Sample(g, given, given, 0.6f, false);
  EXPECT_EQ(given.indices, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(given.ref_size(), 5);
  // Indices outside the cloud are ignored.
  given.indices = {-1, 7, 1};
  // Point 1 is the one usable index. It excludes 0 and 2, then 3 is kept and excludes 4.
  PoissonSampler::Sample(g, given, s, 0.6f, false);
  EXPECT_EQ(s.indices, (std::vector<int>{1, 3}));
}

TEST(PoissonSampler, PerPointRadii) {
  const Geometry g = five_on_a_line();
  SpatialSamplingFlags flags;
  // Radii fall with the index, so the visit runs backwards: 4 excludes 3, 2 excludes 1, and 0 is
  // kept. The flags start empty, and Sample has to give them the size of the cloud.
  PoissonSampler::Sample(g, flags, {0.64f, 0.63f, 0.62f, 0.61f, 0.6f}, false);
  EXPECT_EQ(flags.flags, (std::vector<bool>{true, false, true, false, true}));
  // Visited by increasing radius: point 3 first excludes 2 and 4, then point 0 excludes 1.
  flags.clear();
  PoissonSampler::Sample(g, flags, {0.7f, 0.8f, 0.9f, 0.6f, 0.95f}, false);
  EXPECT_EQ(flags.flags, (std::vector<bool>{true, false, false, true, false}));
  // A point flagged beforehand excludes its neighbours whatever the visiting order.
  flags = SpatialSamplingFlags(5, false);
  flags[1] = true;
  // By radius point 0 would come first, but 1 is already set and excludes 0 and 2. Point 3 is then
  // kept and excludes 4.
  PoissonSampler::Sample(g, flags, {0.6f, 0.61f, 0.62f, 0.63f, 0.64f}, false);
  EXPECT_EQ(flags.flags, (std::vector<bool>{false, true, false, true, false}));
  // The exclusion uses the kept point's own radius only.
  flags.clear();
  // Point 0 comes first and reaches just 0.2, so it excludes nothing. Point 1 is kept although 0
  // lies well within its own reach of 10, and it then removes 2, 3 and 4.
  PoissonSampler::Sample(g, flags, {0.1f, 5.0f, 5.0f, 5.0f, 5.0f}, false);
  EXPECT_EQ(flags.flags, (std::vector<bool>{true, true, false, false, false}));
}

TEST(PoissonSampler, PerPointRadiiKeepSeparation) {
  const Geometry g = random_cloud(2000, 2);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.01f, 0.03f);
  std::vector<float> radii(2000);
  for (float& r : radii) r = u(rng);
  SpatialSamplingFlags flags(2000, false);
  // Two points set beforehand may lie closer together than the rule allows, which is why the loop
  // below skips this one pair.
  flags[10] = flags[11] = true;
  PoissonSampler::Sample(g, flags, radii, false);
  EXPECT_TRUE(flags[10] && flags[11]);
  for (int i = 0; i < 2000; ++i) {
    if (!flags[i]) continue;
    // Taking the smaller radius makes the check independent of which point came first: the earlier
    // one kept the other at least twice its own radius away, and that is never less than twice the
    // smaller of the two.
    for (int j = 0; j < 2000; ++j) {
      if (j == i || !flags[j] || (i == 10 && j == 11) || (i == 11 && j == 10)) continue;
      // whichever of the two was kept later lies outside the other's exclusion distance
      ASSERT_FALSE(dist(g, i, j) < 2 * std::min(radii[std::size_t(i)], radii[std::size_t(j)]))
          << i << " " << j;
    }
  }
}

TEST(SpatialSamplingFlags, CopyToAndFrom) {
  SpatialSamplingFlags flags(3, false);
  flags[0] = true;
  flags[2] = true;
  SpatialSampling s;
  flags.copy_to(s);
  EXPECT_EQ(s.indices, (std::vector<int>{0, 2}));
  EXPECT_EQ(s.ref_size(), 3);
  SpatialSamplingFlags back;
  // The reference size gives the number of flags, since the indices alone do not tell how many
  // points follow the last sampled one.
  back.copy_from(s);
  EXPECT_EQ(back.flags, flags.flags);
  // Growing keeps the flags already set and adds false ones, whereas reset overwrites all of them
  // and leaves the size at 5.
  back.resize(5);
  EXPECT_EQ(back.flags, (std::vector<bool>{true, false, true, false, false}));
  back.reset(true);
  EXPECT_EQ(back.flags, std::vector<bool>(5, true));
}

TEST(SpatialSampling, Operations) {
  SpatialSampling s;
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.ref_size(), 0);
  s.set_ref_size(10);
  s.push_back(4);
  // Growing fills up with index 0, so the new entries are placeholders to be assigned, as s[1] is
  // below.
  s.resize(3);
  EXPECT_EQ(s.data(), (std::vector<int>{4, 0, 0}));
  s[1] = 7;
  EXPECT_EQ(s.index(1), 7);
  // Drops the indices but keeps the reference size, which describes the cloud and not the sample.
  s.clear();
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.ref_size(), 10);
}

TEST(GeometrySample, SubCloudInSamplingOrder) {
  const Geometry source = five_on_a_line(true);  // kd-tree built: storage reordered
  SpatialSampling s;
  s.indices = {4, 0, 2};
  Geometry sub;
  sub.sample(source, s);
  ASSERT_EQ(sub.size(), 3);
  EXPECT_EQ(sub.point(0), source.point(4));
  EXPECT_EQ(sub.normal(0), source.normal(4));
  EXPECT_EQ(sub.color(0), source.color(4));
  EXPECT_EQ(sub.point(1), source.point(0));
  EXPECT_EQ(sub.color(2), source.color(2));
  // Both index tables are the identity, as the new cloud has no tree and its storage order is the
  // sampling order.
  EXPECT_EQ(sub.ref_index_data(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sub.swp_index_data(), (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(sub.has_kdtree());
}

TEST(GeometrySample, ReusedDestinationIsReplacedCompletely) {
  const Geometry source = five_on_a_line(false);
  Geometry dest = random_cloud(50, 4);  // has a tree, more points, colours
  dest.request_colors(Vec4::Ones());
  dest.add_property<float>("q");
  // The property table is sized by hand to match the 50 points, so that the later check can see it
  // shrink to 2.
  dest.properties().resize(50);
  SpatialSampling s;
  s.indices = {3, 1};
  dest.sample(source, s);
  ASSERT_EQ(dest.size(), 2);
  EXPECT_EQ(dest.point(0), source.point(3));
  EXPECT_EQ(dest.point(1), source.point(1));
  EXPECT_FALSE(dest.has_colors());  // the source has none
  EXPECT_EQ(dest.properties().size(), 2);
  // growing a tree-ordered destination keeps the sampling order too
  Geometry big = random_cloud(3, 5);
  s.indices = {4, 3, 2, 1, 0};
  big.sample(source, s);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(big.point(k), source.point(4 - k));
  // The second reversal must restore the source order. Copying in place from front to back would
  // fail: entry 4 reads entry 0, which has already been overwritten, and would get source point 0
  // instead of 4.
  big.sample(big, s);  // from itself
  for (int k = 0; k < 5; ++k) EXPECT_EQ(big.point(k), source.point(k));
}
