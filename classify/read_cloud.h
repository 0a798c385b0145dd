// Reading the user's cloud for a classification: any PLY file the PLY reader takes, with errors
// that name the file and what is wrong (missing, not a PLY, no vertex element, no positions), a
// file named .xyz, .txt, .csv, .asc, .pts or .pcd through its reader (geometry/CloudFile.h), or
// a cloud in memory. What is then done with its coordinates and normals is prepare.h.
#pragma once

#include <cstddef>
#include <string>

#include "classify/options.h"
#include "geometry/Geometry.h"

namespace orla::classify {

// A cloud in memory: `count` points as x, y, z triples one after another (a row-major n x 3
// array, as numpy holds it); `normals` likewise, or null when the cloud has none. Not owned.
struct CloudView {
  const float* points = nullptr;
  const float* normals = nullptr;
  std::size_t count = 0;
};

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

// Loads `path` into `cloud` (throws Error on any problem of the file). With `mode` keep, a file
// whose header lists no normals is refused before its points are read. Returns whether the file
// gave a normal for every point.
bool read_cloud(const std::string& path, NormalsMode mode, orla::Geometry& cloud, bool verbose);

// A cloud in memory as a Geometry, in point order (normals when the view has them); throws Error
// when the view has points but no coordinates. Coordinates are checked by prepare_input.
orla::Geometry to_geometry(const CloudView& cloud);

}  // namespace orla::classify
