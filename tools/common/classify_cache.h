// The descriptor cache of a classification run: a binary descriptor file read back slice by slice
// when its header matches the network's parameters and the cloud's size, or written slice by
// slice (through a temporary file renamed at the end) when the descriptors are computed.
#pragma once

#include <Eigen/Dense>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Network/data_replacing_file.h"

namespace orla::tools {

struct DescriptorParameters {
  int nb_scales = 0;
  float max_scale = 0;
  std::vector<int> features;
  Eigen::Index rows() const { return Eigen::Index(nb_scales) * Eigen::Index(features.size()); }
};

// Columns [from, to) of a descriptor file whose header was checked.
class DescriptorCacheReader {
 public:
  // Opens `file` for reuse. Returns null with *why set when it does not exist (why empty), is not
  // a descriptor file, is damaged, or does not match `params` or `points` (why says how).
  // Throws WorkError when the file exists but cannot be read.
  static std::unique_ptr<DescriptorCacheReader> open(const std::string& file,
                                                     const DescriptorParameters& params,
                                                     long long points, std::string* why,
                                                     bool* not_descriptor_file);

  // Reads the descriptors of columns [from, to) into m (rows x (to - from)); throws WorkError.
  void read(int from, int to, Eigen::MatrixXf& m);

 private:
  DescriptorCacheReader() = default;
  std::string file_;
  std::ifstream in_;
  long offset_ = 0;
  Eigen::Index rows_ = 0;
};

// Appends the slices of a run to a new descriptor file; replaces the target only on commit.
class DescriptorCacheWriter {
 public:
  // Throws WorkError when the temporary file cannot be created.
  DescriptorCacheWriter(const std::string& file, const DescriptorParameters& params);
  void append(const Eigen::MatrixXf& slice);
  // Throws WorkError when the file could not be completed.
  void commit();

 private:
  std::string file_;
  Network::ReplacingFile out_;
};

}  // namespace orla::tools
