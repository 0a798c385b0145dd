/*
 * Readies a point cloud for later work and measures what it holds. Points can be taken out and put
 * back at their old indices, which works because both directions walk one ascending index list
 * beside the points. Whatever moves or rescales points discards the kd-tree first, and the three
 * checks of the normals build it again when it is missing, which is why they take a cloud they may
 * change. Those checks look at evenly spaced samples in parallel and return their default result
 * when there are too few points or no normal for each.
 */
#include "geometry/prepare.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <parallel/algorithm>
#include <utility>

namespace orla::geometry {

namespace {

// Up to this many evenly spaced points stand for the cloud in the measures that sample it.
constexpr int kSampled = 65536;

// The s-th of `samples` evenly spaced points of a cloud of n.
int sampled_point(int s, int n, int samples) { return int(std::int64_t(s) * n / samples); }

// Whether the cloud has at least `least` points and a normal for each, with its kd-tree built.
bool ready_for_normal_check(orla::Geometry& cloud, int least) {
  if (cloud.size() < least || int(cloud.normals_data().size()) != cloud.size()) return false;
  if (!cloud.has_kdtree()) cloud.build_kdtree();
  return true;
}

}  // namespace

// A single NaN or infinite coordinate is enough to list a point. The indices come out ascending,
// as drop_points needs them.
std::vector<int> non_finite_points(const orla::Geometry& cloud) {
  std::vector<int> out;
  const int n = cloud.size();
  for (int i = 0; i < n; ++i)
    if (!cloud.point(i).allFinite()) out.push_back(i);
  return out;
}

// Compacts the cloud in place and returns the old index of every point kept. `drop` must ascend
// without duplicates, since a single cursor follows it: {1, 3} out of 5 points keeps {0, 2, 4},
// but with {3, 1} the cursor would wait at 1 after i has passed it, and point 1 would stay.
std::vector<int> drop_points(orla::Geometry& cloud, const std::vector<int>& drop) {
  cloud.reset_kdtree();
  const int n = cloud.size();
  auto& points = cloud.points_data();
  auto& normals = cloud.normals_data();
  auto& colors = cloud.colors_data();
  // An array whose size differs from the number of points counts as absent. This has to be settled
  // before the resize below changes the sizes.
  const bool with_normals = int(normals.size()) == n;
  const bool with_colors = int(colors.size()) == n;
  std::vector<int> kept;
  // The min keeps the unsigned subtraction from wrapping round when `drop` is longer than the
  // cloud.
  kept.reserve(std::size_t(n) - std::min(drop.size(), std::size_t(n)));
  std::size_t d = 0;
  for (int i = 0; i < n; ++i) {
    if (d < drop.size() && drop[d] == i) {
      ++d;
      continue;
    }
    const std::size_t to = kept.size();
    // `to` never exceeds i, so a write lands only on a slot that has already been read.
    points[to] = points[std::size_t(i)];
    if (with_normals) normals[to] = normals[std::size_t(i)];
    if (with_colors) colors[to] = colors[std::size_t(i)];
    kept.push_back(i);
  }
  const int m = int(kept.size());
  cloud.resize(m, with_colors);
  if (!with_normals) normals.clear();  // resizing the points gave the cloud normals
  return kept;
}

// Call this before drop_points: the indices refer to the full cloud. Normals or colours the cloud
// lacks leave their array empty, which restore_points takes as none saved.
RemovedPoints removed_points(const orla::Geometry& cloud, const std::vector<int>& indices) {
  RemovedPoints removed;
  removed.indices = indices;
  const std::size_t n = std::size_t(cloud.size());
  const bool with_normals = cloud.normals_data().size() == n;
  const bool with_colors = cloud.colors_data().size() == n;
  for (const int i : indices) {
    const std::size_t k = std::size_t(i);
    removed.points.push_back(cloud.points_data()[k]);
    if (with_normals) removed.normals.push_back(cloud.normals_data()[k]);
    if (with_colors) removed.colors.push_back(cloud.colors_data()[k]);
  }
  return removed;
}

// Undoes drop_points. The removed indices are positions in the restored cloud, again ascending.
// With 3 kept points and removed {1, 3}, slots 4 down to 0 receive kept 2, removed 3, kept 1,
// removed 1, kept 0.
void restore_points(orla::Geometry& cloud, const RemovedPoints& removed) {
  if (removed.indices.empty()) return;
  cloud.reset_kdtree();
  auto& points = cloud.points_data();
  auto& normals = cloud.normals_data();
  auto& colors = cloud.colors_data();
  const std::size_t m = points.size();
  const std::size_t n = m + removed.indices.size();
  // Without m > 0 an emptied cloud would match with 0 == 0 and claim normals it does not have;
  // this way the removed points alone decide.
  const bool kept_normals = m > 0 && normals.size() == m;
  const bool kept_colors = m > 0 && colors.size() == m;
  const bool with_normals = kept_normals || !removed.normals.empty();
  const bool with_colors = kept_colors || !removed.colors.empty();
  // Where only the removed points bring normals, the kept ones get zero vectors; the loop below
  // does the same the other way round.
  if (with_normals && !kept_normals) normals.assign(m, Eigen::Vector3f::Zero());
  if (with_colors && !kept_colors) colors.assign(m, orla::Geometry::ColorType::Zero());
  cloud.resize(int(n), with_colors);
  if (!with_normals) normals.clear();
  // back to front, so that no kept point is overwritten before it has moved
  std::size_t r = removed.indices.size();
  std::size_t j = m;
  for (std::size_t k = n; k-- > 0;) {
    // r counts the removed points still to be placed, so r - 1 is the one with the highest index.
    if (r > 0 && std::size_t(removed.indices[r - 1]) == k) {
      --r;
      points[k] = removed.points[r];
      if (with_normals)
        normals[k] = removed.normals.empty() ? Eigen::Vector3f::Zero() : removed.normals[r];
      if (with_colors)
        colors[k] = removed.colors.empty() ? orla::Geometry::ColorType::Zero() : removed.colors[r];
    } else {
      --j;
      points[k] = points[j];
      if (with_normals) normals[k] = normals[j];
      if (with_colors) colors[k] = colors[j];
    }
  }
}

// Finds points with exactly equal coordinates by sorting, so that equals stand side by side. The
// coordinates must be finite: a NaN is unequal to everything yet less than nothing, which breaks
// the ordering the sort relies on.
RepeatedPoints repeated_points(const orla::Geometry& cloud) {
  RepeatedPoints out;
  const int n = cloud.size();
  std::vector<int> order(std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) order[std::size_t(i)] = i;
  const auto before = [&cloud](int a, int b) {
    const Eigen::Vector3f &p = cloud.point(a), &q = cloud.point(b);
    if (p.x() != q.x()) return p.x() < q.x();
    if (p.y() != q.y()) return p.y() < q.y();
    if (p.z() != q.z()) return p.z() < q.z();
    // The index breaks ties, so each run of equals starts with its lowest index: if points 2, 5
    // and 7 coincide, the pairs are (5, 2) and (7, 2).
    return a < b;
  };
  __gnu_parallel::sort(order.begin(), order.end(), before);
  std::vector<std::pair<int, int>> repeats;  // (index, first)
  for (std::size_t k = 1, start = 0; k < order.size(); ++k) {
    if (cloud.point(order[k]) == cloud.point(order[start]))
      repeats.emplace_back(order[k], order[start]);
    else
      start = k;
  }
  // Back from coordinate order to ascending index, the order drop_points takes.
  std::sort(repeats.begin(), repeats.end());
  for (const auto& [index, first] : repeats) {
    out.indices.push_back(index);
    out.first.push_back(first);
  }
  return out;
}

// Picks the power of two that brings the cloud's extent into [1, 2) where the limits below allow
// it: an extent of 1000 gives -9, and 1000 / 512 is about 1.95. The extent is the widest 5% to 95%
// range of the three axes, so a few stray points do not set it. A result of 0 leaves the cloud as
// it is.
int working_scale_exponent(const orla::Geometry& cloud) {
  const int n = cloud.size();
  if (n == 0) return 0;
  const int samples = std::min(n, kSampled);
  std::vector<float> values(static_cast<std::size_t>(samples));
  float extent = 0.f;
  for (int axis = 0; axis < 3; ++axis) {
    for (int s = 0; s < samples; ++s)
      values[std::size_t(s)] = cloud.point(sampled_point(s, n, samples))[axis];
    // nth_element only reorders the values, so the second quantile can work on what the first left
    // behind. With 65536 samples the positions are 3276 and 62258.
    const auto at = [&values](double q) {
      auto k = values.begin() + std::ptrdiff_t(q * double(values.size() - 1));
      std::nth_element(values.begin(), k, values.end());
      return *k;
    };
    const float low = at(0.05), high = at(0.95);
    extent = std::max(extent, high - low);
  }
  if (!(extent > 0.f) || !std::isfinite(extent)) return 0;
  // Every coordinate stays a normal number (no bit is lost either way) and far from overflow.
  float largest = 0.f, smallest = std::numeric_limits<float>::infinity();
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      const float c = std::fabs(cloud.point(i)[a]);
      largest = std::max(largest, c);
      if (c > 0.f) smallest = std::min(smallest, c);
    }
  if (!std::isfinite(largest)) return 0;
  // Going down, no normal coordinate may become subnormal (a subnormal one keeps e >= 0).
  const int lowest = !std::isfinite(smallest)                        ? -1000
                     : smallest >= std::numeric_limits<float>::min() ? -126 - std::ilogb(smallest)
                                                                     : 0;
  // Keeps the largest coordinate below 2^101, where float ends at 2^128; a largest of 1000 allows
  // up to 100 - 9 = 91.
  const int highest = 100 - std::ilogb(largest);
  // Coordinates from 2^-120 to 2^110 give lowest -6 and highest -10: no exponent suits both ends,
  // and std::clamp is undefined for crossed bounds.
  if (lowest > highest) return 0;
  return std::clamp(-std::ilogb(extent), lowest, highest);
}

