// Point sets, geometries and the kd-tree with its neighbour queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "geometry/Geometry.h"
#include "geometry/PointTree.h"

using orla::Geometry;
using Vec3 = Eigen::Vector3f;
using VecArray = Geometry::VectorArray;
using RangeIndexQuery = orla::geometry::RangeNeighborQuery<orla::geometry::IndexQuery<float, 3>>;
// The distance a k-nearest query reports, together with index -1, in slots it could not fill.
constexpr float kMax = std::numeric_limits<float>::max();

namespace {

// Point i lies at xs[i] on the x axis, so expected neighbours can be read off the list. The box
// has an extent along x alone, so that is the one axis on which a split can separate points.
Geometry line_cloud(const std::vector<float>& xs) {
  Geometry g;
  for (float x : xs) g.push_back(Vec3(x, 0, 0), Vec3(0, 0, 1));
  return g;
}

Geometry random_cloud(int n, unsigned seed, float quantum = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  Geometry g;
  for (int i = 0; i < n; ++i) {
    // The smaller z range makes a flat box, so the three axes are not equivalent when the tree
    // chooses a split.
    Vec3 p(u(rng), u(rng), u(rng) * 0.3f);
    // Rounding to a grid creates equal coordinates and coincident points: with quantum 0.1, a
    // coordinate of 0.234 becomes 0.2.
    if (quantum > 0) p = (p / quantum).array().round().matrix() * quantum;  // many ties
    // The normal carries the insertion index, so a normal that failed to move with its point is
    // noticed.
    g.push_back(p, Vec3(float(i), 0, 0));
  }
  return g;
}

// Ids come back in the order the tree visits them, not by number or distance, so callers comparing
// with a list made by brute force sort first.
std::vector<int> range_ids(RangeIndexQuery& q) {
  std::vector<int> ids;
  for (const auto& v : q) ids.push_back(v.index());
  return ids;
}

template <typename Q>
std::vector<std::pair<int, float>> knn_pairs(Q&& q) {
  std::vector<std::pair<int, float>> out;
  for (const auto& v : q) out.emplace_back(v.index(), v.squaredDistance());
  return out;
}

}  // namespace

// ---- point sets --------------------------------------------------------------------------

TEST(PointSet, NewGeometryIsEmpty) {
  Geometry g;
  EXPECT_EQ(g.size(), 0);
  EXPECT_FALSE(g.has_colors());
  // The box of no points has an infinite diagonal, not a zero one.
  EXPECT_TRUE(std::isinf(g.aabb_diag()));
}

