// Triangle meshes of users turned into labelled clouds: reading PLY, OFF, OBJ and STL (ascii
// and binary), welding coincident vertices, consistent outward orientation, sharp edges by
// dihedral angle, uniform sampling by area and labels by distance to the sharp edges.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "synthetic/sampling.h"

namespace synthetic {

struct Mesh {
  std::vector<V3> vertices;
  std::vector<std::array<int, 3>> triangles;
};

// Reads a mesh; polygons are split into triangle fans. Throws std::runtime_error whose message
// starts with the file name and says what is wrong.
Mesh read_mesh(const std::string& path);

struct PreparedMesh {
  Mesh mesh;                     // welded, cleaned, oriented
  std::vector<V3> face_normals;  // unit, outward for closed components
  std::vector<double> face_areas;
  double area = 0;
  std::vector<Crease> sharp_edges;  // normal jump above the threshold
  std::size_t boundary_edges = 0, nonmanifold_edges = 0;
};

// Welds vertices closer than weld_relative x bounding-box diagonal, drops degenerate and
// duplicate triangles, orients, and finds the sharp edges (normal jump > angle_degrees).
PreparedMesh prepare_mesh(const Mesh& mesh, double angle_degrees = 30.0,
                          double weld_relative = 1e-7);
// Samples `points` points uniformly by area and labels them (h = sqrt(area / points)).
Cloud sample_mesh(const PreparedMesh& mesh, int points, std::uint64_t seed);
// Labels the given positions (with their normals) against the mesh's sharp edges; h is
// sqrt(area / number of positions) unless a spacing > 0 is given. A position with a non-finite
// coordinate is refused (orla::geometry::NonFiniteError, a std::runtime_error, naming its index).
Cloud label_positions(const PreparedMesh& mesh, const std::vector<V3>& positions,
                      const std::vector<V3>& normals, double spacing = 0);

}  // namespace synthetic
