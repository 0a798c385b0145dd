// Reading the user's cloud for a classification: any PLY file the PLY reader takes, with errors
// that name the file and what is wrong (missing, not a PLY, no vertex element, no positions), a
// file named .xyz, .txt, .csv, .asc, .pts or .pcd through its reader (geometry/CloudFile.h), or
// a cloud in memory. What is then done with its coordinates and normals is prepare.h.
#pragma once

#include <cstddef>
#include <string>

#include <Eigen/Core>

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

// Where a read cloud's points lie: the cloud holds the file's positions minus `centre`, so that
// a cloud far from the origin (a georeferenced scan near 5e6) keeps the shape of its
// neighbourhoods in float. With double positions in the file the centre is the middle of their
// bounding box, computed in double before any value becomes float; with float positions it is,
// per axis, the end of the range nearest the origin when the whole range lies within a factor 2
// of it (the subtraction is then exact and adding the centre back gives the file's values),
// else 0.
struct Placement {
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  bool double_positions = false;  // the file stores positions as double
  // faces a PLY file declares besides its vertices (a mesh, whose vertices are read as the
  // cloud's points); 0 for a cloud
  std::size_t faces = 0;
};

// The line that says a file is a mesh whose vertices are classified as points ("part.ply: a
// mesh of 494 faces: ..."); empty when `faces` is 0.
std::string describe_mesh(const std::string& name, std::size_t faces, std::size_t vertices);

// Loads `path` into `cloud`, centred as Placement says: a PLY file in one pass (a pipe or FIFO
// works), the other formats by their extension. Throws Error on any problem of the file:
// unreadable, not a cloud file, damaged or truncated, no vertex element or no x, y, z positions,
// and with `mode` keep no normals (for PLY the header is checked before any point is read).
// Returns whether the file gave a normal for every point.
bool read_cloud(const std::string& path, NormalsMode mode, orla::Geometry& cloud, bool verbose,
                Placement* placement = nullptr);

// A cloud in memory as a Geometry, in point order (normals when the view has them); throws Error
// when the view has points but no coordinates. Coordinates are checked by prepare_input.
orla::Geometry to_geometry(const CloudView& cloud);

}  // namespace orla::classify
