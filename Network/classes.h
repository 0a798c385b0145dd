// The class of a point and the colour of a class: the one definition that the network passes,
// the runner's evaluations, orla-classify and the classify/ library all use.
//
// Class decision: the row of the largest score of a network output column, the lowest row on
// ties, or, for a two-class network that carries an edge threshold, edge when its edge score
// reaches the threshold. A NaN score never wins: it counts as smaller than every number, so the
// class is the row of the largest score that is a number; a column whose scores are all NaN (or an
// empty column) gives class 0.
//
// Colours: class 0 white (1, 1, 1, 1), class 1 red (1, 0, 0, 1), class 2 yellow (1, 1, 0, 1);
// further classes get fixed distinct hues. In pictures on a white background class 0 is drawn
// light grey (picture_color).
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <string>
#include <vector>

namespace orla {
namespace Network {

// Class of one output column (any Eigen column expression, or anything with rows() and (r)).
template <typename Column>
int column_class(const Column& column) {
  int c = 0;
  for (Eigen::Index r = 1; r < column.rows(); ++r) {
    const auto v = column(r);
    const auto best = column(c);
    if (v > best || (best != best && v == v)) c = static_cast<int>(r);
  }
  return c;
}

// Class of one output column of a two-class network with an edge threshold t in (0, 1): 1 when
// the edge score (row 1) is at least t, else 0 (a NaN score is never at least t). Without a
// threshold (t <= 0) or for another number of rows, the row of the largest score
// (column_class above).
template <typename Column>
int column_class(const Column& column, float edge_threshold) {
  if (!(edge_threshold > 0) || column.rows() != 2) return column_class(column);
  return column(1) >= edge_threshold ? 1 : 0;
}

using ColorTable = std::vector<Eigen::Vector4f, Eigen::aligned_allocator<Eigen::Vector4f>>;

// Colour of class c (c >= 0): white, red, yellow, then golden-angle hues at full saturation.
Eigen::Vector4f class_color(int c);

// The colour table of the first `count` classes (three by default: white, red, yellow).
ColorTable class_colors(int count = 3);

// Colour of class c in a picture: class_color, but class 0 light grey (0.82) so that it stays
// visible on a white background.
Eigen::Vector3f picture_color(int c);

// Name of class c in legends: 0 "non-edge", 1 "edge", 2 "near edge" (the band next to an edge),
// then "class c".
std::string class_name(int c);

}  // namespace Network
}  // namespace orla
