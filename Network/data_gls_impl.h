// Data<Scalar>: the multi-scale GLS descriptor computation. Included only by Network/data.cpp.
//
// The work is GlsPlan's (Network/gls_plan.h): the schedule, samplings and sub-cloud trees of a
// cloud are prepared once, then the columns of any range of points are computed from them. These
// members add the dataset's bookkeeping: the recorded parameters, progress and log lines, and
// the plan that set_slice(0) keeps for the later slices.
#pragma once

#include "Network/Data.h"
#include "Network/data_model_impl.h"
#include "Network/gls_plan.h"
#include "Stuff/Log.h"

#include <type_traits>
#include <utility>
#include <vector>

namespace orla {
namespace Network {

// Computes the columns of the whole cloud with progress. The tree is rebuilt even when the cloud
// has one, and the parameters are recorded in the members because write_gls later puts them in the
// file header.
template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::compute_gls(orla::Geometry& cloud,
                                                            std::vector<int> features_,
                                                            int nb_scales_, Scalar max_scale_) {
  cloud.build_kdtree();
  log("", 3) << "getting min scale ";
  nb_scales = nb_scales_;
  max_scale = max_scale_;
  features = features_;
  return compute_range(cloud, features_, nb_scales_, max_scale_, scale_reference, 0, cloud.size(),
                       true);
}

// Computes the columns of one range without touching the recorded parameters. Each call prepares a
// plan of its own through compute_range, which is why set_slice prefers the plan it keeps.
template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::compute_gls_slice(orla::Geometry& cloud,
                                                                  std::vector<int> features_,
                                                                  int nb_scales_, Scalar max_scale_,
                                                                  int from, int to) {
  log("", 3) << "from " << from << " to " << to;
  return compute_range(cloud, features_, nb_scales_, max_scale_, scale_reference, from, to, false);
}

template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::compute_range(orla::Geometry& cloud,
                                                              const std::vector<int>& features_,
                                                              int nb_scales_, Scalar max_scale_,
                                                              ScaleReference reference, int from,
                                                              int to, bool report) {
  // The plan is made on a cloud that already has its tree. It is local to this call, so its
  // preparation is lost on return.
  if (!cloud.has_kdtree()) cloud.build_kdtree();
  const GlsPlan plan(cloud, nb_scales_, static_cast<float>(max_scale_), plane_test, reference);
  return compute_with(plan, features_, from, to, report);
}

// The common end of compute_range and set_slice. Missing normals or an unusable scale range are
// only logged here: plan.compute is still called and its matrix returned, so the caller gets a
// result in those cases too.
template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::compute_with(const GlsPlan& plan,
                                                             const std::vector<int>& features_,
                                                             int from, int to, bool report) {
  const orla::Geometry& cloud = plan.cloud();
  const int n = cloud.size();
  const int S = plan.nb_scales();
  if (n > 0 && S > 0) {
    if (static_cast<int>(cloud.normals_data().size()) != n) {
      log("", 1) << "the cloud has " << cloud.normals_data().size() << " normals for " << n
                 << " points: no oriented fit, descriptors left at 0";
    } else {
      log("", 3) << "scale " << plan.diagonal() << " minscale " << plan.min_scale() << " maxscale "
                 << plan.max_scale_abs();
      if (!plan.usable())
        log("", 2) << "minimum scale " << plan.min_scale() << " or maximum scale "
                   << plan.max_scale_abs() << " unusable, descriptors left at 0";
    }
  }
  // One progress step per scale. Slices pass report = false and leave the depth alone.
  if (report && progress && plan.usable()) progress->setupdepth(S);
  // Receives the number of fits per scale, used for the averages logged below.
  std::vector<long> fits;
  GlsPlan::MatrixType computed =
      plan.compute(features_, from, to, report ? progress : nullptr, &fits, progress);
  // When both matrix types are the same the result is moved; otherwise it is converted value by
  // value. The choice is made at compile time.
  MatrixType result;
  if constexpr (std::is_same<MatrixType, GlsPlan::MatrixType>::value)
    result = std::move(computed);  // no second copy of the descriptors
  else
    result = computed.template cast<Scalar>();
  // The average is fits per computed column: 4200 fits over 1000 columns log 4.2. The test on
  // cols() prevents a division by zero for an empty range, and usable() is asked before the
  // sub-clouds and scales are read.
  if (plan.usable() && result.cols() > 0)
    for (int s = 0; s < S; ++s)
      log("", 3) << "sampled points : " << plan.sub_cloud(s).size()
                 << " scale : " << plan.scales()[static_cast<std::size_t>(s)] << " av itr :"
                 << static_cast<float>(fits[static_cast<std::size_t>(s)]) /
                        static_cast<float>(result.cols());
  return result;
}

}  // namespace Network
}  // namespace orla
