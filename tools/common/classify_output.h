// The result files of a classification: the class list (BASE.txt), the cloud coloured by class
// (BASE.ply, binary little-endian or ascii), the per-class scores (BASE.cbn) and a picture of the
// classified cloud from a few views (BASE.png). Each file replaces an existing one only once it
// is complete; a failure throws WorkError naming the file.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Geometry.h"

namespace orla::tools {

// Colour of a class: 0 white, 1 red, 2 yellow, further classes fixed distinct hues.
Eigen::Vector4f class_color(int c);

// Class of one output column: the row of its largest score, the lowest row on ties (a later row
// wins only when strictly greater, so a NaN in row 0 keeps class 0).
template <typename Column>
int column_class(const Column& column) {
  int c = 0;
  for (Eigen::Index r = 1; r < column.rows(); ++r)
    if (column(r) > column(c)) c = int(r);
  return c;
}

// One class per line, in point order.
void write_class_list(const std::string& path, const std::vector<std::int32_t>& classes);

// `classes` float32 little-endian scores per point, in point order, no header.
void write_scores(const std::string& path, const std::vector<float>& scores);

// The cloud with its normals and the class colours (the colours of `cloud` are replaced).
void write_classified_cloud(const std::string& path, orla::Geometry& cloud,
                            const std::vector<std::int32_t>& classes, bool ascii);

// Three views (iso, iso from behind, top) side by side, class colours, shaded by the normals.
// Clouds of more than max_points points are drawn from an even subset.
void write_picture(const std::string& path, const orla::Geometry& cloud,
                   const std::vector<std::int32_t>& classes, int tile = 480,
                   int max_points = 2000000);

}  // namespace orla::tools