TEST(PointSet, PushBackKeepsIdentityIndices) {
  Geometry g = line_cloud({0, 1, 2});
  // The reference array maps a storage position to an insertion index, and the swap array maps
  // back. Without a reordering both are the identity.
  EXPECT_EQ(g.ref_index_data(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(g.swp_index_data(), (std::vector<int>{0, 1, 2}));
}

TEST(PointSet, SetPointsPadsNormalsWithZeros) {
  Geometry g;
  VecArray p{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)};
  VecArray n{Vec3(0, 0, 1), Vec3(0, 1, 0)};
  g.set_points(p, n);
  ASSERT_EQ(g.normals_data().size(), 4u);
  EXPECT_EQ(g.normal(1), Vec3(0, 1, 0));
  // Two normals for four points leave the last two at zero, so the arrays keep equal lengths.
  EXPECT_EQ(g.normal(2), Vec3::Zero());
  EXPECT_EQ(g.normal(3), Vec3::Zero());
  EXPECT_EQ(g.swp_index_data(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(PointSet, ResizeResetsOrExtendsIndices) {
  Geometry g = line_cloud({0, 1, 2, 3, 4});
  g.ref_index_data() = {4, 3, 2, 1, 0};
  g.swp_index_data() = {4, 3, 2, 1, 0};
  Geometry grown = g;
  // Cutting {4, 3, 2, 1, 0} to two entries would leave the indices 4 and 3, which no longer exist,
  // so shrinking starts again from the identity.
  g.resize(2);
  EXPECT_EQ(g.ref_index_data(), (std::vector<int>{0, 1}));
  EXPECT_EQ(g.swp_index_data(), (std::vector<int>{0, 1}));
  // Growing can keep the permutation, since the old indices stay valid, and new points take their
  // own positions 5 and 6.
  grown.resize(7);
  EXPECT_EQ(grown.ref_index_data(), (std::vector<int>{4, 3, 2, 1, 0, 5, 6}));
  EXPECT_EQ(grown.swp_index_data(), (std::vector<int>{4, 3, 2, 1, 0, 5, 6}));
}

TEST(PointSet, ResetUndoesAnyPermutation) {
  std::mt19937 rng(7);
  for (int n : {1, 2, 5, 31}) {
    Geometry g = random_cloud(n, unsigned(n));
    const VecArray points = g.points_data(), normals = g.normals_data();
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<int> ref(un);
    std::iota(ref.begin(), ref.end(), 0);
    std::shuffle(ref.begin(), ref.end(), rng);
    VecArray sp(un), sn(un);
    std::vector<int> swp(un);
    // This builds by hand the state a reordered geometry has. With ref = {2, 0, 1}, position 0
    // stores point 2 and swp becomes {1, 2, 0}; the two arrays must be inverse to each other.
    for (int p = 0; p < n; ++p) {
      sp[std::size_t(p)] = points[std::size_t(ref[std::size_t(p)])];
      sn[std::size_t(p)] = normals[std::size_t(ref[std::size_t(p)])];
      swp[std::size_t(ref[std::size_t(p)])] = p;
    }
    g.points_data() = sp;
    g.normals_data() = sn;
    g.ref_index_data() = ref;
    g.swp_index_data() = swp;
    // point() takes an insertion index and goes through the swap array, so the reordered storage
    // is not visible here.
    for (int i = 0; i < n; ++i) EXPECT_EQ(g.point(i), points[std::size_t(i)]);
    g.reset();
    EXPECT_EQ(g.points_data(), points) << n;
    EXPECT_EQ(g.normals_data(), normals) << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(g.ref_index_data()[std::size_t(i)], i);
      EXPECT_EQ(g.swp_index_data()[std::size_t(i)], i);
    }
  }
}

TEST(PointSet, ColoursAndResizeWithColours) {
  Geometry g;
  for (int i = 0; i < 5; ++i)
    g.push_back(Vec3(float(i), 0, 0), Vec3(0, 0, 1), Eigen::Vector4f(0.1f * float(i), 0, 0, 1));
  // With the second argument set, the colour array follows the point count, down to 3 here and up
  // to 4 below.
  g.resize(3, true);
  EXPECT_EQ(g.size(), 3);
  EXPECT_EQ(g.colors().size(), 3u);
  g.request_colors(Eigen::Vector4f::Ones());
  g.resize(4, true);
  EXPECT_EQ(g.colors().size(), 4u);
  g.clear();
  EXPECT_EQ(g.size(), 0);
  EXPECT_FALSE(g.has_colors());
}

TEST(PointSet, PropertyRowsFollowPoints) {
  Geometry g;
  g.add_property<float>("quality");
  g.add_property<unsigned char>("label");
  // Adding a name that exists returns the index it already has, 0 for the first property, and
  // creates no second column.
  EXPECT_EQ(g.add_property<float>("quality"), 0);
  g.push_back(Vec3(0, 0, 0), Vec3(0, 0, 1));
  // Both forms of push_back, with and without a colour, must add a property row, or the rows drift
  // away from the points.
  g.push_back(Vec3(1, 0, 0), Vec3(0, 0, 1), Eigen::Vector4f::Ones());
  EXPECT_EQ(g.properties().size(), 2);
  g.resize(5);
  EXPECT_EQ(g.properties().size(), 5);
  EXPECT_TRUE(g.properties()._is_valid());
  Geometry copy(g);
  EXPECT_TRUE(copy.properties().match(g.properties()));
  g.clear();
  EXPECT_EQ(g.properties().size(), 0);
  // Clearing removes the rows but keeps the property definitions.
  EXPECT_TRUE(g.properties().has("label"));
}

TEST(PointSet, AabbAndAtView) {
  Geometry g = line_cloud({0, 3});
  g.push_back(Vec3(1, 4, 0), Vec3(1, 0, 0));
  g.compute_aabb();
  // The points span 3 along x, 4 along y and nothing along z, so the diagonal is the square root
  // of 9 + 16, which is 5.
  EXPECT_FLOAT_EQ(g.aabb_diag(), 5.0f);
  // Building reorders the storage, so the checks below also show that at(i) and point(i) still
  // mean the point inserted as number i.
  g.build_kdtree();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Vec3(g.at(i).pos()), g.point(i));
    EXPECT_EQ(Vec3(g.at(i).normal()), g.normal(i));
    EXPECT_EQ(g.at(i).pos().data(), g.point(i).data());  // a view, not a copy
  }
}

// ---- kd-tree layout -----------------------------------------------------------------------

TEST(KdTree, NodeIsOneWordWithSharedLeafBit) {
  using Node = orla::geometry::internal::KdNode<float>;
  static_assert(sizeof(Node) == 8, "one 64-bit word");
  Node inner, leaf;
  // The largest child index of 24 bits must survive beside a split value and a dimension. With 32
  // bits for the float and 2 for the dimension that makes 58 bits, which leaves bit 58 free for
  // the leaf flag.
  inner.set_inner(-2.5f, (1u << 24) - 1, 2);
  EXPECT_FALSE(inner.is_leaf());
  EXPECT_EQ(inner.split_value(), -2.5f);
  EXPECT_EQ(inner.first_child(), (1u << 24) - 1);
  EXPECT_EQ(inner.dim(), 2);
  // 65535 is the largest leaf size that fits 16 bits; larger leaves have to be split.
  leaf.set_leaf(123456789, 65535);
  EXPECT_TRUE(leaf.is_leaf());
  EXPECT_EQ(leaf.start(), 123456789);
  EXPECT_EQ(leaf.size(), 65535);
  // Bit 58 is set in a leaf and the five bits above it are zero.
  EXPECT_EQ(leaf.word >> 58, 1u);
}

TEST(KdTree, FortyPointsGiveRootAndTwoLeaves) {
  Geometry g = random_cloud(40, 1);
  g.build_kdtree();
  const auto& nodes = g.kdtree_nodes();
  // Even 40 points, fewer than the 64 a leaf may hold, get an inner root, so tests on tiny clouds
  // can read the split from node 0.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_FALSE(nodes[0].is_leaf());
  EXPECT_EQ(nodes[0].first_child(), 1u);
  EXPECT_TRUE(nodes[1].is_leaf());
  EXPECT_TRUE(nodes[2].is_leaf());
  EXPECT_EQ(nodes[1].size() + nodes[2].size(), 40);
  // The two leaves cover the storage without a gap: the right one starts where the left one ends.
  EXPECT_EQ(nodes[2].start(), nodes[1].size());
  for (int p = nodes[2].start(); p < 40; ++p)
    EXPECT_GE(g.points_data()[std::size_t(p)][nodes[0].dim()], nodes[0].split_value());
}

TEST(KdTree, IdenticalPointsMakeChainOfDepth32) {
  Geometry g;
  for (int i = 0; i < 200; ++i) g.push_back(Vec3(1, 2, 3), Vec3(0, 0, 1));
  g.build_kdtree();
  const auto& nodes = g.kdtree_nodes();
  // Identical points are never below the split value, so they all go right and each split adds an
  // empty left leaf: 1 + 2 * 32 = 65 nodes. The depth limit ends the chain, which would otherwise
  // go on without end.
  ASSERT_EQ(nodes.size(), 65u);  // 32 inner nodes, 32 empty left leaves, one right leaf
  int node = 0, depth = 1;
  while (!nodes[std::size_t(node)].is_leaf()) {
    const auto left = nodes[nodes[std::size_t(node)].first_child()];
    ASSERT_TRUE(left.is_leaf());
    EXPECT_EQ(left.size(), 0);
    // Children are stored side by side, so the right one is always the first child plus one.
    node = int(nodes[std::size_t(node)].first_child()) + 1;
    ++depth;
  }
  // `depth` counts the nodes on the path, 32 inner ones and the final leaf.
  EXPECT_EQ(depth, 33);
  // At the depth limit a leaf may hold more than 64 points, and the query below must still visit
  // all of them.
  EXPECT_EQ(nodes[std::size_t(node)].size(), 200);
  auto q = g.range_neighbors(Vec3(1, 2, 3), 0.01f);
  int count = 0;
  for (const auto& v : q) {
    (void)v;
    ++count;
  }
  EXPECT_EQ(count, 200);
}

TEST(KdTree, OverfullLeafIsSplitWithoutLosingPoints) {
  const int n = 70000;  // more than a 16-bit leaf count
  Geometry g;
  for (int i = 0; i < n; ++i) g.push_back(Vec3(1, 1, 1), Vec3(0, 0, 1));
  // The single point away from the others, at distance 4, gives the box an extent and lies outside
  // the query radius of 0.5.
  g.push_back(Vec3(5, 1, 1), Vec3(0, 0, 1));
  g.build_kdtree();
  long total = 0;
  for (const auto& node : g.kdtree_nodes())
    if (node.is_leaf()) total += node.size();
  EXPECT_EQ(total, n + 1);
  auto q = g.range_neighbors(Vec3(1, 1, 1), 0.5f);
  std::vector<char> seen(std::size_t(n + 1), 0);
  int count = 0;
  for (const auto& v : q) {
    ++count;
    // The count alone would accept one point visited twice and another missed; with the marks, n
    // visits must also be n different points.
    seen[std::size_t(v.index())] = 1;
  }
  EXPECT_EQ(count, n);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
  auto knn = knn_pairs(g.k_nearest_neighbors(n, 3));
  // Index n is the distant point, so its nearest neighbour is 4 away and the squared distance is
  // 16.
  EXPECT_FLOAT_EQ(knn[0].second, 16.0f);
}

TEST(KdTree, BuildKeepsInsertionAccessAndResetRestoresOrder) {
  Geometry g = random_cloud(5000, 3);
  const VecArray points = g.points_data(), normals = g.normals_data();
  g.build_kdtree();
  EXPECT_NE(g.points_data(), points);  // storage reordered
  for (int i = 0; i < g.size(); ++i) {
    ASSERT_EQ(g.point(i), points[std::size_t(i)]);
    ASSERT_EQ(g.normal(i), normals[std::size_t(i)]);
  }
  // The nodes and the stored points are copied, because the second build replaces what the
  // accessors refer to.
  const auto nodes = g.kdtree_nodes();
  const VecArray stored = g.points_data();
  g.build_kdtree();  // building twice = building once
  ASSERT_EQ(g.kdtree_nodes().size(), nodes.size());
  // The packed words are compared, so split values, child indices and leaf ranges must agree bit
  // for bit.
  for (std::size_t k = 0; k < nodes.size(); ++k) EXPECT_EQ(g.kdtree_nodes()[k].word, nodes[k].word);
  EXPECT_EQ(g.points_data(), stored);
  g.reset_kdtree();
  EXPECT_FALSE(g.has_kdtree());
  EXPECT_EQ(g.points_data(), points);
  EXPECT_EQ(g.normals_data(), normals);
}

TEST(KdTree, LeavesFollowSplitsAndSize) {
  // On a grid of 0.05 many coordinates repeat, so points equal to a split value can occur and the
  // side they go to matters.
  Geometry g = random_cloud(20000, 4, 0.05f);
  g.build_kdtree();
  const auto& nodes = g.kdtree_nodes();
  long total = 0;
  for (const auto& node : nodes) {
    if (node.is_leaf()) {
      EXPECT_LE(node.size(), 64);
      total += node.size();
      continue;
    }
    // Each leaf is checked against the split of its direct parent only; pairs of inner children
    // are checked when the loop reaches them.
    const auto& l = nodes[node.first_child()];
    const auto& r = nodes[node.first_child() + 1];
    if (l.is_leaf()) {
      // Left is strictly below the split and right is equal or above. A search that treated the
      // border differently could skip points lying on it.
      for (int p = l.start(); p < l.start() + l.size(); ++p)
        EXPECT_LT(g.points_data()[std::size_t(p)][node.dim()], node.split_value());
    }
    if (r.is_leaf()) {
      for (int p = r.start(); p < r.start() + r.size(); ++p)
        EXPECT_GE(g.points_data()[std::size_t(p)][node.dim()], node.split_value());
    }
  }
  EXPECT_EQ(total, 20000);
}

// ---- range queries -----------------------------------------------------------------------

TEST(RangeQuery, StrictRadius) {
  Geometry g = line_cloud({0.5f, 1.0f, 1.5f});
  g.build_kdtree();
  std::vector<int> ids;
  for (const auto& v : g.range_neighbors(Vec3::Zero(), 1.0f)) {
    ids.push_back(v.index());
    // The body is meant to run for the point at 0.5 alone, whose squared distance is 0.25. The
    // point at exactly 1.0 is outside, as the comparison is strict.
    EXPECT_FLOAT_EQ(v.squaredDistance(), 0.25f);
    EXPECT_EQ(v.pos(), Vec3(0.5f, 0, 0));
  }
  EXPECT_EQ(ids, (std::vector<int>{0}));
}

TEST(RangeQuery, IndexQuerySkipsOnlyItself) {
  // Indices 3 and 4 both lie at x = 3. A query that skipped neighbours at distance zero, instead
  // of its own index, would lose point 4.
  Geometry g = line_cloud({0, 1, 2, 3, 3, 4});
  g.build_kdtree();
  RangeIndexQuery q;
  q.setTopology(g);
  q.setRadius(1.5f);
  q.set_index(3);
  std::vector<int> ids = range_ids(q);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{2, 4, 5}));  // the coincident point 4 is returned
}

