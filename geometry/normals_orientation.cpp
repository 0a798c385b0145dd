// Steps 2 and 3 of the normal estimate: one consistent orientation per connected piece, by the
// plain rule and along arcs, turned outward by the piece's support points.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numeric>
#include <queue>
#include <thread>
#include <vector>

#include "geometry/normals_steps.h"

namespace orla::geometry::normal_steps {

namespace {

struct Edge {
  float weight;
  int to;
  int from;
  bool operator<(const Edge& o) const { return weight < o.weight; }
};

// The normal that point b would have if the surface ran from point a to b along a circular arc:
// a's normal mirrored in the plane halfway between their fit centroids. Across a sheet that
// bends (a fillet, a crease, the tip of a thin wedge) this turns with the surface, where the
// plain rule (b's normal on the side of a's) turns the normal back at every bend of more than
// 90 degrees. Noise makes the centroids' offset along the normals unreliable: the mirror is
// weighed down where the centroids are close compared with four times the cloud's noise (the
// median residual of the fits; the residual of a single fit is no measure of it, since it is
// largest at the very folds the mirror is for), down to a's normal itself.
Vec3 arc_prediction(const Fit& a, const Vec3& na, const Fit& b, float noise) {
  const Vec3 d = b.centroid - a.centroid;
  const float len2 = d.squaredNorm();
  if (!(len2 > 0.f) || !std::isfinite(len2)) return na;
  const float weight = len2 / (len2 + 16.f * noise * noise);
  return na - (2.f * weight * na.dot(d) / len2) * d;
}

// Step 2. One orientation per piece: from the flattest point not yet reached, the edge whose
// prediction best agrees with the normal at its end first (a maximum spanning tree traversal),
// that normal taking the side of the prediction. The prediction is the arc's when follow_arcs,
// else the normal at the edge's start (the plain rule; an infinite noise makes arc_prediction
// that).
Pieces orient_consistently(const PlaneFits& planes, bool follow_arcs, VecArray& normals,
                           const Progress& progress) {
  const int n = int(normals.size());
  const int kg = planes.kg;
  const auto& fits = planes.fits;
  const auto& graph = planes.graph;
  const float noise = follow_arcs ? median_residual(fits) : std::numeric_limits<float>::infinity();
  Pieces pieces;
  auto& piece = pieces.of_point;
  piece.assign(static_cast<std::size_t>(n), -1);
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return fits[std::size_t(a)].spread < fits[std::size_t(b)].spread;
  });
  std::vector<std::uint8_t> reached(std::size_t(n), 0);
  std::vector<float> best(std::size_t(n), -1.f);
  std::vector<Edge> storage;
  storage.reserve(std::size_t(std::min(n, 1 << 20)));
  std::priority_queue<Edge> heap(std::less<Edge>(), std::move(storage));
  long done = 0;
  const long report_every = std::max(1, n / 50);

  auto push_edges = [&](int i) {
    const Vec3 ni = normals[std::size_t(i)];
    const Fit& fi = fits[std::size_t(i)];
    const int* row = &graph[std::size_t(i) * std::size_t(kg)];
    for (int j = 0; j < kg; ++j) {
      const int m = row[j];
      if (m < 0 || reached[std::size_t(m)]) continue;
      const float w = std::abs(
          arc_prediction(fi, ni, fits[std::size_t(m)], noise).dot(normals[std::size_t(m)]));
      if (w > best[std::size_t(m)]) {
        best[std::size_t(m)] = w;
        heap.push(Edge{w, m, i});
      }
    }
  };
  auto reach = [&](int i, int p) {
    reached[std::size_t(i)] = 1;
    piece[std::size_t(i)] = p;
    if (++done % report_every == 0 && progress) progress(0.45f + 0.2f * float(done) / float(n));
  };

