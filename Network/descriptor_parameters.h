// The descriptor parameters a network expects (feature ids, number of scales, largest scale and
// the scale reference it is measured against: a fraction of the bounding-box diagonal or a
// multiple of the point spacing, Network/scale_reference.h), the parameters of the runner's batch
// generation, and the sliced descriptor dataset of a cloud: the one path from parameters to
// descriptors that the handler's evaluation, the runner's tables and the classify/ library share.
// The descriptors themselves are computed by Data<float> (set_slice, compute_gls,
// compute_gls_slice).
#pragma once

#include "Network/Data.h"
#include "Network/scale_reference.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace orla {
namespace Network {

struct DescriptorParameters {
  DescriptorParameters() = default;
  // Feature ids 0 to 5.
  DescriptorParameters(int nb_scales, float max_scale);
  DescriptorParameters(int nb_scales, float max_scale, const std::vector<int>& features,
                       ScaleReference reference = ScaleReference::box_diagonal);
  // Equal nb_scales, max_scale equal as floats (a NaN is never equal), the same feature list and
  // scale reference.
  bool operator==(const DescriptorParameters& other) const;
  bool operator!=(const DescriptorParameters& other) const { return !(*this == other); }

  // Descriptor rows per point: nb_scales x number of feature ids.
  Eigen::Index rows() const { return Eigen::Index(nb_scales) * Eigen::Index(features.size()); }

  std::vector<int> features;
  int nb_scales = 0;
  float max_scale = 0.f;
  ScaleReference reference = ScaleReference::box_diagonal;
};

// The descriptors of the runner's batch generation: feature ids 0 to 5, 16 scales,
// largest scale 0.1 of the diagonal (96 rows per point).
DescriptorParameters batch_descriptor_parameters();

// A dataset named "plyfile" of the cloud (or descriptor file) `file` in `slices` slices, whose
// descriptors set_slice(s) computes slice by slice (the slicing constructor of Data<float>).
Data<float> descriptor_dataset(const std::string& file, int slices, const DescriptorParameters& p);

// Points [0, n) cut into `count` slices of n / count points, the last one taking the rest (the
// slices of the slicing constructor), for a dataset whose cloud is set by its owner.
std::vector<Data<float>::Slice> even_slices(int n, int count, const DescriptorParameters& p);

}  // namespace Network
}  // namespace orla