TEST(RangeQuery, MatchesBruteForceOnRandomClouds) {
  for (float quantum : {0.0f, 0.1f}) {
    Geometry g = random_cloud(3000, 11, quantum);
    // Copied before the build, so the brute-force search uses insertion order and its positions
    // are directly the expected ids.
    const VecArray points = g.points_data();
    g.build_kdtree();
    RangeIndexQuery q;
    q.setTopology(&g);
    q.setRadius(0.2f);
    for (int i = 0; i < g.size(); i += 7) {
      q.set_index(i);
      std::vector<int> got = range_ids(q), expected;
      for (int j = 0; j < g.size(); ++j)
        if (j != i && (points[std::size_t(j)] - points[std::size_t(i)]).squaredNorm() < 0.04f)
          expected.push_back(j);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected) << i;
    }
    // A query around a free position has no point of its own to skip, so this expected list has no
    // exclusion.
    const Vec3 c(0.1f, -0.2f, 0.05f);
    std::vector<int> got, expected;
    for (const auto& v : g.range_neighbors(c, 0.3f)) got.push_back(v.index());
    for (int j = 0; j < g.size(); ++j)
      if ((points[std::size_t(j)] - c).squaredNorm() < 0.09f) expected.push_back(j);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
  }
}

// ---- k-nearest queries -------------------------------------------------------------------