  for (int seed : order) {
    if (reached[std::size_t(seed)]) continue;
    // A point that no reached point lists may still list reached points itself.
    int from = -1;
    float from_w = -1.f;
    const int* row = &graph[std::size_t(seed) * std::size_t(kg)];
    for (int j = 0; j < kg; ++j) {
      const int m = row[j];
      if (m < 0 || !reached[std::size_t(m)]) continue;
      const Vec3 predicted = arc_prediction(fits[std::size_t(m)], normals[std::size_t(m)],
                                            fits[std::size_t(seed)], noise);
      const float w = std::abs(predicted.dot(normals[std::size_t(seed)]));
      if (w > from_w) {
        from_w = w;
        from = m;
      }
    }
    int p;
    if (from >= 0) {
      const Vec3 predicted = arc_prediction(fits[std::size_t(from)], normals[std::size_t(from)],
                                            fits[std::size_t(seed)], noise);
      if (normals[std::size_t(seed)].dot(predicted) < 0) normals[std::size_t(seed)] *= -1.f;
      p = piece[std::size_t(from)];
    } else {
      p = pieces.count++;
    }
    reach(seed, p);
    push_edges(seed);
    while (!heap.empty()) {
      const Edge e = heap.top();
      heap.pop();
      if (reached[std::size_t(e.to)]) continue;
      const Vec3 predicted = arc_prediction(fits[std::size_t(e.from)], normals[std::size_t(e.from)],
                                            fits[std::size_t(e.to)], noise);
      if (normals[std::size_t(e.to)].dot(predicted) < 0) normals[std::size_t(e.to)] *= -1.f;
      reach(e.to, piece[std::size_t(e.from)]);
      push_edges(e.to);
    }
  }
  pieces.size.assign(std::size_t(pieces.count), 0);
  for (int p : piece) ++pieces.size[std::size_t(p)];
  return pieces;
}

// The support point of every piece in each direction of `dirs` (the point furthest along it,
// among the points with may_vote set): support[p * dirs.size() + d], -1 where piece p has none.
template <std::size_t D>
std::vector<int> support_points(const orla::Geometry& cloud, const Pieces& pieces,
                                const std::vector<std::uint8_t>& may_vote,
                                const std::array<Vec3, D>& dirs) {
  const std::size_t P = std::size_t(pieces.count);
  std::vector<float> extent(P * D, -std::numeric_limits<float>::infinity());
  std::vector<int> support(P * D, -1);
  for (int i = 0; i < cloud.size(); ++i) {
    if (!may_vote[std::size_t(i)]) continue;
    const std::size_t base = std::size_t(pieces.of_point[std::size_t(i)]) * D;
    const Vec3 q = cloud.point(i);
    for (std::size_t d = 0; d < D; ++d) {
      const float v = q.dot(dirs[d]);
      if (v > extent[base + d]) {
        extent[base + d] = v;
        support[base + d] = i;
      }
    }
  }
  return support;
}

// Step 3. The support points of every piece in 26 directions vote on its side; a piece whose
// vote is negative is flipped. Returns which pieces were flipped.
std::vector<std::uint8_t> turn_pieces_outward(const orla::Geometry& cloud, VecArray& normals,
                                              const Pieces& pieces,
                                              const std::vector<std::uint8_t>& may_vote) {
  const auto dirs = support_directions();
  const std::vector<int> support = support_points(cloud, pieces, may_vote, dirs);
  const std::size_t P = std::size_t(pieces.count);
  std::vector<std::uint8_t> flip(P, 0);
  for (std::size_t p = 0; p < P; ++p) {
    float vote = 0;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      const int s = support[p * dirs.size() + d];
      if (s >= 0) vote += normals[std::size_t(s)].dot(dirs[d]);
    }
    flip[p] = vote < 0;
  }
  for (int i = 0; i < cloud.size(); ++i)
    if (flip[std::size_t(pieces.of_point[std::size_t(i)])]) normals[std::size_t(i)] *= -1.f;
  return flip;
}

// How well the oriented normals of every piece agree with its hull: the number of directions d
// out of kHullDirections (spread evenly over the sphere) whose support point has a normal with
// n . d > 0, as every support point of a closed, outward surface has. A face turned over that
// reaches the hull costs the directions it holds.
std::vector<int> hull_agreement(const orla::Geometry& cloud, const VecArray& normals,
                                const Pieces& pieces, const std::vector<std::uint8_t>& may_vote) {
  constexpr std::size_t kHullDirections = 128;
  std::array<Vec3, kHullDirections> dirs{};
  const float golden = 3.14159265f * (3.f - std::sqrt(5.f));
  for (std::size_t k = 0; k < kHullDirections; ++k) {
    const float z = 1.f - (2.f * float(k) + 1.f) / float(kHullDirections);
    const float r = std::sqrt(std::max(0.f, 1.f - z * z));
    dirs[k] = Vec3(r * std::cos(golden * float(k)), r * std::sin(golden * float(k)), z);
  }
  const std::vector<int> support = support_points(cloud, pieces, may_vote, dirs);
  std::vector<int> agree(std::size_t(pieces.count), 0);
  for (std::size_t p = 0; p < agree.size(); ++p)
    for (std::size_t d = 0; d < kHullDirections; ++d) {
      const int s = support[p * kHullDirections + d];
      if (s >= 0 && normals[std::size_t(s)].dot(dirs[d]) > 0) ++agree[p];
    }
  return agree;
}

