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
//
// Loading streams the file once (a pipe or FIFO works): the vertex values go straight into the
// geometry's arrays, other elements are checked and dropped, so memory stays close to what the
// geometry itself needs. LoadOptions gives the positions in double as well (the file's own
// precision), subtracts an offset in double before the positions become float, or centres them
// on their bounding box.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "geometry/FullGeometry.h"
#include "geometry/Topology.h"
#include "plyio/reader.h"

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

struct LoadOptions {
  bool verbose = true;  // log a summary
  // When set, receives the positions as the file holds them, in double (float values widened
  // exactly), one per point in file order: the same points as the geometry's before rounding.
  std::vector<Eigen::Vector3d>* positions = nullptr;
  // Subtracted in double from every position before it is rounded to float.
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();
  // When true the offset subtracted is the centre of the bounding box of the finite positions
  // (computed in double), not `offset`. Needs the positions in double until the end of the read.
  bool centre = false;
  // Called once the header is read, before any data: may throw to refuse the file (the geometry
  // is then left empty). Lets a caller check the declared elements without opening it twice.
  std::function<void(const plyio::Reader&)> check_header;
  plyio::Limits limits;  // header and line lengths, FIFO wait
};

// What a load found besides the points.
struct LoadInfo {
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();  // subtracted from every position
  plyio::Type position_type = plyio::Type::Float32;  // type of x in the file
  plyio::DataFormat format = plyio::DataFormat::ASCII;
};

// As load above with options; a position that is not representable as float once the offset is
// subtracted is an error (plyio::ConversionError), as a double beyond the float range is.
bool load(const std::filesystem::path& path, FullGeometry<float, 3>& geometry,
          const LoadOptions& options, LoadInfo* info = nullptr);
bool load(const std::filesystem::path& path, Topology<float, 3>& geometry,
          const LoadOptions& options, LoadInfo* info = nullptr);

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