TEST(KnnQuery, FivePointsOnALine) {
  Geometry g = line_cloud({0, 1, 2, 3, 4});
  g.build_kdtree();
  const auto& nodes = g.kdtree_nodes();
  // The split is halfway between 0 and 4, and the point at exactly 2 goes right, which makes
  // leaves of two and three points.
  EXPECT_EQ(nodes[0].split_value(), 2.0f);
  EXPECT_EQ(nodes[1].size(), 2);
  EXPECT_EQ(nodes[2].size(), 3);
  auto got = knn_pairs(g.k_nearest_neighbors(2, 10));
  ASSERT_EQ(got.size(), 10u);
  // Ties keep the order of arrival. Point 2 shares the right leaf with 3 and 4, so 3 is met before
  // 1 at distance 1, and 4 before 0 at squared distance 4.
  const std::vector<std::pair<int, float>> first{{3, 1.f}, {1, 1.f}, {4, 4.f}, {0, 4.f}};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(got[k], first[k]) << k;
  // Four neighbours exist for ten requested, so six slots remain, and iteration still passes over
  // them.
  for (std::size_t k = 4; k < 10; ++k) EXPECT_EQ(got[k], std::make_pair(-1, kMax)) << k;
}

TEST(KnnQuery, FarLeafIsSearchedUntilKNeighboursAreHeld) {
  Geometry g = line_cloud({0, 0.1f, 10, 10.1f});
  g.build_kdtree();
  EXPECT_FLOAT_EQ(g.kdtree_nodes()[0].split_value(), 5.05f);
  // The near leaf offers one neighbour besides the query point. The far one must be opened
  // although it is much further away, because a search may not prune before it holds k results.
  auto got = knn_pairs(g.k_nearest_neighbors(0, 2));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 1);
  EXPECT_EQ(got[1].first, 2);
  EXPECT_FLOAT_EQ(got[1].second, 100.0f);
  // A query that has not been iterated holds no results.
  EXPECT_FLOAT_EQ(g.k_nearest_neighbors(0, 2).knn().size(), 0);
}

