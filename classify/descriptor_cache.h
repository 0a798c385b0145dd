// The descriptor cache of a classification run: a binary descriptor file read back slice by slice
// when its header matches the network's parameters and its cloud record the cloud and the plane
// test, or written slice by slice (through a temporary file renamed at the end) when the
// descriptors are computed.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "Stuff/AtomicFile.h"
#include "Network/descriptor_parameters.h"
#include "spherefit/oriented_sphere_fit.h"

namespace orla::classify {

using Network::DescriptorParameters;

// How the descriptor fits of a classification tell planes from spheres: relative to the size of
// the neighbourhood, so that moving or scaling a cloud changes no descriptor and no class.
inline constexpr spherefit::PlaneTest kPlaneTest = spherefit::PlaneTest::relative;

// Columns [from, to) of a descriptor file whose header was checked.
class DescriptorCacheReader {
 public:
  // Opens `file` for reuse. Returns null with *why set when it does not exist (why empty), is not
  // a descriptor file, is damaged, does not match `params` or `points`, or its cloud record
  // (Network/descriptor_record.h) does not name the cloud of this fingerprint (why says how).
  // Throws Error when the file exists but cannot be read.
  static std::unique_ptr<DescriptorCacheReader> open(const std::string& file,
                                                     const DescriptorParameters& params,
                                                     long long points, std::uint64_t fingerprint,
                                                     std::string* why, bool* not_descriptor_file);

  // Reads the descriptors of columns [from, to) into m (rows x (to - from)); throws Error.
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
  // Throws Error when the temporary file cannot be created.
  DescriptorCacheWriter(const std::string& file, const DescriptorParameters& params);
  void append(const Eigen::MatrixXf& slice);
  // Replaces the target and writes its cloud record; throws Error when the file could not
  // be completed.
  void commit(long long points, std::uint64_t fingerprint);

 private:
  std::string file_;
  Network::ScaleReference reference_;
  std::unique_ptr<orla::ReplacingFile> out_;
};

}  // namespace orla::classify
