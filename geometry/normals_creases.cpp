// Step 4 of the normal estimate: next to a crease, each point takes the plane of the face it
// lies on rather than its own fit's, which straddles the crease.
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "geometry/normals_steps.h"

namespace orla::geometry::normal_steps {

namespace {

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

}  // namespace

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

}  // namespace orla::geometry::normal_steps
