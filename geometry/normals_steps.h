// The steps of the normal estimate of geometry/normals.h, shared by the files that make it:
// normals_fits.cpp (step 1, the plane fits, and the noise of a cloud), normals_orientation.cpp
// (steps 2 and 3) and normals_creases.cpp (step 4); normals.cpp puts them together. Internal to
// the geometry module: callers use geometry/normals.h.
#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "geometry/Geometry.h"

namespace orla::geometry::normal_steps {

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

// Step 1. The plane fit of every point (its normal is stored in the cloud, unoriented) and the
// orientation graph: the kg nearest neighbours of every point, -1 where there are fewer.
struct PlaneFits {
  std::vector<Fit> fits;
  std::vector<int> graph;
  int kg = 0;
  long degenerate = 0;
};

PlaneFits fit_planes(orla::Geometry& cloud, int k, int kg, const Progress& progress);

// The noise of the cloud, for the arcs of step 2 and the inlier band of step 4: the median
// residual of the plane fits.
float median_residual(const std::vector<Fit>& fits);

// The median distance of the plane fits to their furthest neighbour.
float median_radius(const std::vector<Fit>& fits);

// The medians of the residuals and radii of the k-neighbour fits of a sample of the cloud's
// points (every point up to kNoiseSample of them, else evenly spaced ones), and the lower
// quartile of the residuals.
constexpr int kNoiseSample = 1 << 16;
struct FitSpread {
  float residual = 0.f;
  float radius = 0.f;
  float low_residual = 0.f;  // a quarter of the fits have a smaller residual
};
FitSpread sample_noise(const orla::Geometry& cloud, int k);

// The connected pieces of the orientation graph: the piece of every point and their sizes.
struct Pieces {
  std::vector<int> of_point;
  std::vector<int> size;
  int count = 0;
};

// The 26 unit directions of the axes, the face diagonals and the space diagonals.
std::array<Vec3, 26> support_directions();

// Steps 2 and 3: the cloud's normals oriented and turned outward, piece by piece. With
// follow_arcs each piece is oriented twice, by the plain rule and along arcs, side by side (the
// traversals are sequential); it keeps the arcs' orientation only where that agrees with its
// hull in more directions. The arcs follow the surface round thin wedges and folds; the plain
// rule holds up better on some noisy or tangentially jittered surfaces. Both traversals start
// from the same seeds over the same graph, so they make the same pieces. A point whose fit
// reaches further than `isolated` times the median fit radius (a stray point) is no support
// point of step 3 (0: every point may be one).
struct Oriented {
  Pieces pieces;
  int flipped = 0;  // pieces turned outward in the orientation each keeps
};
Oriented orient_pieces(orla::Geometry& cloud, const PlaneFits& planes, bool follow_arcs,
                       float isolated, const Progress& progress);

// Step 4. Every point takes the plane of a neighbour's fit (among its kc nearest, itself
// included), signed by a vote of the fits of its piece in that plane (sign_chosen_fit) or else to
// agree with its own oriented normal; a point of a small piece first follows the large pieces
// around it. With inlier_band 0 (a clean cloud) the plane is that of the fit that is flattest and
// passes closest to the point. On a noisy cloud the noise outweighs both: the plane is the
// candidate (passing within inlier_band of the point) that most of the candidates' points lie
// within inlier_band of, refitted over those points; next to a crease the face that holds most
// of the neighbourhood, with the noise of many points averaged out.
void follow_sharp_edges(orla::Geometry& cloud, const std::vector<Fit>& fits, const Pieces& pieces,
                        int kc, bool sign_chosen_fit, float inlier_band, const Progress& progress);

}  // namespace orla::geometry::normal_steps
