#include "Network/descriptor_parameters.h"

namespace orla {
namespace Network {

DescriptorParameters::DescriptorParameters(int nb_scales_, float max_scale_)
    : features{0, 1, 2, 3, 4, 5}, nb_scales(nb_scales_), max_scale(max_scale_) {}

DescriptorParameters::DescriptorParameters(int nb_scales_, float max_scale_,
                                           const std::vector<int>& features_)
    : features(features_), nb_scales(nb_scales_), max_scale(max_scale_) {}

bool DescriptorParameters::operator==(const DescriptorParameters& other) const {
  return nb_scales == other.nb_scales && max_scale == other.max_scale && features == other.features;
}

DescriptorParameters batch_descriptor_parameters() { return DescriptorParameters(16, 0.1f); }

Data<float> descriptor_dataset(const std::string& file, int slices, const DescriptorParameters& p) {
  return Data<float>("plyfile", file, slices, p.features, p.nb_scales, p.max_scale);
}

std::vector<Data<float>::Slice> even_slices(int n, int count, const DescriptorParameters& p) {
  std::vector<Data<float>::Slice> slices;
  if (count <= 0) return slices;
  const int q = n / count, r = n % count;
  for (int i = 0; i < count; ++i) {
    const int from = i * q;
    slices.emplace_back(from, from + q + (i == count - 1 ? r : 0), p.features, p.nb_scales,
                        p.max_scale);
  }
  return slices;
}

}  // namespace Network
}  // namespace orla
