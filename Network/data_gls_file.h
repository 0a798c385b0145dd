// Descriptor files: the binary cache of a descriptor matrix and its ASCII export.
//
// Binary layout (little-endian, packed): uint32 magic 0x3b1215f3, int16 version 1.0.0, int32
// number of scales, float32 maximum scale, uint8 "feature list present", then (when present)
// int16 feature count and the int32 ids, then one record of float32 values per column of the
// matrix, in row order. The file holds no column count: readers derive it from the file length.
//
// Readers trust nothing in the file: the header's counts are checked against the file's real
// size before anything is allocated, and damaged headers are reported with the file name.
#pragma once

#include "Network/ProgressCollecter.h"

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <vector>

namespace orla {
namespace Network {

constexpr std::uint32_t gls_magic_number = 0x3b1215f3u;

// What a descriptor file header says.
struct GlsHeader {
  long data_offset = 0;  // byte offset of the first record
  long nb_points = 0;    // number of whole records in the file
  int nb_scales = 0;
  float max_scale = 0.f;
  bool has_features = false;  // the feature-list flag byte was not 0
  std::vector<int> features;  // only meaningful when has_features
  long file_size = 0;

  // Number of whole records of nb_scales x nb_features values after the header; 0 when a
  // record would be empty.
  long records(long nb_features) const;
};

enum class GlsHeaderStatus {
  ok,           // header read and consistent with the file size
  cannot_open,  // file missing, unreadable, or not a regular file (a pipe, a directory)
  bad_magic,    // not a descriptor file
  damaged,      // truncated header or counts the file cannot hold (already reported)
};

// Reads and checks the header of `file`. The point count is 0 when a record would be empty
// (no scales or no features): such a file holds no usable data.
GlsHeaderStatus read_gls_file_header(const std::string& file, GlsHeader& header);

// The matrix of a binary descriptor file (rows = scales x features, one column per record), or
// an empty matrix when the file is missing, not a descriptor file or damaged. Progress goes to
// `progress` when it is not null.
Eigen::MatrixXf read_gls_file(const std::string& file, ProgressCollecter* progress);

// The header of a binary descriptor file with these parameters (the feature list present when
// `features` is not empty); the records follow it.
std::string gls_file_header(int nb_scales, float max_scale, const std::vector<int>& features);

// Writes `data` as a binary descriptor file, through a temporary file renamed over `file`, so
// the target is replaced completely or not at all. False when it could not be written.
bool write_gls_file(const std::string& file, const Eigen::MatrixXf& data, int nb_scales,
                    float max_scale, const std::vector<int>& features, ProgressCollecter* progress);

// Writes `data` as the ASCII export, likewise through a temporary file.
bool write_gls_ascii_file(const std::string& file, const Eigen::MatrixXf& data, int nb_scales,
                          float max_scale, const std::vector<int>& features);

}  // namespace Network
}  // namespace orla
