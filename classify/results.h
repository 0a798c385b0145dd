// The result files of a classification: the class list (BASE.txt), the cloud coloured by class
// (BASE.ply, binary little-endian or ascii), the per-class scores (BASE.cbn) and a picture of the
// classified cloud from a few views (BASE.png). Each writer adds its file to an
// orla::ReplacingFileSet and writes it to the file's temporary; the caller commits the set, so
// the files of a run replace the earlier ones together or not at all. A failure throws Error
// naming the file and the cause the system gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Stuff/AtomicFile.h"
#include "geometry/Geometry.h"

namespace orla::classify {

// One class per line, in point order.
void write_class_list(orla::ReplacingFileSet& files, const std::string& path,
                      const std::vector<std::int32_t>& classes);

// `classes` float32 little-endian scores per point, in point order, no header.
void write_scores(orla::ReplacingFileSet& files, const std::string& path,
                  const std::vector<float>& scores);

// The cloud with its normals and the class colours (the colours of `cloud` are replaced), the
// class of every point as the vertex property "class" and, when edge_scores are given (one per
// point), the property "edge_score" (geometry/PLYColumns.h).
// The positions written are those of `cloud` plus `centre`: as float (exactly the file's float
// values when the cloud was centred by an exact float subtraction) or, with double_positions,
// as double.
void write_classified_cloud(orla::ReplacingFileSet& files, const std::string& path,
                            orla::Geometry& cloud, const std::vector<std::int32_t>& classes,
                            bool ascii, const std::vector<float>& edge_scores = {},
                            const Eigen::Vector3d& centre = Eigen::Vector3d::Zero(),
                            bool double_positions = false);

// The score of class 1 (edge) of every point, from `scores` holding class_count scores per point;
// empty for fewer than two classes.
std::vector<float> edge_scores(const std::vector<float>& scores, int class_count);

// The picture in the common style ("render/picture.h"): three views (iso, iso from behind, top)
// side by side in the class colours, shaded by the normals, under `caption` (which cloud, which
// network) and above the legend of classes 0 .. class_count - 1. Clouds of more than max_points
// points are drawn from an even subset; points with a non-finite coordinate are left out.
void write_picture(orla::ReplacingFileSet& files, const std::string& path,
                   const orla::Geometry& cloud, const std::vector<std::int32_t>& classes,
                   const std::string& caption, int class_count, int tile = 480,
                   int max_points = 2000000);

}  // namespace orla::classify