TEST(KnnQuery, MatchesBruteForceOnRandomClouds) {
  for (float quantum : {0.0f, 0.1f}) {
    Geometry g = random_cloud(3000, 12, quantum);
    const VecArray points = g.points_data();
    g.build_kdtree();
    for (int k : {1, 10, 40}) {
      auto q = g.k_nearest_neighbors(0, k);
      for (int i = 0; i < g.size(); i += 13) {
        // One query object serves all points, so results of the previous search must not leak into
        // the next.
        q.set_index(i);
        std::vector<float> expected;
        for (int j = 0; j < g.size(); ++j)
          if (j != i)
            expected.push_back((points[std::size_t(j)] - points[std::size_t(i)]).squaredNorm());
        std::sort(expected.begin(), expected.end());
        int pos = 0;
        for (const auto& v : q) {
          ASSERT_NE(v.index(), i);
          // Distances are compared rather than ids, since tied neighbours may come in another
          // order than in the sorted list. The next check ties each distance to the id returned
          // with it.
          ASSERT_EQ(v.squaredDistance(), expected[std::size_t(pos)]) << i << " " << k << " " << pos;
          ASSERT_EQ(v.squaredDistance(), (g.point(v.index()) - g.point(i)).squaredNorm());
          ++pos;
        }
        ASSERT_EQ(pos, k);
      }
    }
  }
}