// A power of two changes only the exponent bits, so with an exponent from working_scale_exponent a
// second call with its negative restores every coordinate exactly. Normals keep their direction
// under a uniform scale and are not touched.
void scale_points(orla::Geometry& cloud, int exponent) {
  if (exponent == 0) return;
  cloud.reset_kdtree();
  for (int i = 0; i < cloud.size(); ++i) {
    Eigen::Vector3f& p = cloud.point(i);
    for (int a = 0; a < 3; ++a) p[a] = std::ldexp(p[a], exponent);
  }
}

// Hashes bit patterns in point order, so reordered points or a -0 in place of 0 give a different
// input. Colours are not included.
std::uint64_t cloud_fingerprint(const orla::Geometry& cloud) {
  // FNV-1a over 32-bit words, then a final avalanche (splitmix64's)
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&h](std::uint32_t w) {
    h ^= w;
    h *= 0x100000001b3ull;
  };
  const int n = cloud.size();
  add(std::uint32_t(n));
  const bool with_normals = int(cloud.normals_data().size()) == n;
  // Tells a cloud without normals apart from one that has them, before any coordinate is added.
  add(with_normals ? 1u : 0u);
  for (int i = 0; i < n; ++i) {
    for (int d = 0; d < 3; ++d) {
      std::uint32_t w;
      std::memcpy(&w, &cloud.point(i)[d], 4);
      add(w);
    }
    if (!with_normals) continue;
    for (int d = 0; d < 3; ++d) {
      std::uint32_t w;
      std::memcpy(&w, &cloud.normal(i)[d], 4);
      add(w);
    }
  }
  // Each of these steps can be inverted on 64 bits, so the mixing itself makes no two values of h
  // collide.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

