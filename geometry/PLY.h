// orla::geometry::PLY: moving a geometry to and from a PLY file. load fills points, normals and
// colours from the "vertex" element; save writes them back in insertion order. Other elements
// and properties are ignored, faces and property columns are never written.
//
//   vertex properties: x y z (float), nx ny nz (float; normal_x normal_y normal_z are read when
//   nx ny nz are absent), red green blue alpha (uchar; colour = byte / 255, missing alpha = 1;
//   colours stored as float or double are taken as 0..1 values).
//
// Errors of the PLY library (a file that cannot be opened, parsed, converted or written) pass
// through as plyio::Error, whose message names the file.
#pragma once

#include <filesystem>

#include "geometry/FullGeometry.h"
#include "geometry/Topology.h"

namespace orla {
namespace geometry {
namespace PLY {

// Replaces the content of geometry by the vertices of the file. Returns false (geometry left
// empty, nothing logged) when the file has no "vertex" element. The third argument is unused;
// verbose logs a summary.
bool load(const std::filesystem::path& path, FullGeometry<float, 3>& geometry, bool = false,
          bool verbose = true);

// As above for a geometry with a kd-tree: the tree of the old points is removed as well (build it
// again before querying).
bool load(const std::filesystem::path& path, Topology<float, 3>& geometry, bool = false,
          bool verbose = true);

// Writes the points (with normals and colours when the geometry has them) in insertion order,
// ascii or binary little-endian. The file is replaced completely or not at all. Returns false,
// writing nothing, when normals or colours do not have one entry per point.
bool save(const std::filesystem::path& path, const FullGeometry<float, 3>& geometry, bool = false,
          bool verbose = true, bool binary = false);

// The byte written for a colour component: the low 8 bits of int(255 * f), truncated toward zero
// (values outside 0..1 wrap; NaN and infinities give 0).
unsigned char color_byte(float f);

}  // namespace PLY
}  // namespace geometry
}  // namespace orla