TEST(LimitedQueue, KeepsSmallestAndTieOrder) {
  using Pair = orla::geometry::PairIndexDistance<float>;
  // A queue of capacity zero refuses what is pushed and must not write into storage it does not
  // have.
  orla::geometry::limited_priority_queue<Pair> q(3), none(0);
  EXPECT_FALSE(none.push(Pair(0, 1)));
  EXPECT_TRUE(q.push(Pair(0, 5)));
  EXPECT_TRUE(q.push(Pair(1, 2)));
  EXPECT_TRUE(q.push(Pair(2, 5)));
  EXPECT_TRUE(q.full());
  EXPECT_FALSE(q.push(Pair(3, 5)));  // equal to the largest: not stored
  // Before this push the order is 1, 0, 2 with distances 2, 5, 5. The new entry goes behind the
  // equal distance 2, and entry 2, last of the equal fives, falls out.
  EXPECT_TRUE(q.push(Pair(4, 2)));   // after the equal one, the last dropped
  std::vector<int> ids;
  for (const auto& p : q) ids.push_back(p.index);
  EXPECT_EQ(ids, (std::vector<int>{1, 4, 0}));
  EXPECT_EQ(q.bottom().index, 0);
  q.clear();
  EXPECT_TRUE(q.empty());
  // Clearing also resets the slots to index -1, so a later reader of the container finds no old
  // neighbour.
  EXPECT_EQ(q.container()[0].index, -1);
}

// ---- trees that answer nothing -----------------------------------------------------------

TEST(KdTree, EmptySetAndMissingTreeAnswerNothing) {
  Geometry empty;
  empty.build_kdtree();
  // A tree over no points counts as built, which differs from having no tree, though both answer
  // queries with nothing.
  EXPECT_TRUE(empty.has_kdtree());
  EXPECT_EQ(empty.range_neighbors(Vec3::Zero(), 10.f).begin(),
            empty.range_neighbors(Vec3::Zero(), 10.f).end());
  RangeIndexQuery q;
  q.setTopology(empty);
  q.setRadius(1.f);
  // Index 0 does not exist in an empty set, so the query must finish without reading a point for
  // it.
  q.set_index(0);
  EXPECT_TRUE(range_ids(q).empty());
  auto knn = empty.k_nearest_neighbors(0, 3);
  // Iteration still gives the three requested slots, while the result queue itself stays empty.
  for (const auto& v : knn) EXPECT_EQ(v.index(), -1);
  EXPECT_TRUE(knn.knn().empty());

  Geometry g = random_cloud(100, 5);
  g.build_kdtree();
  Geometry copy(g), assigned;
  assigned.push_back(Vec3::Zero(), Vec3::Zero());
  // The target has a tree of its own before the assignment. Kept, it would describe one point
  // while the geometry holds a hundred.
  assigned.build_kdtree();
  assigned = g;
  for (Geometry* c : {&copy, &assigned}) {
    EXPECT_FALSE(c->has_kdtree());
    EXPECT_EQ(c->range_neighbors(Vec3::Zero(), 10.f).begin(),
              c->range_neighbors(Vec3::Zero(), 10.f).end());
    c->build_kdtree();
    int count = 0;
    for (const auto& v : c->range_neighbors(Vec3::Zero(), 10.f)) count += v.index() >= 0;
    EXPECT_EQ(count, 100);
  }
  g.push_back(Vec3::Zero(), Vec3::Zero());  // a changed point set has no tree
  EXPECT_FALSE(g.has_kdtree());
}

