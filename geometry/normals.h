// Normal estimation for clouds that come without normals: a plane fit per point, one consistent
// orientation for every connected piece of the cloud, and that orientation turned outward.
//
//   1. Plane fit: PCA of the k nearest neighbours (the point included); the normal is the
//      direction of least spread. A clean cloud is fitted with fewer neighbours
//      (NormalOptions::clean_neighbours). Each point also keeps the centroid, spread and
//      residual of its fit.
//   2. Orientation: the unoriented fit normals are propagated over the graph of the
//      orientation_neighbours nearest neighbours, most confident edge first (a maximum spanning
//      tree traversal), starting from the flattest point not yet reached. A point reached only
//      through another point's list takes its orientation from that point. Each piece is
//      oriented twice:
//      - by the plain rule: n_j on the side of n_i, confidence |n_i . n_j|;
//      - along arcs: n_i is carried as if the surface ran on a circular arc between the two fit
//        centroids (mirrored in the plane halfway between them), so that it follows the surface
//        round folds of more than 90 degrees such as the tip of a thin wedge, where the plain
//        rule turns a face over; the mirror is weighed down where the cloud's noise (the median
//        residual of the fits) is large against the centroids' distance. Confidence
//        |prediction . n_j|, and n_j takes the side of the prediction.
//      Both are turned outward (step 3); a piece keeps the arcs' orientation only when it agrees
//      with the piece's hull in more of 128 directions (the normal of the point furthest along
//      a direction points along it on a closed outward surface), else the plain one.
//   3. Outward: per connected piece, the support points of the piece in 26 directions d (the
//      point furthest along d) vote with n . d; at a support point of a closed surface the
//      outward normal points along d, whatever the shape, so a negative vote flips the piece.
//      For an open piece (a single scan) the vote picks the side that faces away from its bulk.
//      A small piece (fewer than 200 points, say a tight cluster beside a surface) has too few
//      support points to vote: it takes the orientation of the large pieces among its neighbours.
//      Stray points (NormalOptions::isolated_radius) are no support points.
//   4. Sharp edges: a fit whose neighbourhood straddles a crease tilts its normal. Each point
//      takes the plane of the neighbour among its plane_candidates nearest (itself included)
//      whose fit is flattest and passes closest to the point, signed to agree with its own
//      oriented fit normal; where the two are near perpendicular (a point right at a crease
//      whose small neighbourhood leans to the other face), the chosen fit's own orientation.
//      On a noisy cloud (NormalOptions::inlier_noise) the noise outweighs flatness and
//      closeness: each point takes the plane among those candidates (passing within the inlier
//      band of it) that the most candidates lie close to, refitted over them, so that next to a
//      crease it follows the face that holds most of its neighbourhood, with the noise of some
//      30 points averaged.
//
// Memory: about 90 bytes per point besides the cloud; no allocation per point.
//
// The steps live in normals_fits.cpp (1), normals_orientation.cpp (2, 3) and normals_creases.cpp
// (4), over the declarations of normals_steps.h; normals.cpp puts them together.
#pragma once

#include <functional>
#include <vector>

#include "geometry/Geometry.h"

