/*
 * Carries one set of descriptor parameters into the places that use it: comparison, a sliced
 * dataset read from a file, or bare slices for a cloud set elsewhere.
 */
#include "Network/descriptor_parameters.h"

namespace orla {
namespace Network {

DescriptorParameters::DescriptorParameters(int nb_scales_, float max_scale_)
    : features{0, 1, 2, 3, 4, 5}, nb_scales(nb_scales_), max_scale(max_scale_) {}

DescriptorParameters::DescriptorParameters(int nb_scales_, float max_scale_,
                                           const std::vector<int>& features_,
                                           ScaleReference reference_)
    : features(features_), nb_scales(nb_scales_), max_scale(max_scale_), reference(reference_) {}

bool DescriptorParameters::operator==(const DescriptorParameters& other) const {
  return nb_scales == other.nb_scales && max_scale == other.max_scale &&
         features == other.features && reference == other.reference;
}

DescriptorParameters batch_descriptor_parameters() { return DescriptorParameters(16, 0.1f); }

Data<float> descriptor_dataset(const std::string& file, int slices, const DescriptorParameters& p) {
  Data<float> data("plyfile", file, slices, p.features, p.nb_scales, p.max_scale);
  // The constructor above is not given the scale reference, so it is set afterwards on the dataset
  // and on each slice already made; both must agree with p.
  data.scale_reference = p.reference;
  for (auto& slice : data.slices) slice.reference = p.reference;
  return data;
}

std::vector<Data<float>::Slice> even_slices(int n, int count, const DescriptorParameters& p) {
  std::vector<Data<float>::Slice> slices;
  // Also keeps the division below from dividing by zero.
  if (count <= 0) return slices;
  const int q = n / count, r = n % count;
  for (int i = 0; i < count; ++i) {
    // With n = 10 and count = 3, q is 3 and r is 1, giving [0, 3), [3, 6) and [6, 10). If n <
    // count, q is 0 and the last slice holds all the points.
    const int from = i * q;
    slices.emplace_back(from, from + q + (i == count - 1 ? r : 0), p.features, p.nb_scales,
                        p.max_scale, p.reference);
  }
  return slices;
}

}  // namespace Network
}  // namespace orla
