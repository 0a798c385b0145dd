// orla::geometry::PLY::save_with_columns: writing a geometry to a PLY file as PLY::save does, with
// further per-vertex properties after the standard ones, so that programs which filter by vertex
// properties (CloudCompare's scalar fields, MeshLab's per-vertex attributes) see them. The
// columns of a classified cloud are made by class_columns.
//
//   vertex properties: x y z (float), nx ny nz (float, when the geometry has normals), red green
//   blue alpha (uchar, when it has colours), then each column in the order given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "geometry/FullGeometry.h"

namespace orla {
namespace geometry {
namespace PLY {

// One extra vertex property: its name and one value per point (uchar, int or float in the file).
struct Column {
  std::string name;
  std::variant<std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<float>> values;
  std::size_t size() const;
};

// Writes the points in insertion order with their normals, colours and the columns, ascii or
// binary little-endian; the file is replaced completely or not at all. Throws
// std::invalid_argument (nothing written) when normals, colours or a column do not have one entry
// per point or a column's name is empty or taken, and plyio::Error when the file cannot be written.
void save_with_columns(const std::filesystem::path& path, const FullGeometry<float, 3>& geometry,
                       const std::vector<Column>& columns, bool binary = true);

// The same file written to `out` (a stream of the caller's, such as an orla::ReplacingFile's);
// `name` is the file named in the messages. A failed stream throws plyio::Error.
void save_with_columns(std::ostream& out, const std::string& name,
                       const FullGeometry<float, 3>& geometry, const std::vector<Column>& columns,
                       bool binary = true);

// The columns of a classified cloud: "class" (uchar when every class is in 0..255, int
// otherwise) and, when edge scores are given, "edge_score" (float). Throws std::invalid_argument
// when edge_scores is neither empty nor of the size of classes.
std::vector<Column> class_columns(const std::vector<std::int32_t>& classes,
                                  const std::vector<float>& edge_scores = {});

}  // namespace PLY
}  // namespace geometry
}  // namespace orla
