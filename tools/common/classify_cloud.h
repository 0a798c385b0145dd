// Reading the user's cloud for a classification: any PLY file the PLY reader takes, with errors
// that name the file and what is wrong (missing, not a PLY, no vertex element, no positions,
// non-finite values), and the decision whether its normals are kept or estimated.
#pragma once

#include <string>

#include "geometry/Geometry.h"

namespace orla::tools {

enum class NormalsMode { automatic, keep, estimate };

// What the header of a PLY file says about its vertices (a bounded scan of the header only).
struct PlyVertexInfo {
  bool is_ply = false;           // starts with "ply"
  bool header_complete = false;  // "end_header" found
  bool has_vertex = false;
  long long vertex_count = 0;
  bool has_positions = false;  // x, y, z
  bool has_normals = false;    // nx, ny, nz or normal_x, normal_y, normal_z
};
PlyVertexInfo scan_ply_header(const std::string& path);

struct LoadedCloud {
  bool had_normals = false;  // the file gave normals
  bool estimate = false;     // normals are to be estimated
};

// Loads `path` into `cloud` (throws WorkError on any problem of the file or of its content).
// With `mode` keep, a file without normals is an error; with automatic, the normals are kept
// when the file has them; with estimate they are always estimated (the caller does it).
LoadedCloud load_cloud(const std::string& path, NormalsMode mode, orla::Geometry& cloud,
                       bool verbose);

}  // namespace orla::tools