TEST(KdTree, QueriesFromSeveralThreadsShareOneTree) {
  Geometry g = random_cloud(4000, 21);
  g.build_kdtree();
  // Each call makes its own query objects, because these keep the current index and results. The
  // threads share just the geometry and its tree, which they read.
  auto run = [&g](std::vector<float>& out) {
    auto knn = g.k_nearest_neighbors(0, 8);
    RangeIndexQuery range;
    range.setTopology(g);
    range.setRadius(0.1f);
    for (int i = 0; i < g.size(); ++i) {
      knn.set_index(i);
      float sum = 0;
      // Float sums depend on the order of addition, so the exact comparison at the end covers the
      // visiting order as well as the neighbours found.
      for (const auto& v : knn) sum += v.squaredDistance();
      range.set_index(i);
      for (const auto& v : range) sum += float(v.index());
      out.push_back(sum);
    }
  };
  std::vector<float> serial;
  run(serial);
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  // std::thread copies its arguments unless they are wrapped in std::ref. The outer vector has its
  // full size already, so the references stay valid while the threads run.
  for (auto& r : results) threads.emplace_back(run, std::ref(r));
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, serial);
}

// The compact tree of the descriptor computation meets the points in the order of the
// geometry's own range queries (so sums over neighbours come out the same), both visit the
// same points, and the points are found at storage positions whose ids name them.
TEST(PointTree, RangeVisitsMatchTheGeometrysQueries) {
  Geometry g = random_cloud(5000, 33);
  // Points 5000 to 5299 repeat the positions of 0 to 299, so the order among equal points is
  // tested too.
  for (int i = 0; i < 300; ++i) g.push_back(g.at(i).pos(), Vec3::UnitZ());  // coincident pairs
  orla::geometry::PointTree::VectorArray positions;
  std::vector<int> ids;
  for (int i = 0; i < g.size(); ++i) {
    positions.push_back(g.at(i).pos());
    ids.push_back(i);
  }
  // The compact tree is built from insertion order, before the geometry reorders its own storage,
  // so both start from the same sequence.
  const orla::geometry::PointTree tree(positions, ids);
  g.build_kdtree();
  ASSERT_EQ(tree.size(), g.size());
  EXPECT_EQ(tree.nodes().size(), g.kdtree_nodes().size());
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.1f, 1.1f);
  for (int k = 0; k < 400; ++k) {
    // Even queries centre on a point of the cloud. Odd ones are free positions, some above the
    // cloud's z limit of 0.3, so empty results occur as well.
    const Vec3 c = k % 2 ? Vec3(u(rng), u(rng), u(rng)) : g.at(k).pos();
    const float r = k % 3 == 0 ? 0.02f : 0.15f;
    std::vector<int> expected, got, storage;
    for (const auto& v : g.range_neighbors(c, r)) expected.push_back(v.index());
    // The visitor receives a storage position, which the tree's ids turn into an insertion index.
    // The geometry's own visitor needs its reference array for the same step.
    tree.visit_range(c, r, [&](int p) { got.push_back(tree.ids()[std::size_t(p)]); });
    g.visit_range(c, r, [&](int p) { storage.push_back(g.ref_index_data()[std::size_t(p)]); });
    // The lists are not sorted, so a difference in visiting order fails even when the same points
    // are found.
    EXPECT_EQ(got, expected) << "query " << k;
    EXPECT_EQ(storage, expected) << "query " << k;
    // A stride of 997 samples six of the 5300 storage positions per query.
    for (int p = 0; p < tree.size(); p += 997)
      EXPECT_EQ(tree.point(p), g.at(tree.ids()[std::size_t(p)]).pos());
  }
  const orla::geometry::PointTree empty({}, {});
  int visits = 0;
  empty.visit_range(Vec3::Zero(), 1.f, [&](int) { ++visits; });
  EXPECT_EQ(visits, 0);
}
