// Data<Scalar>: the multi-scale GLS descriptor computation. Included only by Network/data.cpp.
//
// Per scale t of the schedule, the cloud is thinned by Poisson-disk sampling (radius 0.1 t) and
// every point gets spherefit's fit-and-project loop on the kept points strictly closer than t,
// and the values of its feature table are written for a stable last fit. The points
// are split into contiguous static blocks, one per OpenMP thread; each thread owns one fit for
// the whole scale, the result columns are disjoint and the iteration counts are summed
// atomically. The samplings of all scales are drawn first, in parallel over the scales, and the
// sub-cloud of each scale is built while the previous scale is fitted.
#pragma once

#include "Network/Data.h"
#include "Network/data_fitting.h"
#include "Network/data_model_impl.h"
#include "Stuff/Log.h"
#include "sampling/PoissonSampler.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <vector>

namespace orla {
namespace Network {

template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::compute_gls(orla::Geometry& cloud,
                                                            std::vector<int> features_,
                                                            int nb_scales_, Scalar max_scale_) {
  cloud.build_kdtree();
  log("", 3) << "getting min scale ";
  nb_scales = nb_scales_;
  max_scale = max_scale_;
  features = features_;
  return compute_range(cloud, features_, nb_scales_, max_scale_, 0, cloud.size(), true);
}

template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::compute_gls_slice(orla::Geometry& cloud,
                                                                  std::vector<int> features_,
                                                                  int nb_scales_, Scalar max_scale_,
                                                                  int from, int to) {
  log("", 3) << "from " << from << " to " << to;
  return compute_range(cloud, features_, nb_scales_, max_scale_, from, to, false);
}

template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::compute_range(orla::Geometry& cloud,
                                                              const std::vector<int>& features_,
                                                              int nb_scales_, Scalar max_scale_,
                                                              int from, int to, bool report) {
  const int n = cloud.size();
  from = std::max(0, std::min(from, n));
  to = std::max(from, std::min(to, n));
  const int m = to - from;
  const int F = static_cast<int>(features_.size());
  const int S = std::max(0, nb_scales_);
  MatrixType result = MatrixType::Zero(static_cast<Eigen::Index>(S) * F, m);
  if (n == 0 || S == 0 || m == 0) return result;
  if (static_cast<int>(cloud.normals_data().size()) != n) {
    log("", 1) << "the cloud has " << cloud.normals_data().size() << " normals for " << n
               << " points: no oriented fit, descriptors left at 0";
    return result;
  }
  if (!cloud.has_kdtree()) cloud.build_kdtree();

  const float diag = cloud.aabb_diag();
  const float min_scale = getminscale(&cloud);
  const float max_scale_abs = diag * static_cast<float>(max_scale_);
  const std::vector<Scalar> scales = sample(min_scale, max_scale_abs, S);
  log("", 3) << "scale " << diag << " minscale " << min_scale << " maxscale " << max_scale_abs;
  if (!(min_scale > 0.f) || !std::isfinite(min_scale) || !std::isfinite(max_scale_abs)) {
    // coincident points, or a single one: no spacing to build radii from
    log("", 2) << "minimum scale " << min_scale << " or maximum scale " << max_scale_abs
               << " unusable, descriptors left at 0";
    return result;
  }
  if (report && progress) progress->setupdepth(S);

  // The Poisson-disk samplings of the scales do not depend on each other: they are drawn
  // together, one scale per thread, before the fits (the sampler itself is sequential, and
  // one scale after the other it would dominate the run on many cores). Each keeps the
  // indices only; the sub-cloud of a scale is built when its turn comes.
  std::vector<orla::SpatialSampling> samplings(static_cast<std::size_t>(S));
#pragma omp parallel for schedule(dynamic, 1)
  for (int s = 0; s < S; ++s) {
    const float t = static_cast<float>(scales[static_cast<std::size_t>(s)]);
    const float radius = static_cast<float>(0.1 * static_cast<double>(t));
    orla::SpatialSampling& sampling = samplings[static_cast<std::size_t>(s)];
    orla::PoissonSampler::Sample(cloud, sampling, radius, false);
    sampling.data().shrink_to_fit();  // the sampler reserves room for every point
  }

  // The sub-cloud of the next scale (its points and kd-tree) is built on a helper thread
  // while the fits of the current scale run; the two only read the full cloud.
  const orla::Geometry& source = cloud;
  auto build_sub_cloud = [&source, &samplings](int s) {
    const orla::SpatialSampling sampling = std::move(samplings[static_cast<std::size_t>(s)]);
    orla::Geometry sub;
    sub.sample(source, sampling);
    sub.build_kdtree();
    sub.shrink_to_fit();
    return sub;
  };
  std::future<orla::Geometry> next = std::async(std::launch::async, build_sub_cloud, 0);

  for (int s = 0; s < S; ++s) {
    if (report && progress) progress->updateprogress(s);
    const float t = static_cast<float>(scales[static_cast<std::size_t>(s)]);
    const orla::Geometry thinned = next.get();
    if (s + 1 < S) next = std::async(std::launch::async, build_sub_cloud, s + 1);

    std::atomic<long> total{0};
    const orla::Geometry& full = cloud;
    const orla::Geometry& kept = thinned;
#pragma omp parallel
    {
      int begin = 0;
      int end = 0;
      data_detail::static_block(m, omp_get_num_threads(), omp_get_thread_num(), begin, end);
      GlsDescriptorFit fit;
      long iterations = 0;
      for (int j = begin; j < end; ++j) {
        const Eigen::Vector3f x0 = full.at(from + j).pos();
        GlsPointQuery query = kept.range_neighbors(x0, t);
        iterations += spherefit::fitAndProject<3>(fit, query, x0, t).fits;
        if (!fit.isStable()) continue;
        const auto values = spherefit::glsFeatures(fit);
        const Eigen::Index base = static_cast<Eigen::Index>(s) * F;
        for (int c = 0; c < F; ++c) {
          const int id = features_[static_cast<std::size_t>(c)];
          if (id < 0 || id >= spherefit::kGlsFeatureCount) continue;  // the row keeps its 0
          result(base + c, j) = static_cast<Scalar>(values(id));
        }
      }
      total.fetch_add(iterations);
    }
    log("", 3) << "sampled points : " << thinned.size() << " scale : " << t
               << " av itr :" << static_cast<float>(total.load()) / static_cast<float>(m);
  }
  return result;
}

}  // namespace Network
}  // namespace orla
