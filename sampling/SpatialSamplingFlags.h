// orla::SpatialSamplingFlags: a sample of a cloud as one flag per point (true = kept), with
// conversions from and to the index form SpatialSampling.
#pragma once

#include <vector>

#include "sampling/SpatialSampling.h"

namespace orla {

class SpatialSamplingFlags {
 public:
  SpatialSamplingFlags() = default;
  SpatialSamplingFlags(int n, bool value) : flags(std::size_t(n > 0 ? n : 0), value) {}

  void clear() { flags.clear(); }
  // New entries are false.
  void resize(int n) { flags.resize(std::size_t(n > 0 ? n : 0), false); }
  void reset(bool value) { flags.assign(flags.size(), value); }
  int size() const { return int(flags.size()); }
  std::vector<bool>::reference operator[](int i) { return flags[std::size_t(i)]; }
  bool operator[](int i) const { return flags[std::size_t(i)]; }

  // One flag per point of the sample's cloud, true for the listed indices (indices outside the
  // cloud are ignored).
  void copy_from(const SpatialSampling& s) {
    flags.assign(std::size_t(s.ref_size() > 0 ? s.ref_size() : 0), false);
    for (int i : s.indices)
      if (i >= 0 && i < int(flags.size())) flags[std::size_t(i)] = true;
  }

  // The positions of the true flags, in increasing order.
  void copy_to(SpatialSampling& s) const {
    s.reference_size = int(flags.size());
    s.indices.clear();
    for (std::size_t i = 0; i < flags.size(); ++i)
      if (flags[i]) s.indices.push_back(int(i));
  }

  std::vector<bool> flags;
};

}  // namespace orla
