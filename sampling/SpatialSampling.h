// orla::SpatialSampling: a sample of a cloud as a list of kept point indices (insertion indices
// of the sampled cloud) with the size of that cloud.
#pragma once

#include <vector>

namespace orla {

class SpatialSampling {
 public:
  SpatialSampling() = default;

  // Empties the index list; the reference size stays.
  void clear() { indices.clear(); }
  void set_ref_size(int n) { reference_size = n; }
  int ref_size() const { return reference_size; }

  void push_back(int i) { indices.push_back(i); }
  void resize(int n) { indices.resize(std::size_t(n > 0 ? n : 0), 0); }
  int size() const { return int(indices.size()); }

  int index(int i) const { return indices[std::size_t(i)]; }
  int& operator[](int i) { return indices[std::size_t(i)]; }
  const int& operator[](int i) const { return indices[std::size_t(i)]; }

  std::vector<int>& data() { return indices; }
  const std::vector<int>& data() const { return indices; }

  std::vector<int> indices;
  int reference_size = 0;
};

}  // namespace orla