// Which points may be support points: those whose fit reaches no further than `isolated` times
// the median fit radius (every point when isolated is 0 or not finite). A stray point far from
// the surface is fitted through distant points, so its normal says nothing of the surface's
// side, and a few of them would hold most of the directions of a piece they are linked to.
std::vector<std::uint8_t> voters(const std::vector<Fit>& fits, float isolated) {
  std::vector<std::uint8_t> may_vote(fits.size(), 1);
  if (!(isolated > 0.f) || !std::isfinite(isolated)) return may_vote;
  const float limit = isolated * median_radius(fits);
  if (!(limit > 0.f) || !std::isfinite(limit)) return may_vote;
  for (std::size_t i = 0; i < fits.size(); ++i) may_vote[i] = !(fits[i].radius > limit);
  return may_vote;
}

}  // namespace

std::array<Vec3, 26> support_directions() {
  std::array<Vec3, 26> dirs{};
  int k = 0;
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b)
      for (int c = -1; c <= 1; ++c)
        if (a || b || c) dirs[std::size_t(k++)] = Vec3(float(a), float(b), float(c)).normalized();
  return dirs;
}

Oriented orient_pieces(orla::Geometry& cloud, const PlaneFits& planes, bool follow_arcs,
                       float isolated, const Progress& progress) {
  const int n = cloud.size();
  const std::vector<std::uint8_t> may_vote = voters(planes.fits, isolated);
  VecArray plain(static_cast<std::size_t>(n));  // by point
  for (int i = 0; i < n; ++i) plain[std::size_t(i)] = cloud.normal(i);
  VecArray arcs;
  if (follow_arcs) arcs = plain;
  Pieces arc_pieces;
  std::vector<int> arc_agree;
  std::vector<std::uint8_t> arc_flipped;
  std::exception_ptr arc_failure;
  std::thread arc_thread;
  if (follow_arcs)
    arc_thread = std::thread([&] {
      try {
        arc_pieces = orient_consistently(planes, true, arcs, {});
        arc_flipped = turn_pieces_outward(cloud, arcs, arc_pieces, may_vote);
        arc_agree = hull_agreement(cloud, arcs, arc_pieces, may_vote);
      } catch (...) {
        arc_failure = std::current_exception();
      }
    });
  Oriented out;
  std::vector<int> plain_agree;
  std::vector<std::uint8_t> plain_flipped;
  try {
    out.pieces = orient_consistently(planes, false, plain, progress);
    plain_flipped = turn_pieces_outward(cloud, plain, out.pieces, may_vote);
    if (follow_arcs) plain_agree = hull_agreement(cloud, plain, out.pieces, may_vote);
  } catch (...) {
    if (arc_thread.joinable()) arc_thread.join();
    throw;
  }
  if (arc_thread.joinable()) arc_thread.join();
  if (arc_failure) std::rethrow_exception(arc_failure);
  const bool same_pieces = follow_arcs && arc_pieces.of_point == out.pieces.of_point;
  std::vector<std::uint8_t> by_arcs(std::size_t(out.pieces.count), 0);
  for (std::size_t p = 0; p < by_arcs.size(); ++p) {
    by_arcs[p] = same_pieces && arc_agree[p] > plain_agree[p];
    out.flipped += by_arcs[p] ? arc_flipped[p] : plain_flipped[p];
  }
  for (int i = 0; i < n; ++i) {
    const bool arc = by_arcs[std::size_t(out.pieces.of_point[std::size_t(i)])];
    cloud.normal(i) = arc ? arcs[std::size_t(i)] : plain[std::size_t(i)];
  }
  return out;
}

}  // namespace orla::geometry::normal_steps