// The lengths reported are those before scaling. A normal of zero, NaN or infinite length is
// counted in no_direction and left unchanged.
NormalLengths normalise_normals(orla::Geometry& cloud) {
  NormalLengths r;
  r.min_length = std::numeric_limits<float>::infinity();
  r.max_length = 0.f;
  for (auto& nrm : cloud.normals_data()) {
    const float len = nrm.norm();
    if (!std::isfinite(len) || !(len > 0.f)) {
      ++r.no_direction;
      continue;
    }
    r.min_length = std::min(r.min_length, len);
    r.max_length = std::max(r.max_length, len);
    if (std::abs(len - 1.f) <= 1e-5f) continue;  // unit to float precision: left bit for bit
    ++r.rescaled;
    nrm /= len;
  }
  // No normal had a usable length, so the minimum is still its infinite start value.
  if (r.max_length == 0.f) r.min_length = 0.f;
  return r;
}

// Measures how often neighbouring normals point against each other. Pairs run from a sampled point
// to its neighbour, so two sampled points that list each other count twice. With no pairs the
// fraction is 0.
OrientationCheck check_orientation(orla::Geometry& cloud, int k, double limit) {
  OrientationCheck r;
  const int n = cloud.size();
  if (!ready_for_normal_check(cloud, 2)) return r;
  k = std::clamp(k, 1, 64);
  const int samples = std::min(n, kSampled);
  long pairs = 0, opposed = 0;
#pragma omp parallel reduction(+ : pairs, opposed)
  {
    // One query per thread, because set_index changes it; the 0 is only a starting index.
    auto query = cloud.k_nearest_neighbors(0, k);
#pragma omp for schedule(static)
    for (int s = 0; s < samples; ++s) {
      const int i = sampled_point(s, n, samples);
      query.set_index(i);
      const Eigen::Vector3f p = cloud.point(i);
      const Eigen::Vector3f ni = cloud.normal(i);
      for (const auto& nb : query) {
        const int j = nb.index();
        if (j < 0) continue;
        const Eigen::Vector3f d = cloud.point(j) - p;
        const Eigen::Vector3f nj = cloud.normal(j);
        const float depth = ni.dot(d), length = d.norm();
        // Skips neighbours more than 30 degrees out of the tangent plane (sin 30 = 0.5), such as
        // those round an edge. This takes ni to be of unit length, so normalise_normals belongs
        // before it.
        if (std::abs(depth) > 0.5f * length) continue;
        // the other face of a wall thinner than the spacing: each point lies behind the other's
        // tangent plane, and their normals point apart as they should
        if (depth < -0.1f * length * ni.norm() && nj.dot(-d) < -0.1f * length * nj.norm()) continue;
        ++pairs;
        // Opposed means more than 120 degrees apart, as cos 120 = -0.5.
        if (ni.dot(nj) < -0.5f * ni.norm() * nj.norm()) ++opposed;
      }
    }
  }
  r.pairs = pairs;
  r.opposed = opposed;
  r.opposed_fraction = pairs ? double(opposed) / double(pairs) : 0.0;
  r.consistent = r.opposed_fraction <= limit;
  return r;
}

