// orla::geometry::load_cloud: reading a point cloud from a PLY, XYZ-like text or PCD file into a
// geometry, the reader picked by the file name's extension or, failing that, by the first bytes.
//
//   .ply                          geometry/PLY.h (ascii or binary; positions, normals, colours)
//   .xyz .xyzn .txt .csv .asc .pts  geometry/XYZ.h (columns of numbers, x y z [nx ny nz])
//   .pcd                          geometry/PCD.h (ascii, binary and binary_compressed)
//   anything else                 "ply" first line: PLY; a PCD header line: PCD; else XYZ text
//
// Every reader stops with a CloudFileError whose message names the file (and the line of a text
// file) and what is wrong. No reader allocates more than the file's size can justify: counts
// declared in a header are checked against the bytes that follow it before anything is reserved,
// lines are bounded, and files are read front to back once (a pipe works as input for XYZ and
// PCD). Values are kept as the file gives them: non-finite coordinates are not refused here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "geometry/Topology.h"

namespace orla {
namespace geometry {

// A cloud file that cannot be read: what() is "<file>: <problem>" or "<file>:<line>: <problem>".
class CloudFileError : public std::runtime_error {
 public:
  CloudFileError(const std::string& file, const std::string& problem, long long line = 0);
  const std::string& file() const { return file_; }
  const std::string& problem() const { return problem_; }
  long long line() const { return line_; }  // 1-based line of a text file; 0 when none

 private:
  std::string file_;
  std::string problem_;
  long long line_;
};

enum class CloudFormat { ply, xyz, pcd };

// "PLY", "XYZ" or "PCD".
const char* format_name(CloudFormat format);

// The format that the extension of `path` names (case-insensitive); false when it names none.
bool format_from_extension(const std::filesystem::path& path, CloudFormat& format);

// What a load found in the file.
struct CloudFileInfo {
  CloudFormat format = CloudFormat::ply;
  std::size_t points = 0;
  bool normals = false;  // the file gave normals (then every point has one)
  bool colors = false;   // the file gave colours
};

// Replaces the content of `cloud` by the points of the file (insertion order = file order; the
// kd-tree is removed). Throws CloudFileError; errors of the PLY library are turned into one.
CloudFileInfo load_cloud(const std::filesystem::path& path, Topology<float, 3>& cloud);

}  // namespace geometry
}  // namespace orla
