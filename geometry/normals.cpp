#include "geometry/normals.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numeric>
#include <queue>
#include <thread>
#include <vector>

namespace orla::geometry {

namespace {

using Vec3 = Eigen::Vector3f;
using VecArray = orla::Geometry::VectorArray;
using Progress = std::function<void(float)>;

constexpr int kMaxNeighbours = 64;
constexpr int kChunk = 1 << 15;   // points between two progress reports
constexpr int kSmallPiece = 200;  // pieces below this size take the orientation around them

// Per-point result of the plane fit.
struct Fit {
  Vec3 centroid = Vec3::Zero();
  float spread = 1.f / 3.f;  // smallest eigenvalue / sum of eigenvalues; 1/3 = no plane
  float radius = 0.f;        // distance to the furthest neighbour used
  float residual = 0.f;      // root mean square distance of the neighbourhood from its plane
};

// The k nearest neighbours of point i into idx/d2 (ascending by distance); returns their count.
template <typename Query>
int nearest(Query& query, int i, int* idx, float* d2) {
  query.set_index(i);
  int m = 0;
  for (const auto& nb : query) {
    if (nb.index() < 0 || m >= kMaxNeighbours) continue;
    // insertion sort: the queue's own order is not relied upon
    int p = m++;
    while (p > 0 && d2[p - 1] > nb.squaredDistance()) {
      idx[p] = idx[p - 1];
      d2[p] = d2[p - 1];
      --p;
    }
    idx[p] = nb.index();
    d2[p] = nb.squaredDistance();
  }
  return m;
}

// Runs body(begin, end) over [0, n) in chunks, in parallel inside each chunk, reporting the
// share done between chunks (progress from the calling thread only).
template <typename Body>
void chunked(int n, float from, float to, const std::function<void(float)>& progress, Body&& body) {
  for (int start = 0; start < n; start += kChunk) {
    const int end = std::min(n, start + kChunk);
    body(start, end);
    if (progress) progress(from + (to - from) * float(end) / float(n));
  }
}

std::array<Vec3, 26> support_directions() {
  std::array<Vec3, 26> dirs{};
  int k = 0;
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b)
      for (int c = -1; c <= 1; ++c)
        if (a || b || c) dirs[std::size_t(k++)] = Vec3(float(a), float(b), float(c)).normalized();
  return dirs;
}

struct Edge {
  float weight;
  int to;
  int from;
  bool operator<(const Edge& o) const { return weight < o.weight; }
};

// Step 1. The plane fit of every point (its normal is stored in the cloud, unoriented) and the
// orientation graph: the kg nearest neighbours of every point, -1 where there are fewer.
struct PlaneFits {
  std::vector<Fit> fits;
  std::vector<int> graph;
  int kg = 0;
  long degenerate = 0;
};

// The plane fit of point i over its m nearest neighbours idx (squared distances d2, ascending):
// its fit, and its unoriented normal into `normal`. Returns false where the neighbourhood defines
// no plane (the normal is then +z and the spread 1/3).
bool fit_point(const orla::Geometry& cloud, int i, const int* idx, const float* d2, int m, Fit& fit,
               Vec3& normal) {
  const Vec3 p = cloud.point(i);
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (int j = 0; j < m; ++j) mean += (cloud.point(idx[j]) - p).cast<double>();
  mean /= double(m + 1);
  Eigen::Matrix3d cov = mean * mean.transpose();  // the point itself, at 0 - mean
  for (int j = 0; j < m; ++j) {
    const Eigen::Vector3d q = (cloud.point(idx[j]) - p).cast<double>() - mean;
    cov += q * q.transpose();
  }
  fit = Fit{};
  fit.centroid = p + mean.cast<float>();
  fit.radius = m > 0 ? std::sqrt(d2[m - 1]) : 0.f;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(cov);
  const Eigen::Vector3d ev = solver.eigenvalues();
  const double sum = ev.sum();
  normal = Vec3::UnitZ();
  bool planar = false;
  if (m >= 2 && sum > 0 && std::isfinite(sum) && ev(1) > 1e-12 * sum) {
    normal = solver.eigenvectors().col(0).cast<float>().normalized();
    fit.spread = float(std::max(0.0, ev(0)) / sum);
    fit.residual = float(std::sqrt(std::max(0.0, ev(0)) / double(m + 1)));
    planar = true;
  }
  if (!normal.allFinite()) {
    normal = Vec3::UnitZ();
    fit.spread = 1.f / 3.f;
  }
  return planar;
}

PlaneFits fit_planes(orla::Geometry& cloud, int k, int kg, const Progress& progress) {
  const int n = cloud.size();
  PlaneFits out;
  out.fits.resize(static_cast<std::size_t>(n));
  out.graph.assign(std::size_t(n) * std::size_t(kg), -1);
  out.kg = kg;
  long degenerate = 0;
  chunked(n, 0.f, 0.45f, progress, [&](int begin, int end) {
#pragma omp parallel reduction(+ : degenerate)
    {
      auto query = cloud.k_nearest_neighbors(0, k);
      int idx[kMaxNeighbours];
      float d2[kMaxNeighbours];
#pragma omp for schedule(static)
      for (int i = begin; i < end; ++i) {
        const int m = nearest(query, i, idx, d2);
        Vec3 normal;
        if (!fit_point(cloud, i, idx, d2, m, out.fits[std::size_t(i)], normal)) ++degenerate;
        cloud.normal(i) = normal;
        int* row = &out.graph[std::size_t(i) * std::size_t(kg)];
        for (int j = 0; j < std::min(m, kg); ++j) row[j] = idx[j];
      }
    }
  });
  out.degenerate = degenerate;
  return out;
}

// The connected pieces of the orientation graph: the piece of every point and their sizes.
struct Pieces {
  std::vector<int> of_point;
  std::vector<int> size;
  int count = 0;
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

// The median of value(fit) over the plane fits (0 for none).
template <typename Value>
float median_over(const std::vector<Fit>& fits, Value value) {
  std::vector<float> values;
  values.reserve(fits.size());
  for (const Fit& f : fits) values.push_back(value(f));
  if (values.empty()) return 0.f;
  const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// The noise of the cloud for arc_prediction: the median residual of the plane fits.
float median_residual(const std::vector<Fit>& fits) {
  return median_over(fits, [](const Fit& f) { return f.residual; });
}

// The medians of the residuals and radii of the k-neighbour fits of a sample of the cloud's
// points (every point up to kNoiseSample of them, else evenly spaced ones).
constexpr int kNoiseSample = 1 << 16;
struct FitSpread {
  float residual = 0.f;
  float radius = 0.f;
};
FitSpread sample_noise(const orla::Geometry& cloud, int k) {
  const int n = cloud.size();
  if (n == 0) return {};
  const int stride = std::max(1, n / kNoiseSample);
  const int count = (n + stride - 1) / stride;
  std::vector<Fit> fits(static_cast<std::size_t>(count));
#pragma omp parallel
  {
    auto query = cloud.k_nearest_neighbors(0, k);
    int idx[kMaxNeighbours];
    float d2[kMaxNeighbours];
    Vec3 normal;
#pragma omp for schedule(static)
    for (int s = 0; s < count; ++s) {
      const int i = s * stride;
      const int m = nearest(query, i, idx, d2);
      fit_point(cloud, i, idx, d2, m, fits[std::size_t(s)], normal);
    }
  }
  FitSpread level;
  level.radius = median_over(fits, [](const Fit& f) { return f.radius; });
  level.residual = median_over(fits, [](const Fit& f) { return f.residual; });
  return level;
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

// The support point of every piece in each direction of `dirs` (the point furthest along it):
// support[p * dirs.size() + d], -1 where piece p has none.
template <std::size_t D>
std::vector<int> support_points(const orla::Geometry& cloud, const Pieces& pieces,
                                const std::array<Vec3, D>& dirs) {
  const std::size_t P = std::size_t(pieces.count);
  std::vector<float> extent(P * D, -std::numeric_limits<float>::infinity());
  std::vector<int> support(P * D, -1);
  for (int i = 0; i < cloud.size(); ++i) {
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
                                              const Pieces& pieces) {
  const auto dirs = support_directions();
  const std::vector<int> support = support_points(cloud, pieces, dirs);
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
                                const Pieces& pieces) {
  constexpr std::size_t kHullDirections = 128;
  std::array<Vec3, kHullDirections> dirs{};
  const float golden = 3.14159265f * (3.f - std::sqrt(5.f));
  for (std::size_t k = 0; k < kHullDirections; ++k) {
    const float z = 1.f - (2.f * float(k) + 1.f) / float(kHullDirections);
    const float r = std::sqrt(std::max(0.f, 1.f - z * z));
    dirs[k] = Vec3(r * std::cos(golden * float(k)), r * std::sin(golden * float(k)), z);
  }
  const std::vector<int> support = support_points(cloud, pieces, dirs);
  std::vector<int> agree(std::size_t(pieces.count), 0);
  for (std::size_t p = 0; p < agree.size(); ++p)
    for (std::size_t d = 0; d < kHullDirections; ++d) {
      const int s = support[p * kHullDirections + d];
      if (s >= 0 && normals[std::size_t(s)].dot(dirs[d]) > 0) ++agree[p];
    }
  return agree;
}

// The normal of the least-squares plane through the points idx[0..m) that lie within `band` of
// the plane through `centroid` with normal `normal` (the point itself among them), on the side of
// `normal`; `normal` itself when fewer than 5 do.
Vec3 refit_inliers(const orla::Geometry& cloud, const int* idx, int m, const Vec3& centroid,
                   const Vec3& normal, float band) {
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  int count = 0;
  for (int j = 0; j < m; ++j)
    if (std::abs((cloud.point(idx[j]) - centroid).dot(normal)) <= band) {
      mean += (cloud.point(idx[j]) - centroid).cast<double>();
      ++count;
    }
  if (count < 5) return normal;
  mean /= double(count);
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (int j = 0; j < m; ++j)
    if (std::abs((cloud.point(idx[j]) - centroid).dot(normal)) <= band) {
      const Eigen::Vector3d q = (cloud.point(idx[j]) - centroid).cast<double>() - mean;
      cov += q * q.transpose();
    }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(cov);
  const Eigen::Vector3d ev = solver.eigenvalues();
  if (!(ev(1) > 1e-12 * ev.sum())) return normal;
  Vec3 refit = solver.eigenvectors().col(0).cast<float>().normalized();
  if (!refit.allFinite()) return normal;
  return refit.dot(normal) < 0 ? Vec3(-refit) : refit;
}

// Step 4. Every point takes the plane of a neighbour's fit (among its kc nearest, itself
// included), signed by a vote of the fits of its piece in that plane (sign_chosen_fit) or else to
// agree with its own oriented normal; a point of a small piece first follows the large pieces
// around it. With inlier_band 0 (a clean cloud) the plane is that of the fit that is flattest and
// passes closest to the point. On a noisy cloud the noise outweighs both: the plane is the
// candidate (passing within inlier_band of the point) that most of the candidates' points lie
// within inlier_band of, refitted over those points; next to a crease the face that holds most
// of the neighbourhood, with the noise of many points averaged out.
void follow_sharp_edges(orla::Geometry& cloud, const std::vector<Fit>& fits, const Pieces& pieces,
                        int kc, bool sign_chosen_fit, float inlier_band, const Progress& progress) {
  const int n = cloud.size();
  const auto& piece = pieces.of_point;
  const auto& piece_size = pieces.size;
  VecArray refined(static_cast<std::size_t>(n));
  chunked(n, 0.7f, 1.f, progress, [&](int begin, int end) {
#pragma omp parallel
    {
      auto query = cloud.k_nearest_neighbors(0, kc);
      int idx[kMaxNeighbours + 1];
      float d2[kMaxNeighbours + 1];
      // their positions, coordinate by coordinate, for the inlier rule
      float xs[kMaxNeighbours + 1], ys[kMaxNeighbours + 1], zs[kMaxNeighbours + 1];
#pragma omp for schedule(static)
      for (int i = begin; i < end; ++i) {
        const int m = nearest(query, i, idx, d2);
        idx[m] = i;
        const Vec3 p = cloud.point(i);
        Vec3 own = cloud.normal(i);
        bool turned = false;  // own turned to follow the large pieces around
        // A small piece (a few points apart from the rest) has too few support points for a
        // reliable vote: it follows the oriented normals of the large pieces around it.
        const int own_piece = piece[std::size_t(i)];
        if (piece_size[std::size_t(own_piece)] < kSmallPiece) {
          float agree = 0;
          for (int j = 0; j < m; ++j) {
            const int c = idx[j];
            if (piece_size[std::size_t(piece[std::size_t(c)])] >= kSmallPiece)
              agree += own.dot(cloud.normal(c));
          }
          if (agree < 0) {
            own = -own;
            turned = true;
          }
        }
        if (inlier_band > 0.f)
          for (int t = 0; t <= m; ++t) {
            const Vec3& q = cloud.point(idx[t]);
            xs[t] = q.x();
            ys[t] = q.y();
            zs[t] = q.z();
          }
        int chosen = i;
        float chosen_score = std::numeric_limits<float>::infinity();
        for (int j = 0; j <= m; ++j) {
          const int c = idx[j];
          const Fit& fit = fits[std::size_t(c)];
          if (!(fit.radius > 0.f) || fit.spread >= 1.f / 3.f) continue;
          const Vec3& nc = cloud.normal(c);
          float score;
          if (inlier_band > 0.f) {
            if (!(std::abs((p - fit.centroid).dot(nc)) <= inlier_band)) continue;
            const float level = fit.centroid.dot(nc);
            const float nx = nc.x(), ny = nc.y(), nz = nc.z();
            // in blocks of 16, given up once the candidate can no longer beat the chosen one
            int inliers = 0;
            for (int from = 0; from <= m; from += 16) {
              if (fit.spread - float(inliers + m + 1 - from) >= chosen_score) break;
              const int to = std::min(from + 16, m + 1);
              for (int t = from; t < to; ++t)
                inliers += std::abs(xs[t] * nx + ys[t] * ny + zs[t] * nz - level) <= inlier_band;
            }
            score = fit.spread - float(inliers);  // the most inliers, then the flattest
          } else {
            const float off = (p - fit.centroid).dot(nc) / fit.radius;
            score = fit.spread + off * off;
          }
          if (score < chosen_score) {
            chosen_score = score;
            chosen = c;
          }
        }
        const Vec3 nc = cloud.normal(chosen);
        float side = nc.dot(own);
        if (sign_chosen_fit) {
          // The side of the plane by a vote of the fits of the point's piece that lie in the
          // same plane, each weighted as the choice above weighs them: flat fits close to the
          // point count most, so a point right at a crease, whose own small fit leans to the
          // other face and whose orientation is the least sure, does not decide alone.
          float vote = 0;
          for (int j = 0; j <= m; ++j) {
            const int c = idx[j];
            const Fit& fit = fits[std::size_t(c)];
            if (piece[std::size_t(c)] != own_piece || !(fit.radius > 0.f) ||
                fit.spread >= 1.f / 3.f)
              continue;
            const Vec3 nj = turned ? Vec3(-cloud.normal(c)) : cloud.normal(c);
            const float along = nj.dot(nc);
            if (std::abs(along) < 0.9f) continue;
            const float off = (p - fit.centroid).dot(nj) / fit.radius;
            vote += along / (fit.spread + off * off + 1e-3f);
          }
          if (vote != 0) side = vote;
        }
        Vec3 normal = side < 0 ? Vec3(-nc) : nc;
        if (inlier_band > 0.f && chosen_score < std::numeric_limits<float>::infinity())
          normal = refit_inliers(cloud, idx, m + 1, fits[std::size_t(chosen)].centroid, normal,
                                 inlier_band);
        refined[std::size_t(i)] = normal;
      }
    }
  });
  for (int i = 0; i < n; ++i) cloud.normal(i) = refined[std::size_t(i)];
}

// Steps 2 and 3: the cloud's normals oriented and turned outward, piece by piece. With
// follow_arcs each piece is oriented twice, by the plain rule and along arcs, side by side (the
// traversals are sequential); it keeps the arcs' orientation only where that agrees with its
// hull in more directions. The arcs follow the surface round thin wedges and folds; the plain
// rule holds up better on some noisy or tangentially jittered surfaces. Both traversals start
// from the same seeds over the same graph, so they make the same pieces.
struct Oriented {
  Pieces pieces;
  int flipped = 0;  // pieces turned outward in the orientation each keeps
};

Oriented orient_pieces(orla::Geometry& cloud, const PlaneFits& planes, bool follow_arcs,
                       const Progress& progress) {
  const int n = cloud.size();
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
        arc_flipped = turn_pieces_outward(cloud, arcs, arc_pieces);
        arc_agree = hull_agreement(cloud, arcs, arc_pieces);
      } catch (...) {
        arc_failure = std::current_exception();
      }
    });
  Oriented out;
  std::vector<int> plain_agree;
  std::vector<std::uint8_t> plain_flipped;
  try {
    out.pieces = orient_consistently(planes, false, plain, progress);
    plain_flipped = turn_pieces_outward(cloud, plain, out.pieces);
    if (follow_arcs) plain_agree = hull_agreement(cloud, plain, out.pieces);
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

}  // namespace

NormalReport estimate_normals(orla::Geometry& cloud, const NormalOptions& options,
                              const std::function<void(float)>& progress) {
  NormalReport report;
  const int n = cloud.size();
  cloud.normals_data().assign(std::size_t(n), Vec3::UnitZ());
  if (n == 0) return report;
  const int k = std::clamp(options.neighbours, 2, kMaxNeighbours);
  const int kg = std::clamp(options.orientation_neighbours, 1, k);
  const int kc = std::clamp(options.plane_candidates, 1, kMaxNeighbours);

  cloud.build_kdtree();
  const int k_clean = std::min(options.clean_neighbours, k);
  const bool fewer = k_clean >= 3 && k_clean < k;
  const bool inlier_rule = options.noisy_inlier_band > 0.f;
  const FitSpread level = fewer || inlier_rule ? sample_noise(cloud, k) : FitSpread{};
  const int k_fit = fewer && level.residual < options.clean_noise * level.radius ? k_clean : k;
  const bool noisy =
      inlier_rule && level.radius > 0.f && level.residual >= options.inlier_noise * level.radius;
  PlaneFits planes = fit_planes(cloud, k_fit, std::min(kg, k_fit), progress);
  report.neighbours = k_fit;
  report.degenerate = planes.degenerate;
  const Oriented oriented = orient_pieces(cloud, planes, options.follow_arcs, progress);
  const Pieces& pieces = oriented.pieces;
  report.flipped_pieces = oriented.flipped;
  report.pieces = pieces.count;
  if (progress) progress(0.7f);
  planes.graph.clear();
  planes.graph.shrink_to_fit();
  // a noisy cloud's inlier band: that many times its noise (the median residual of the fits)
  const float band = noisy ? options.noisy_inlier_band * median_residual(planes.fits) : 0.f;
  const int candidates =
      band > 0.f ? std::clamp(options.noisy_plane_candidates, 1, kMaxNeighbours) : kc;
  follow_sharp_edges(cloud, planes.fits, pieces, candidates, options.crease_signs, band, progress);
  if (progress) progress(1.f);
  return report;
}

NormalOptions plain_normal_options() {
  NormalOptions options;
  options.clean_neighbours = 0;
  options.follow_arcs = false;
  options.crease_signs = false;
  options.noisy_inlier_band = 0.f;
  return options;
}

NormalReport orient_normals(orla::Geometry& cloud, const NormalOptions& options,
                            const std::function<void(float)>& progress) {
  const int n = cloud.size();
  if (n == 0) return {};
  // The signs come from normals estimated on a copy of the cloud (steps 1 to 4: consistent over
  // every piece, outward, and right across creases): each normal of the cloud keeps its
  // direction and takes the side of its estimated counterpart.
  orla::Geometry estimated;
  for (int i = 0; i < n; ++i) estimated.push_back(cloud.point(i), cloud.normal(i));
  const NormalReport report = estimate_normals(estimated, options, progress);
  for (int i = 0; i < n; ++i)
    if (cloud.normal(i).dot(estimated.normal(i)) < 0) cloud.normal(i) *= -1.f;
  return report;
}

HullFacing hull_facing(const orla::Geometry& cloud) {
  HullFacing r;
  const int n = cloud.size();
  if (n == 0 || int(cloud.normals_data().size()) != n) return r;
  const auto dirs = support_directions();
  std::array<float, 26> extent;
  extent.fill(-std::numeric_limits<float>::infinity());
  std::array<int, 26> support;
  support.fill(-1);
  // per thread over its share of the points, then merged; ties go to the lowest index, so the
  // support points are those of a loop over all points in order
#pragma omp parallel
  {
    std::array<float, 26> far = extent;
    std::array<int, 26> at = support;
#pragma omp for schedule(static) nowait
    for (int i = 0; i < n; ++i) {
      const Vec3 q = cloud.point(i);
      for (std::size_t d = 0; d < dirs.size(); ++d) {
        const float v = q.dot(dirs[d]);
        if (v > far[d]) {
          far[d] = v;
          at[d] = i;
        }
      }
    }
#pragma omp critical
    for (std::size_t d = 0; d < dirs.size(); ++d)
      if (at[d] >= 0 && (far[d] > extent[d] || (far[d] == extent[d] && at[d] < support[d]))) {
        extent[d] = far[d];
        support[d] = at[d];
      }
  }
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    if (support[d] < 0) continue;
    const float along = cloud.normal(support[d]).dot(dirs[d]);
    if (along > 0.f) ++r.outward;
    if (along < 0.f) ++r.inward;
  }
  return r;
}

std::vector<int> normals_without_direction(const orla::Geometry& cloud) {
  std::vector<int> out;
  for (int i = 0; i < cloud.size(); ++i) {
    const Vec3& nrm = cloud.normal(i);
    if (!nrm.allFinite() || nrm.squaredNorm() == 0.f) out.push_back(i);
  }
  return out;
}

NormalReport fill_normals(orla::Geometry& cloud, const std::vector<int>& points,
                          const NormalOptions& options,
                          const std::function<void(float)>& progress) {
  const int n = cloud.size();
  if (points.empty() || n == 0) return {};
  // The estimate runs in place (the cloud needs its kd-tree anyway); the cloud's own normals
  // are kept aside in insertion order and put back, the estimated ones kept where none was.
  VecArray own(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) own[std::size_t(i)] = cloud.normal(i);
  const NormalReport report = estimate_normals(cloud, options, progress);
  std::vector<std::uint8_t> missing(std::size_t(n), 0);
  for (int i : points) missing[std::size_t(i)] = 1;
  const int count = int(points.size());
  VecArray filled(points.size());
#pragma omp parallel
  {
    auto query = cloud.k_nearest_neighbors(0, std::min(16, n));
#pragma omp for schedule(static)
    for (int q = 0; q < count; ++q) {
      const int i = points[std::size_t(q)];
      query.set_index(i);
      int vote = 0;
      for (const auto& nb : query) {
        const int j = nb.index();
        if (j < 0 || missing[std::size_t(j)]) continue;
        vote += cloud.normal(j).dot(own[std::size_t(j)]) < 0.f ? -1 : 1;
      }
      filled[std::size_t(q)] = vote < 0 ? Vec3(-cloud.normal(i)) : cloud.normal(i);
    }
  }
  for (int i = 0; i < n; ++i) cloud.normal(i) = own[std::size_t(i)];
  for (int q = 0; q < count; ++q) cloud.normal(points[std::size_t(q)]) = filled[std::size_t(q)];
  return report;
}

}  // namespace orla::geometry