// Compares each sampled normal with a plane fitted to its neighbourhood, ignoring which side the
// normal points to.
NormalFit check_normal_fit(orla::Geometry& cloud, int k, double limit) {
  NormalFit r;
  const int n = cloud.size();
  if (!ready_for_normal_check(cloud, 3)) return r;
  // At least 3 points are present here, so the upper bound n - 1 cannot fall below the lower bound
  // 2.
  k = std::clamp(k, 2, std::min(64, n - 1));
  const int samples = std::min(n, kSampled);
  long flat = 0, misfit = 0;
#pragma omp parallel reduction(+ : flat, misfit)
  {
    auto query = cloud.k_nearest_neighbors(0, k);
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
#pragma omp for schedule(static)
    for (int s = 0; s < samples; ++s) {
      const int i = sampled_point(s, n, samples);
      query.set_index(i);
      const Eigen::Vector3f p = cloud.point(i);
      Eigen::Vector3d mean = Eigen::Vector3d::Zero();  // of the offsets from the point
      Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
      // Starts at 1 for the point itself, whose zero offset adds nothing to either sum.
      int count = 1;
      for (const auto& nb : query) {
        if (nb.index() < 0) continue;
        const Eigen::Vector3d q = (cloud.point(nb.index()) - p).cast<double>();
        mean += q;
        scatter += q * q.transpose();
        ++count;
      }
      if (count < 3) continue;
      mean /= double(count);
      // The covariance as mean of products minus product of means. Taking offsets from the point
      // keeps both terms small, so their difference loses few digits even far from the origin.
      solver.computeDirect(scatter / double(count) - mean * mean.transpose());
      const Eigen::Vector3d spread = solver.eigenvalues();  // ascending
      // Only neighbourhoods with a clear plane are judged: the smallest variance may be at most a
      // tenth of the middle one. The negated form also skips NaN.
      if (!(spread[0] <= 0.1 * spread[1])) continue;
      ++flat;
      const Eigen::Vector3d plane = solver.eigenvectors().col(0);
      // A misfit is more than 45 degrees off the plane's normal, again for normals of unit length.
      if (std::abs(plane.dot(cloud.normal(i).cast<double>())) < std::sqrt(0.5)) ++misfit;
    }
  }
  r.sampled = samples;
  r.flat = flat;
  r.misfit = misfit;
  r.misfit_fraction = flat ? double(misfit) / double(flat) : 0.0;
  // Too few flat neighbourhoods prove nothing and pass: 10000 samples need 500 flat ones before
  // the limit applies, 1000 samples need 64.
  r.fits = flat < std::max<long>(64, samples / 20) || r.misfit_fraction <= limit;
  return r;
}