namespace orla::geometry {

struct NormalOptions {
  int neighbours = 16;  // k of the plane fit
  // A clean cloud is fitted with clean_neighbours instead (0: never): the smaller neighbourhood
  // keeps the normals sharper next to creases and on coarse facets, where noise would make them
  // worse. Clean: over up to 65 536 evenly spaced points, a quarter of the clean_neighbours
  // fits have a residual below clean_noise times the fits' median distance to their last
  // neighbour. The quartile of small fits leaves out the fits that straddle a crease or reach
  // the other face of a thin wall, which a median of larger fits counted as noise; noise of
  // 0.05 spacings along the normals already puts the quartile above 0.02.
  int clean_neighbours = 6;
  float clean_noise = 0.012f;
  int orientation_neighbours = 8;  // k of the orientation graph (at most neighbours)
  int plane_candidates = 32;       // nearest neighbours whose planes a point may take
  bool follow_arcs = true;         // step 2 also orients along arcs (false: by the plain rule only)
  // step 4: a plane near perpendicular to the point's own normal keeps the chosen fit's side
  // (false: the side of the point's own normal, whichever it is)
  bool crease_signs = true;
  // Step 4 on a noisy cloud, one whose median residual of the `neighbours` fits (over the
  // sample of clean_noise) is at least inlier_noise times their median radius: the candidate plane
  // with the most inliers, points within noisy_inlier_band times the cloud's noise (the median
  // residual of the fits) of it, refitted over them (noisy_inlier_band 0: the rule of a clean cloud
  // on every cloud). Below about 0.13 the residual is as much facets, jitter and small features as
  // noise, and the clean rule does better.
  float noisy_inlier_band = 2.5f;
  float inlier_noise = 0.13f;
  int noisy_plane_candidates = 48;  // plane_candidates of the inlier rule
  // Step 3: a point whose fit reaches further than isolated_radius times the median fit radius
  // (a stray point, fitted through distant points of the surface) is no support point, since a
  // few of them would otherwise hold most of the directions and turn a whole part inward
  // (0: every point may be one).
  float isolated_radius = 8.f;
};

// The options of earlier versions (one neighbourhood, the plain orientation, every point a
// support point, the planes at creases signed by the point's own normal, the clean rule of
// step 4 on noisy clouds), with which the training families of orla-synth were made: their
// clouds stay the same.
NormalOptions plain_normal_options();

struct NormalReport {
  int pieces = 0;          // connected pieces oriented on their own
  int flipped_pieces = 0;  // pieces turned outward by the vote
  long degenerate = 0;     // points whose neighbourhood defines no plane (normal left as fitted)
  int neighbours = 0;      // k of the plane fits kept (clean_neighbours on a clean cloud)
};

// Replaces the normals of `cloud` by estimated ones (insertion order kept; the kd-tree is built).
// `progress`, when given, receives the fraction done in [0, 1].
NormalReport estimate_normals(orla::Geometry& cloud, const NormalOptions& options = {},
                              const std::function<void(float)>& progress = {});

// Keeps the directions of the cloud's normals (a file's, possibly of mixed signs) and chooses
// their signs: each takes the side of the normal estimate_normals gives the same point (on a
// copy of the cloud), so the signs are consistent over every connected piece, outward, and
// right across creases. The report is that of the estimation.
NormalReport orient_normals(orla::Geometry& cloud, const NormalOptions& options = {},
                            const std::function<void(float)>& progress = {});

struct HullFacing {
  int outward = 0;  // directions whose support point's normal points along them (n . d > 0)
  int inward = 0;   // directions whose support point's normal points against them (n . d < 0)
};

// Which way the cloud's normals face on its hull: for each of 26 directions d (the axes, the
// face and the space diagonals), the support point (the point furthest along d) votes with the
// sign of n . d. On a closed surface whose normals point out of the solid every vote is
// outward; an inverted mesh, or a room scanned from inside with its normals towards the room,
// votes inward throughout; an open scan, or a part on a floor, is mixed. Stray points (whose
// 8th nearest neighbour is further than 8 times the cloud's median such distance) are passed
// over for the next point along d. The kd-tree is built.
HullFacing hull_facing(orla::Geometry& cloud);

// The points whose normal has no direction (zero or with a non-finite coordinate), ascending.
std::vector<int> normals_without_direction(const orla::Geometry& cloud);

// Gives the points in `points` (say normals_without_direction) the normals estimate_normals
// gives them, and leaves every other normal as it is (the kd-tree is built; about 12 bytes a
// point besides the estimate's own memory). Each estimated
// normal takes the side the cloud's own normals take around it: it is turned over when most of
// its nearest neighbours with a normal of their own point against their estimated ones (an
// inward convention, say), so that it agrees with them. The report is that of the estimation.
NormalReport fill_normals(orla::Geometry& cloud, const std::vector<int>& points,
                          const NormalOptions& options = {},
                          const std::function<void(float)>& progress = {});

}  // namespace orla::geometry