// Finds the share of sampled points that have the opposite face of a wall among their k
// neighbours. Such pairs are what check_orientation leaves out when both points lie clearly behind
// each other.
ThinWalls check_thin_walls(orla::Geometry& cloud, int k, double limit) {
  ThinWalls r;
  const int n = cloud.size();
  if (!ready_for_normal_check(cloud, 2)) return r;
  k = std::clamp(k, 1, std::min(64, n - 1));
  const int samples = std::min(n, kSampled);
  long across = 0;
#pragma omp parallel reduction(+ : across)
  {
    auto query = cloud.k_nearest_neighbors(0, k);
#pragma omp for schedule(static)
    for (int s = 0; s < samples; ++s) {
      const int i = sampled_point(s, n, samples);
      query.set_index(i);
      const Eigen::Vector3f p = cloud.point(i);
      const Eigen::Vector3f ni = cloud.normal(i);
      for (const auto& nb : query) {
        const int j = nb.index();
        if (j < 0) continue;
        const Eigen::Vector3f nj = cloud.normal(j);
        // The neighbour must lie behind the tangent plane and face more than 120 degrees away, so
        // the result depends on normals that are already oriented.
        if (ni.dot(cloud.point(j) - p) < 0.f && ni.dot(nj) < -0.5f * ni.norm() * nj.norm()) {
          ++across;
          // One such neighbour is enough; a point counts once, which keeps the fraction between 0
          // and 1.
          break;
        }
      }
    }
  }
  r.sampled = samples;
  r.across = across;
  r.across_fraction = double(across) / double(samples);
  r.thin = r.across_fraction >= limit;
  return r;
}

}  // namespace orla::geometry
